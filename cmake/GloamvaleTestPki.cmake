# Generates, once per build tree, the test configuration's key material:
# an Ed25519 signing key (its 32-byte seed as hex, and its public key) and a
# test CA with a server certificate for the loopback names. Nothing of it is
# ever committed; a default build trusts none of it.
include_guard(GLOBAL)

find_program(GLOAMVALE_OPENSSL openssl REQUIRED)

function(gloamvale_openssl)
  execute_process(COMMAND "${GLOAMVALE_OPENSSL}" ${ARGN}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${error}")
  endif()
endfunction()

# Hex of the last 32 bytes of a DER file (the raw key inside Ed25519 DER forms).
function(gloamvale_der_tail_hex der out_var)
  file(READ "${der}" hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR start "${length} - 64")
  string(SUBSTRING "${hex}" ${start} 64 tail)
  string(TOLOWER "${tail}" tail)
  set(${out_var} "${tail}" PARENT_SCOPE)
endfunction()

function(gloamvale_generate_test_pki dir)
  file(MAKE_DIRECTORY "${dir}")
  set(key_pem "${dir}/signing-key.pem")
  if(NOT EXISTS "${dir}/signing-seed.hex" OR NOT EXISTS "${dir}/signing-public.hex")
    gloamvale_openssl(genpkey -algorithm ed25519 -out "${key_pem}")
    gloamvale_openssl(pkey -in "${key_pem}" -outform DER -out "${dir}/signing-key.der")
    gloamvale_openssl(pkey -in "${key_pem}" -pubout -outform DER -out "${dir}/signing-public.der")
    gloamvale_der_tail_hex("${dir}/signing-key.der" seed)
    gloamvale_der_tail_hex("${dir}/signing-public.der" public)
    file(WRITE "${dir}/signing-seed.hex" "${seed}\n")
    file(WRITE "${dir}/signing-public.hex" "${public}\n")
    file(REMOVE "${key_pem}" "${dir}/signing-key.der" "${dir}/signing-public.der")
  endif()
  file(STRINGS "${dir}/signing-public.hex" public LIMIT_COUNT 1)

  if(NOT EXISTS "${dir}/server.pem")
    gloamvale_openssl(req -x509 -newkey rsa:2048 -nodes -days 3650
      -subj "/CN=Gloamvale Test CA" -keyout "${dir}/ca.key" -out "${dir}/ca.pem"
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
    gloamvale_openssl(req -newkey rsa:2048 -nodes -subj "/CN=localhost"
      -keyout "${dir}/server.key" -out "${dir}/server.csr")
    file(WRITE "${dir}/server.ext"
      "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
      "basicConstraints=CA:FALSE\n"
      "keyUsage=digitalSignature,keyEncipherment\n"
      "extendedKeyUsage=serverAuth\n")
    gloamvale_openssl(x509 -req -in "${dir}/server.csr" -CA "${dir}/ca.pem" -CAkey "${dir}/ca.key"
      -CAcreateserial -days 3650 -extfile "${dir}/server.ext" -out "${dir}/server.pem")
  endif()

  set(GLOAMVALE_TEST_PKI_DIR "${dir}" PARENT_SCOPE)
  set(GLOAMVALE_TEST_PUBLIC_KEY "${public}" PARENT_SCOPE)
  set(GLOAMVALE_TEST_CA_CERT "${dir}/ca.pem" PARENT_SCOPE)
endfunction()
