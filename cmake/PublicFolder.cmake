# A target sees only its own folder and the folders of the targets it links,
# never the whole source tree: otherwise gif/ could include video/ and still
# build. Includes keep their spelling from the source root
# ("gif/ZarpGIFFile.h"): each target gets an include directory of its own in
# the build tree, build/include/<target>/, holding nothing but a link to its
# folder at the same relative place (build/include/gif/gif -> <source>/gif).
# A link rather than a copy, so that a header edited in the source tree is
# the header compiled, with no configure step between.
#
#   flickerloom_public_folder(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...)
#
# <folder> is relative to the source root and may also name a single header
# (video/Framewell.h), which then is all the target shows.
function(flickerloom_public_folder target scope)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(folder ${ARGN})
    set(source ${PROJECT_SOURCE_DIR}/${folder})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "flickerloom_public_folder(${target}): no ${folder} in the source tree")
    endif()
    set(link ${root}/${folder})
    cmake_path(GET link PARENT_PATH parent)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${source} ${link} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()
