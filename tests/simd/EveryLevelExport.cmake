# One movie exported by the command-line tool under every level the variable
# names: the classic export (halved and full size, one thread and all cores)
# and ones with choices (a resize and the fine encoder; the fine encoder on
# the movie's own odd size) write the same bytes at every level as at the
# plain one, and the fine encoder's size estimate is the same number. Levels
# above the processor's run at the processor's own, which changes nothing of
# the comparison.
#
#   cmake -DCLI=... -DMAKEMOVIE=... -DWORK=... -P EveryLevelExport.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(movie ${WORK}/scene.mp4)
execute_process(COMMAND ${MAKEMOVIE} ${movie} --codec h264 --size 322x242 --seconds 1.2 --fps 25
                        --pattern scene
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "no movie: ${rc}")
endif()

# name, then the tool's arguments, separated by spaces.
set(ways "classic_half --half" "classic_one_thread --threads 1"
         "choices --width 200 --fps 20 --quality 80" "fine_full_size --quality 90")
foreach(way ${ways})
  string(REPLACE " " ";" parts "${way}")
  list(POP_FRONT parts name)
  foreach(level plain scalar sse2 avx2 avx512)
    set(out ${WORK}/${name}-${level}.gif)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env FLICKERLOOM_SIMD=${level}
                            ${CLI} export ${movie} -o ${out} --end 1200 --quiet ${parts}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name} at ${level}: exit status ${rc}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${name}-plain.gif ${out}
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "${name}: the bytes at ${level} differ from the plain level's")
    endif()
  endforeach()
  message(STATUS "${name}: the same bytes at every level")
endforeach()

# The estimate samples the movie and runs the fine encoder's sequencer over
# synthetic history frames: the same prediction at every level.
foreach(level plain scalar sse2 avx2 avx512)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env FLICKERLOOM_SIMD=${level}
                          ${CLI} estimate ${movie} --end 1200 --quality 90 --quiet
                  RESULT_VARIABLE rc OUTPUT_VARIABLE predicted OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR predicted STREQUAL "")
    message(FATAL_ERROR "estimate at ${level}: exit status ${rc}, output '${predicted}'")
  endif()
  if(level STREQUAL "plain")
    set(plain_prediction "${predicted}")
  elseif(NOT predicted STREQUAL plain_prediction)
    message(FATAL_ERROR "estimate at ${level}: ${predicted} against ${plain_prediction} at plain")
  endif()
endforeach()
message(STATUS "estimate: ${plain_prediction} at every level")
