# Debian's hardening build flags: the compiler and linker flags that
# `dpkg-buildflags` gives a Debian package with hardening=+all (fortified
# libc calls, the strong stack protector, format-string errors, read-only
# relocations bound at start). Taken from dpkg-buildflags itself when it is
# there, so that the package is built the way Debian builds its own; the
# fixed list below stands in on a machine without dpkg-dev.
#
# The flags go in front of the build type's own (the build type still decides
# the optimisation level). On by default for GCC builds on Linux; off for
# the sanitizer and fuzz builds (the sanitizers check those calls their own
# way) and for clang, whose builds here stand in for Apple's.
set(_dorvel_hardening_default OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT DORVEL_SANITIZE AND NOT DORVEL_FUZZ)
  set(_dorvel_hardening_default ON)
endif()
option(DORVEL_HARDENING "Build with Debian's hardening flags (dpkg-buildflags, hardening=+all)"
       ${_dorvel_hardening_default})

if(DORVEL_HARDENING)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(DPKG_BUILDFLAGS)
    foreach(var CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
      # Run from the source folder: the flags map it to "." in file names
      # and debug information, so the build folder's place leaves no trace.
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${var}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE _dorvel_${var}
        OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  else()
    set(_dorvel_CPPFLAGS "-D_FORTIFY_SOURCE=2")
    set(_dorvel_CFLAGS "-fstack-protector-strong -Wformat -Werror=format-security")
    set(_dorvel_CXXFLAGS "${_dorvel_CFLAGS}")
    set(_dorvel_LDFLAGS "-Wl,-z,relro -Wl,-z,now")
  endif()
  string(PREPEND CMAKE_C_FLAGS "${_dorvel_CPPFLAGS} ${_dorvel_CFLAGS} ")
  string(PREPEND CMAKE_CXX_FLAGS "${_dorvel_CPPFLAGS} ${_dorvel_CXXFLAGS} ")
  string(PREPEND CMAKE_EXE_LINKER_FLAGS "${_dorvel_LDFLAGS} ")
  string(PREPEND CMAKE_SHARED_LINKER_FLAGS "${_dorvel_LDFLAGS} ")
  string(PREPEND CMAKE_MODULE_LINKER_FLAGS "${_dorvel_LDFLAGS} ")
  message(STATUS "Hardening flags: ${_dorvel_CPPFLAGS} ${_dorvel_CXXFLAGS} | ${_dorvel_LDFLAGS}")
endif()
