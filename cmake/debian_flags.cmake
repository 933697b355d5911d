# The compiler and linker flags Debian builds its packages with, for the build
# the .deb is made from (TARNWICK_DEBIAN_FLAGS): what dpkg-buildflags gives with
# every hardening feature on, DEB_BUILD_MAINT_OPTIONS=hardening=+all. That is
# _FORTIFY_SOURCE, the stack protector and the format checks at compile time,
# and at link time a relocation table made read-only (relro) once every symbol
# is bound at start (bindnow); PIE is the compiler's default. The optimisation
# of the build type comes after them and wins over their -O2. Included before
# the program's targets are made, so that every layer gets them.
find_program(TARNWICK_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  # Run in the source tree: the file prefix map it gives strips its path.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${TARNWICK_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE TARNWICK_DEB_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${rc}")
  endif()
endforeach()
# CMake passes no CPPFLAGS of its own: the preprocessor's go with the compiler's.
string(APPEND CMAKE_CXX_FLAGS " ${TARNWICK_DEB_CPPFLAGS} ${TARNWICK_DEB_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${TARNWICK_DEB_LDFLAGS}")
message(STATUS "Debian's flags: ${CMAKE_CXX_FLAGS} | ${CMAKE_EXE_LINKER_FLAGS}")
