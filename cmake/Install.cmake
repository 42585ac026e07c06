# Install rules and the Debian package.
#
#   cmake --install build --prefix P    P/lib/flickerloom/ holds the program,
#                                       the tool and libframewell.so side by
#                                       side; P/bin links to them
#   (cd build && cpack)                 flickerloom_<version>_<arch>.deb
#
# The executables find libframewell.so in the folder of their real path
# (/proc/self/exe resolves the links in P/bin), so no RPATH or loader path is
# involved and the private library stays out of the system's library folders.

# The desktop's name for the program: desktop entry, icon and metadata.
set(FLICKERLOOM_APP_ID org.flickerloom.Flickerloom)

# The web address the program itself names (missing-library message, GIF
# comment), read from its one definition so the package cannot disagree.
file(STRINGS ${PROJECT_SOURCE_DIR}/engine/MakerInfo.h maker_address_line
     REGEX "kMakerWebAddress = \"[^\"]+\"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" FLICKERLOOM_WEB_ADDRESS "${maker_address_line}")
if(NOT FLICKERLOOM_WEB_ADDRESS MATCHES "^https://.*/$")
  message(FATAL_ERROR "No web address (https://.../) found in engine/MakerInfo.h")
endif()
string(REGEX REPLACE "^https://([^/]+)/$" "maintainers@\\1" FLICKERLOOM_MAINTAINER_MAIL
       "${FLICKERLOOM_WEB_ADDRESS}")
set(FLICKERLOOM_MAINTAINER "Flickerloom developers <${FLICKERLOOM_MAINTAINER_MAIL}>")

set(flickerloom_private_dir lib/flickerloom)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out})
foreach(template flickerloom.desktop flickerloom.metainfo.xml copyright)
  configure_file(${packaging_dir}/${template}.in ${packaging_out}/${template} @ONLY)
endforeach()

# Executables and the library they load; each link in bin/ is relative, so
# the tree works wherever it is unpacked.
foreach(program flickerloom flickerloom-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${flickerloom_private_dir})
    file(CREATE_LINK ../${flickerloom_private_dir}/${program} ${packaging_out}/${program} SYMBOLIC)
    install(FILES ${packaging_out}/${program} DESTINATION bin)
  endif()
endforeach()
if(TARGET framewell)
  # Only ever dlopened, never run: no execute bit.
  install(TARGETS framewell LIBRARY DESTINATION ${flickerloom_private_dir}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# Manual pages and the Debian changelog are installed compressed, as man and
# dpkg expect; -n keeps the file's name and time out, so the bytes are stable.
find_program(FLICKERLOOM_GZIP gzip REQUIRED)
set(packaging_gz)
foreach(source flickerloom.1 flickerloom-cli.1 changelog)
  add_custom_command(OUTPUT ${packaging_out}/${source}.gz
    COMMAND ${FLICKERLOOM_GZIP} -9nc ${packaging_dir}/${source} > ${packaging_out}/${source}.gz
    DEPENDS ${packaging_dir}/${source}
    COMMENT "Compressing ${source}")
  list(APPEND packaging_gz ${packaging_out}/${source}.gz)
endforeach()
add_custom_target(flickerloom_packaging ALL DEPENDS ${packaging_gz})

if(TARGET flickerloom)
  install(FILES ${packaging_out}/flickerloom.desktop DESTINATION share/applications
          RENAME ${FLICKERLOOM_APP_ID}.desktop)
  install(FILES ${packaging_out}/flickerloom.metainfo.xml DESTINATION share/metainfo
          RENAME ${FLICKERLOOM_APP_ID}.metainfo.xml)
  install(FILES ${packaging_dir}/flickerloom.svg DESTINATION share/icons/hicolor/scalable/apps
          RENAME ${FLICKERLOOM_APP_ID}.svg)
  install(FILES ${packaging_out}/flickerloom.1.gz DESTINATION share/man/man1)
endif()
if(TARGET flickerloom-cli)
  install(FILES ${packaging_out}/flickerloom-cli.1.gz DESTINATION share/man/man1)
  install(FILES ${packaging_dir}/flickerloom-cli.bash-completion
          DESTINATION share/bash-completion/completions RENAME flickerloom-cli)
endif()
install(FILES ${packaging_out}/copyright ${packaging_out}/changelog.gz
        DESTINATION share/doc/flickerloom)
install(FILES ${packaging_dir}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME flickerloom)

# ---- the Debian package ------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flickerloom)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Flickerloom developers")
set(CPACK_PACKAGE_CONTACT ${FLICKERLOOM_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a stretch of a movie into a looping animated GIF")
# CPack puts the summary above this as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Flickerloom opens a movie, lets you scrub to a moment and mark a range, and
exports the range as a looping animated GIF: one frame every 100 ms of movie
time, each frame with its own dithered palette of up to 256 colours, playing
at the movie's speed. The frame on show can also be saved as a GIF, PNG or
JPEG still.

The package holds the desktop program, flickerloom-cli for the same exports
from a terminal, and libframewell.so, the video input library over FFmpeg
that both use.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FLICKERLOOM_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${FLICKERLOOM_WEB_ADDRESS})
# The libraries the files link come from dpkg-shlibdeps; what is only loaded
# at run time is named here: Qt's SVG plugins draw the window's icon, and
# captions are drawn in DejaVu Sans Bold, found through fontconfig.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
