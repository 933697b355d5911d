# Release archives, made with cpack in a build folder:
#   Linux build:   cpack -G TGZ   the install tree (bin, share/man, share/doc)
#                  cpack -G DEB   the same under /usr, dependencies from dpkg-shlibdeps
#   Windows build: cpack -G ZIP   tarnwick.exe and README.txt, nothing else
# Every archive is named after the project's version.

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "tarnwick maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description of the .deb; its summary line is the one above.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A game keeps a 24-byte block of sound parameters (quality, distances, base\n"
    "volume, sound type) as the only user comment of each Ogg Vorbis file.\n"
    "tarnwick reports that block for one file or a folder tree, writes a chosen\n"
    "block into files where it is missing or wrong, repairs the page checksums,\n"
    "and can delete the files that are already good.")
set(CPACK_STRIP_FILES ON)

set(TARNWICK_MAINTAINER "tarnwick maintainers <maintainers@users.noreply.c-seed-dfb43bf8.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNWICK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends is computed from the program's shared libraries (needs dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

if(WIN32)
  # A Windows user unpacks the ZIP and finds the program with a README that
  # Notepad shows with its line breaks. These rules are not part of a plain
  # cmake --install; the ZIP installs only them.
  set(TARNWICK_README_TXT ${PROJECT_BINARY_DIR}/README.txt)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REPLACE "\r\n" "\n" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${TARNWICK_README_TXT} "${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)

  install(TARGETS tarnwick RUNTIME DESTINATION . COMPONENT winzip EXCLUDE_FROM_ALL)
  install(FILES ${TARNWICK_README_TXT} DESTINATION . COMPONENT winzip EXCLUDE_FROM_ALL)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};winzip;/")
  set(CPACK_GENERATOR ZIP)
  # Unpacked with "Extract All", the files land in a folder named after the ZIP.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR TGZ)
endif()

include(CPack)
