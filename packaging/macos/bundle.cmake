# Checks and signs the installed app. Runs at install time on macOS
# (`cmake --install`, and inside `cpack` on its staging copy).
#
# Input variables:
#   DORVEL_APP            the installed "….app" folder
#   DORVEL_SIGN_IDENTITY  a Developer ID Application identity, or empty for an
#                         ad-hoc signature
#   DORVEL_DEPLOYMENT_TARGET  the oldest macOS the app promises (13.3)
#   DORVEL_ARCHITECTURES  the architectures every Mach-O file must hold
#
# A user's Mac has no Homebrew: the executable may load only what is part of
# macOS (/usr/lib, /System). OpenSSL and libzip are linked statically
# (scripts/deps.sh, -DDORVEL_DEPS_PREFIX), libcurl and zlib come from the
# SDK, so the bundle holds no libraries of its own. A build that links a
# library from anywhere else stops here, naming it, before anything is
# signed. Signing comes last: a Developer ID signature gets the hardened
# runtime and a secure timestamp, both required for notarization.
cmake_minimum_required(VERSION 3.25)

foreach(tool otool codesign)
  find_program(DORVEL_${tool} ${tool} REQUIRED)
endforeach()

get_filename_component(app_name "${DORVEL_APP}" NAME_WE)
set(exe "${DORVEL_APP}/Contents/MacOS/${app_name}")

# The load commands of one Mach-O file, without its own id line.
function(dorvel_load_commands file out)
  execute_process(COMMAND "${DORVEL_otool}" -L "${file}"
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "otool -L ${file} failed")
  endif()
  execute_process(COMMAND "${DORVEL_otool}" -D "${file}" OUTPUT_VARIABLE id_text)
  string(REGEX REPLACE "^[^\n]*\n" "" id_text "${id_text}")
  string(STRIP "${id_text}" id)
  string(REGEX MATCHALL "\n\t[^\n]+ \\(compatibility[^\n]*" lines "${text}")
  set(refs "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n\t(.+) \\(compatibility.*$" "\\1" ref "${line}")
    if(NOT ref STREQUAL id)
      list(APPEND refs "${ref}")
    endif()
  endforeach()
  # A universal binary lists its references once per architecture.
  list(REMOVE_DUPLICATES refs)
  set(${out} "${refs}" PARENT_SCOPE)
endfunction()

# Nothing may point outside the system.
dorvel_load_commands("${exe}" refs)
set(outside "")
foreach(ref IN LISTS refs)
  if(NOT ref MATCHES "^(/usr/lib/|/System/)")
    list(APPEND outside "${ref}")
  endif()
endforeach()
if(outside)
  list(JOIN outside "\n  " outside)
  message(FATAL_ERROR "${exe} loads libraries that are not part of macOS:\n  ${outside}\n"
          "Link OpenSSL and libzip statically (bash scripts/deps.sh PREFIX, then -DDORVEL_DEPS_PREFIX=PREFIX) "
          "and libcurl and zlib from the SDK.")
endif()
if(EXISTS "${DORVEL_APP}/Contents/Frameworks")
  message(FATAL_ERROR "${DORVEL_APP}/Contents/Frameworks exists: the app bundles no libraries")
endif()

# Before anything is signed: every Mach-O file of the app loads only the
# bundle and the system, runs on the deployment target and holds exactly the
# architectures of the build (audit-macho.sh).
if(NOT DORVEL_DEPLOYMENT_TARGET OR NOT DORVEL_ARCHITECTURES)
  message(FATAL_ERROR "the bundle step needs DORVEL_DEPLOYMENT_TARGET and DORVEL_ARCHITECTURES")
endif()
string(REPLACE ";" " " audit_archs "${DORVEL_ARCHITECTURES}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "DORVEL_OTOOL=${DORVEL_otool}"
          bash "${CMAKE_CURRENT_LIST_DIR}/audit-macho.sh"
          --min "${DORVEL_DEPLOYMENT_TARGET}" --archs "${audit_archs}" "${DORVEL_APP}"
  RESULT_VARIABLE audit_rc)
if(NOT audit_rc EQUAL 0)
  message(FATAL_ERROR "the Mach-O audit of ${DORVEL_APP} failed; nothing was signed")
endif()

if(DORVEL_SIGN_IDENTITY)
  set(sign --force --sign "${DORVEL_SIGN_IDENTITY}" --options runtime --timestamp)
else()
  set(sign --force --sign -)
endif()
execute_process(COMMAND "${DORVEL_codesign}" ${sign} "${DORVEL_APP}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${DORVEL_codesign}" --verify --strict --verbose=2 "${DORVEL_APP}"
                COMMAND_ERROR_IS_FATAL ANY)
