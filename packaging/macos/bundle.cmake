# Makes the installed app self-contained and signs it. Runs at install time
# on macOS (`cmake --install`, and inside `cpack` on its staging copy).
#
# Input variables:
#   DORVEL_APP            the installed "….app" folder
#   DORVEL_SIGN_IDENTITY  a Developer ID Application identity, or empty for an
#                         ad-hoc signature
#   DORVEL_DEPLOYMENT_TARGET  the oldest macOS the app promises (13.3)
#   DORVEL_ARCHITECTURES  the architectures every Mach-O file must hold
#
# A user's Mac has no Homebrew: every library the executable loads, directly
# or through another library, that is not part of macOS (/usr/lib, /System)
# is copied into Contents/Frameworks, and every reference to it, in the
# executable and in the copied libraries, is rewritten to
# @executable_path/../Frameworks/<name>. Rewriting a load command breaks the
# code signature, and Apple silicon kills an executable without a valid one,
# so signing comes last, inside-out: each library, then the app, whose seal
# covers the nested code. A Developer ID signature gets the hardened runtime
# and a secure timestamp, both required for notarization. The step fails
# when a dependency cannot be found or a reference outside the bundle and
# the system remains.
cmake_minimum_required(VERSION 3.25)

foreach(tool otool install_name_tool codesign)
  find_program(DORVEL_${tool} ${tool} REQUIRED)
endforeach()

get_filename_component(app_name "${DORVEL_APP}" NAME_WE)
set(exe "${DORVEL_APP}/Contents/MacOS/${app_name}")
set(frameworks "${DORVEL_APP}/Contents/Frameworks")
set(system_regexes "^/usr/lib/" "^/System/")
set(bundle_prefix "@executable_path/../Frameworks")

file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${exe}"
  BUNDLE_EXECUTABLE "${exe}"
  RESOLVED_DEPENDENCIES_VAR deps
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  PRE_EXCLUDE_REGEXES ${system_regexes}
  POST_EXCLUDE_REGEXES ${system_regexes})
if(unresolved)
  message(FATAL_ERROR "libraries not found for ${exe}: ${unresolved}")
endif()

# Copies under the name the references use (libssl.3.dylib), from the file
# a symbolic link may point at.
file(MAKE_DIRECTORY "${frameworks}")
set(copied "")
set(names "")
foreach(dep IN LISTS deps)
  get_filename_component(name "${dep}" NAME)
  file(REAL_PATH "${dep}" real)
  file(COPY_FILE "${real}" "${frameworks}/${name}" ONLY_IF_DIFFERENT)
  # Homebrew's libraries are read-only; install_name_tool must write them.
  file(CHMOD "${frameworks}/${name}" PERMISSIONS
       OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND copied "${frameworks}/${name}")
  list(APPEND names "${name}")
  message(STATUS "bundled ${dep} as Contents/Frameworks/${name}")
endforeach()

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

foreach(file IN ITEMS "${exe}" ${copied})
  set(args "")
  if(NOT file STREQUAL exe)
    get_filename_component(name "${file}" NAME)
    list(APPEND args -id "${bundle_prefix}/${name}")
  endif()
  dorvel_load_commands("${file}" refs)
  foreach(ref IN LISTS refs)
    get_filename_component(name "${ref}" NAME)
    if(name IN_LIST names AND NOT ref MATCHES "^(/usr/lib/|/System/)"
       AND NOT ref STREQUAL "${bundle_prefix}/${name}")
      list(APPEND args -change "${ref}" "${bundle_prefix}/${name}")
    endif()
  endforeach()
  if(args)
    execute_process(COMMAND "${DORVEL_install_name_tool}" ${args} "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

# Nothing may point outside the bundle and the system any more.
foreach(file IN ITEMS "${exe}" ${copied})
  dorvel_load_commands("${file}" refs)
  foreach(ref IN LISTS refs)
    if(NOT ref MATCHES "^(/usr/lib/|/System/|@executable_path/|@loader_path/|@rpath/)")
      message(FATAL_ERROR "${file} still loads ${ref}")
    endif()
  endforeach()
endforeach()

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
foreach(lib IN LISTS copied)
  execute_process(COMMAND "${DORVEL_codesign}" ${sign} "${lib}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND "${DORVEL_codesign}" ${sign} "${DORVEL_APP}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${DORVEL_codesign}" --verify --strict --verbose=2 "${DORVEL_APP}"
                COMMAND_ERROR_IS_FATAL ANY)
