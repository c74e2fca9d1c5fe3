# The application's identity, set here and nowhere else: the version and build
# it reports (the diagnostic report, the update check), the official website
# host whose update manifest it trusts, and the developer team identifier that
# every update it offers must carry. Override at configure time with
# -DSUNDERVALE_APP_BUILD=42 and so on.

set(SUNDERVALE_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Version the application reports (dot-separated numbers)")
set(SUNDERVALE_APP_BUILD "1" CACHE STRING "Build number the application reports (decimal)")
set(SUNDERVALE_OFFICIAL_HOST "sundervale.app" CACHE STRING "Host name of the official website (lower case)")
set(SUNDERVALE_TEAM_ID "SV4D7R2L9E" CACHE STRING "Developer team identifier of signed updates (10 upper-case letters or digits)")
set(SUNDERVALE_COMPANION_STORE_URL "https://${SUNDERVALE_OFFICIAL_HOST}/ios" CACHE STRING "Web link of the companion app's store page (absolute https URL)")

if(NOT SUNDERVALE_APP_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "SUNDERVALE_APP_VERSION must be dot-separated numbers: ${SUNDERVALE_APP_VERSION}")
endif()
if(NOT SUNDERVALE_APP_BUILD MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SUNDERVALE_APP_BUILD must be a decimal number: ${SUNDERVALE_APP_BUILD}")
endif()
if(NOT SUNDERVALE_OFFICIAL_HOST MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")
  message(FATAL_ERROR "SUNDERVALE_OFFICIAL_HOST must be one lower-case host name: ${SUNDERVALE_OFFICIAL_HOST}")
endif()
if(NOT SUNDERVALE_TEAM_ID MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR "SUNDERVALE_TEAM_ID must be 10 upper-case letters or digits: ${SUNDERVALE_TEAM_ID}")
endif()

if(NOT SUNDERVALE_COMPANION_STORE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/%?=&+-]*)?$")
  message(FATAL_ERROR "SUNDERVALE_COMPANION_STORE_URL must be an absolute https URL: ${SUNDERVALE_COMPANION_STORE_URL}")
endif()

configure_file(${PROJECT_SOURCE_DIR}/src/core/BuildInfo.h.in ${PROJECT_BINARY_DIR}/generated/core/BuildInfo.h @ONLY)
