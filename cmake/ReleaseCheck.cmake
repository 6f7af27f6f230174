# A release build (-DDORVEL_RELEASE=ON, or DORVEL_RELEASE=1 in the
# environment of the first configure) is meant for other people: it must not
# be made from the repository's stand-in package and CA, which no TV
# installs, nor without a support contact for the page to name. scripts/release-check.sh decides; configuring stops at once when
# it refuses, and the executable is linked only after it passed on the files
# as they are at build time, a trial re-sign of the package included. Developer builds, the tests and CI build on the
# stand-ins and run no check.
set(_dorvel_release_default OFF)
if("$ENV{DORVEL_RELEASE}" MATCHES "^(1|ON|on|YES|yes|TRUE|true)$")
  set(_dorvel_release_default ON)
endif()
option(DORVEL_RELEASE "Release build: refuse the stand-in assets (scripts/release-check.sh)" ${_dorvel_release_default})

if(DORVEL_RELEASE)
  set(_dorvel_release_check ${CMAKE_SOURCE_DIR}/scripts/release-check.sh)
  # The support contact as this build takes it (its cache), not as the
  # environment of a later build says.
  set(_dorvel_support_env ${CMAKE_COMMAND} -E env "DORVEL_SUPPORT_WEB=${DORVEL_SUPPORT_WEB}"
      "DORVEL_SUPPORT_EMAIL=${DORVEL_SUPPORT_EMAIL}")
  execute_process(COMMAND ${_dorvel_support_env} bash ${_dorvel_release_check} ${DORVEL_ASSET_DIR}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "DORVEL_RELEASE is on and the release assets were refused.\n${_err}")
  endif()
  message(STATUS "${_out}")
  # The build's check adds the trial re-sign with the product's own
  # re-signer (packaging/resign-check), built first.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/release-check.stamp
    COMMAND ${CMAKE_COMMAND} -E env DORVEL_RESIGN_TOOL=$<TARGET_FILE:dorvel-resign-check>
            ${_dorvel_support_env} bash ${_dorvel_release_check} ${DORVEL_ASSET_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/release-check.stamp
    DEPENDS ${_dorvel_release_check} ${CMAKE_SOURCE_DIR}/testing/pki/standins.sha256
            ${DORVEL_ASSET_DIR}/DorvelSamsung.wgt ${DORVEL_ASSET_DIR}/vd_tizen_dev_public2.crt
            dorvel-resign-check
    COMMENT "Release check of the assets in ${DORVEL_ASSET_DIR}"
    VERBATIM)
  add_custom_target(release_check ALL DEPENDS ${CMAKE_BINARY_DIR}/release-check.stamp)
endif()
