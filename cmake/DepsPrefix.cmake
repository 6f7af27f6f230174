# OpenSSL and libzip as static libraries from the folder scripts/deps.sh
# made (DORVEL_DEPS_PREFIX), and from nowhere else: the product then loads
# neither from the system, and a Mac app needs no copies of them in its
# bundle. libcurl and zlib still come from the system (on a Mac from the
# SDK).
#
# The targets carry the names the rest of the build links (OpenSSL::Crypto,
# OpenSSL::SSL as FindOpenSSL makes them, PkgConfig::LIBZIP as
# pkg_check_modules makes it), so no unit needs to know which way they came.
set(_deps "${DORVEL_DEPS_PREFIX}")
foreach(lib crypto ssl zip)
  find_library(DORVEL_DEPS_LIB_${lib} NAMES lib${lib}.a PATHS "${_deps}/lib" NO_DEFAULT_PATH NO_CACHE)
  if(NOT DORVEL_DEPS_LIB_${lib})
    message(FATAL_ERROR "lib${lib}.a not in ${_deps}/lib: run scripts/deps.sh ${_deps}")
  endif()
endforeach()
foreach(header openssl/ssl.h zip.h)
  if(NOT EXISTS "${_deps}/include/${header}")
    message(FATAL_ERROR "${header} not in ${_deps}/include: run scripts/deps.sh ${_deps}")
  endif()
endforeach()

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION "${DORVEL_DEPS_LIB_crypto}"
  INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
  INTERFACE_LINK_LIBRARIES Threads::Threads)
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION "${DORVEL_DEPS_LIB_ssl}"
  INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
add_library(PkgConfig::LIBZIP STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::LIBZIP PROPERTIES
  IMPORTED_LOCATION "${DORVEL_DEPS_LIB_zip}"
  INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include"
  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
set(OPENSSL_FOUND TRUE)
file(STRINGS "${_deps}/include/openssl/opensslv.h" _v REGEX "^# *define OPENSSL_FULL_VERSION_STR")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" OPENSSL_VERSION "${_v}")
message(STATUS "OpenSSL ${OPENSSL_VERSION} and libzip static from ${_deps}")

if(APPLE)
  # The SDK's libcurl and zlib, never a package manager's: those are built
  # for the macOS of the machine that built them, and Homebrew's curl trusts
  # a CA file that a user's Mac does not have.
  # CMake 4 leaves CMAKE_OSX_SYSROOT empty and lets the compiler choose.
  set(_sdk "${CMAKE_OSX_SYSROOT}")
  if(NOT IS_ABSOLUTE "${_sdk}")
    execute_process(COMMAND xcrun --sdk macosx --show-sdk-path
                    OUTPUT_VARIABLE _sdk OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ZLIB_INCLUDE_DIR "${_sdk}/usr/include")
  set(ZLIB_LIBRARY "${_sdk}/usr/lib/libz.tbd")
  set(CURL_INCLUDE_DIR "${_sdk}/usr/include")
  set(CURL_LIBRARY "${_sdk}/usr/lib/libcurl.tbd")
  set(CURL_NO_CURL_CMAKE ON)
  foreach(f ZLIB_LIBRARY CURL_LIBRARY)
    if(NOT EXISTS "${${f}}")
      message(FATAL_ERROR "${${f}} not found: is ${_sdk} a macOS SDK?")
    endif()
  endforeach()
  unset(_sdk)
else()
  # The system's libcurl brings the system's libssl and libcrypto; the
  # static copies' symbols stay out of the executable's dynamic symbol table,
  # so neither library binds to the other's functions.
  add_link_options(LINKER:--exclude-libs,ALL)
endif()
unset(_deps)
unset(_v)
