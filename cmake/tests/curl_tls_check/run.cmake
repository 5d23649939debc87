# Configures one build folder of the project beside this script again and again while the libcurl at one path
# is replaced, as a package of another flavour replaces libcurl.so: each configure must judge the library now at
# that path, and an unchanged one must not be checked again.
#   cmake -DWORK=<folder of its own> -DGENERATOR=<generator> -DC_COMPILER=<cc> -DREAL_CURL=<the build's libcurl>
#         -DCURL_INCLUDE_DIRS=<its headers> -DOPENSSL_SSL_LIBRARY=... -DOPENSSL_CRYPTO_LIBRARY=...
#         -DOPENSSL_INCLUDE_DIR=... -P run.cmake
set(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/lib")
set(under_test "${WORK}/lib/libcurl.so")

function(build_stand_in name ssl)
  execute_process(COMMAND ${C_COMPILER} -shared -fPIC -o "${WORK}/${name}" "${SOURCE_DIR}/fake_curl.c"
                          -I${CURL_INCLUDE_DIRS} "-DFAKE_SSL_VERSION=\"${ssl}\""
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The stand-in libcurl ${name} was not built: ${err}")
  endif()
endfunction()

# expect: PASS or FAIL; pattern: what the configure's output must hold ("" for nothing); absent: what it must not.
function(configure_with library what expect pattern absent)
  file(REAL_PATH "${library}" real)
  file(COPY_FILE "${real}" "${under_test}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/build -G ${GENERATOR}
                          -DCMAKE_C_COMPILER=${C_COMPILER} -DCURL_UNDER_TEST=${under_test}
                          -DCURL_INCLUDE_DIRS=${CURL_INCLUDE_DIRS} -DOPENSSL_SSL_LIBRARY=${OPENSSL_SSL_LIBRARY}
                          -DOPENSSL_CRYPTO_LIBRARY=${OPENSSL_CRYPTO_LIBRARY}
                          -DOPENSSL_INCLUDE_DIR=${OPENSSL_INCLUDE_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  # CMake wraps its error messages: the words are compared, not the lines.
  string(REGEX REPLACE "[ \t\n]+" " " flat "${all}")
  if(expect STREQUAL "PASS" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the configure failed:\n${all}")
  elseif(expect STREQUAL "FAIL" AND rc EQUAL 0)
    message(FATAL_ERROR "${what}: the configure passed:\n${all}")
  endif()
  if(pattern AND NOT flat MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: the configure did not say \"${pattern}\":\n${all}")
  endif()
  if(absent AND flat MATCHES "${absent}")
    message(FATAL_ERROR "${what}: the configure said \"${absent}\":\n${all}")
  endif()
  message(STATUS "${what}: as expected")
endfunction()

# The libcurl of the GnuTLS flavour where it is installed (Debian's libcurl3-gnutls), else a stand-in.
get_filename_component(libdir "${REAL_CURL}" DIRECTORY)
if(EXISTS "${libdir}/libcurl-gnutls.so.4")
  set(gnutls "${libdir}/libcurl-gnutls.so.4")
else()
  build_stand_in(libcurl-gnutls.so "GnuTLS/3.7.9")
  set(gnutls "${WORK}/libcurl-gnutls.so")
endif()
build_stand_in(libcurl-old-openssl.so "OpenSSL/1.1.1w")

set(checked "libcurl runs TLS over OpenSSL/[^ ]*, the OpenSSL the program links")
configure_with("${REAL_CURL}" "libcurl on the program's OpenSSL" PASS "${checked}" "")
configure_with("${REAL_CURL}" "the same libcurl once more" PASS "" "libcurl runs TLS over")
configure_with("${gnutls}" "libcurl on GnuTLS at the same path" FAIL "runs TLS over 'GnuTLS/[^']*', not OpenSSL" "")
configure_with("${WORK}/libcurl-old-openssl.so" "libcurl on another OpenSSL at the same path" FAIL
               "runs TLS over OpenSSL/1.1.1w, but the program links OpenSSL [0-9]" "")
configure_with("${REAL_CURL}" "libcurl on the program's OpenSSL put back" PASS "" "")
file(REMOVE_RECURSE "${WORK}")
