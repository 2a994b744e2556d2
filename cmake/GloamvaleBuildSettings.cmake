# Compiled-in settings: the trust key, the service endpoints and, in the test
# configuration only, the extra CA bundle for HTTPS. Production defaults below;
# the test configuration replaces them with a key pair and a CA generated into
# the build tree, and with loopback endpoints that the tests start.
include_guard(GLOBAL)

set(GLOAMVALE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

set(GLOAMVALE_EMBEDDED_PUBLIC_KEY "8291cce5df2100e0531728ca41492962186e986b63cff81b19588bd136a3f9a2"
  CACHE STRING "Ed25519 public key every trust check uses by default (64 lowercase hex)")
set(GLOAMVALE_CONTENT_ORIGIN "https://content.gloamvale.com"
  CACHE STRING "HTTPS origin of the content host that serves manifests and packages")
set(GLOAMVALE_ACCOUNT_BASE_URL "https://account.gloamvale.com"
  CACHE STRING "HTTPS base URL of the account service")
set(GLOAMVALE_GAME_SERVER_HOST "play.gloamvale.com"
  CACHE STRING "Default game server host")
set(GLOAMVALE_EXTRA_CA_BUNDLE ""
  CACHE STRING "Extra CA bundle for HTTPS (test configuration only)")

if(GLOAMVALE_TEST_BUILD)
  include(GloamvaleTestPki)
  gloamvale_generate_test_pki("${CMAKE_BINARY_DIR}/test-pki")
  # Loopback endpoints that tests start on their own ports override these
  # defaults per call; the defaults name fixed loopback ports for the demo.
  set(GLOAMVALE_EMBEDDED_PUBLIC_KEY "${GLOAMVALE_TEST_PUBLIC_KEY}" CACHE STRING "" FORCE)
  set(GLOAMVALE_CONTENT_ORIGIN "https://127.0.0.1:48443" CACHE STRING "" FORCE)
  set(GLOAMVALE_ACCOUNT_BASE_URL "https://127.0.0.1:48444" CACHE STRING "" FORCE)
  set(GLOAMVALE_GAME_SERVER_HOST "127.0.0.1" CACHE STRING "" FORCE)
  set(GLOAMVALE_EXTRA_CA_BUNDLE "${GLOAMVALE_TEST_CA_CERT}" CACHE STRING "" FORCE)
elseif(NOT GLOAMVALE_EXTRA_CA_BUNDLE STREQUAL "")
  message(FATAL_ERROR "GLOAMVALE_EXTRA_CA_BUNDLE is a test-configuration setting only")
endif()

if(NOT GLOAMVALE_EMBEDDED_PUBLIC_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "GLOAMVALE_EMBEDDED_PUBLIC_KEY must be lowercase hex")
endif()
string(LENGTH "${GLOAMVALE_EMBEDDED_PUBLIC_KEY}" key_length)
if(NOT key_length EQUAL 64)
  message(FATAL_ERROR "GLOAMVALE_EMBEDDED_PUBLIC_KEY must be 64 hex characters")
endif()
foreach(url IN ITEMS GLOAMVALE_CONTENT_ORIGIN GLOAMVALE_ACCOUNT_BASE_URL)
  if(NOT ${url} MATCHES "^https://[^/@]+$")
    message(FATAL_ERROR "${url} must be an https:// origin without path or credentials")
  endif()
endforeach()

if(GLOAMVALE_TEST_BUILD)
  set(GLOAMVALE_IS_TEST_CONFIGURATION true)
  # Every preset's build tree and the demo's folder lie here; the tests'
  # temporary installs go below it, wherever the clone lies.
  set(GLOAMVALE_SHARED_FOLDER_EXEMPT_FOLDER "${CMAKE_SOURCE_DIR}/build")
else()
  set(GLOAMVALE_IS_TEST_CONFIGURATION false)
  set(GLOAMVALE_SHARED_FOLDER_EXEMPT_FOLDER "")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in"
  "${GLOAMVALE_GENERATED_DIR}/core/build_settings.h" @ONLY)
