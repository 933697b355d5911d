# Release archives, made with cpack in a build folder:
#   Linux build:   cpack -G TGZ   the install tree (bin, share/man, share/doc)
#                  cpack -G DEB   the same under /usr, dependencies from dpkg-shlibdeps
#   Windows build: cpack -G ZIP   tarnwick.exe, README.txt (the Windows README),
#                                 LICENSE.txt and THIRD-PARTY-NOTICES.txt, nothing else
# Every archive is named after the project's version.

set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "the tarnwick authors")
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

# TARNWICK_MAINTAINER is set in the top CMakeLists.txt: the changelog names it too.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNWICK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends is computed from the program's shared libraries (needs dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

if(WIN32)
  # A Windows user unpacks the ZIP and finds the program with a README written
  # for Windows, the licence and the notices of the runtime libraries linked
  # into the program, all with the line ends Notepad shows. These rules are
  # not part of a plain cmake --install; the ZIP installs only them.
  install(TARGETS tarnwick RUNTIME DESTINATION . COMPONENT winzip EXCLUDE_FROM_ALL)
  foreach(doc doc/README-windows.txt:README.txt LICENSE:LICENSE.txt
      doc/THIRD-PARTY-NOTICES.txt:THIRD-PARTY-NOTICES.txt)
    string(REPLACE ":" ";" doc "${doc}")
    list(GET doc 0 from)
    list(GET doc 1 to)
    file(READ ${PROJECT_SOURCE_DIR}/${from} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/${to} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${from})
    install(FILES ${PROJECT_BINARY_DIR}/${to} DESTINATION . COMPONENT winzip EXCLUDE_FROM_ALL)
  endforeach()
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};winzip;/")
  set(CPACK_GENERATOR ZIP)
  # Unpacked with "Extract All", the files land in a folder named after the ZIP.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR TGZ)
endif()

include(CPack)
