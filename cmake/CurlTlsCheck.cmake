# The check that the libcurl found runs TLS over the OpenSSL the program links.
#
# The adapters' certificate pins are checked inside libcurl's OpenSSL handshake: libcurl hands the program's
# callbacks its own SSL_CTX and X509_STORE_CTX, which the program works on with the OpenSSL functions it links.
# A libcurl on another TLS library would refuse those callbacks (the program then refuses every HTTPS request),
# and one on another OpenSSL would hand over structures of a layout the program's OpenSSL does not share. A small
# program built and run against both libraries, as the program will link them, asks each for its version.
#
# The result is kept under the content of the libraries (each one's real file and SHA-256), not their paths: the
# libcurl flavours of a distribution install the same path (libcurl.so), so one put in place of another in a
# build folder is checked again, while an unchanged one costs only the hashes.
#
# dolv_check_curl_tls(): uses LIBCURL_LINK_LIBRARIES and LIBCURL_INCLUDE_DIRS (pkg-config's libcurl) and the
# targets OpenSSL::SSL and OpenSSL::Crypto; fails the configure with the reason.
function(dolv_check_curl_tls)
  set(_key "")
  foreach(_lib IN LISTS LIBCURL_LINK_LIBRARIES OPENSSL_SSL_LIBRARY OPENSSL_CRYPTO_LIBRARY)
    if(EXISTS "${_lib}" AND NOT IS_DIRECTORY "${_lib}")
      file(REAL_PATH "${_lib}" _real)
      file(SHA256 "${_real}" _hash)
      string(APPEND _key "${_real}:${_hash};")
    else()
      string(APPEND _key "${_lib};")
    endif()
  endforeach()
  if(DOLV_CURL_TLS_CHECKED STREQUAL _key)
    return()
  endif()
  try_run(_run _built
    SOURCE_FROM_CONTENT curl_tls_backend.c [=[
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <stdio.h>

static CURLcode ssl_ctx(CURL* h, void* ctx, void* arg) { return CURLE_OK; }
static int prereq(void* arg, char* a, char* b, int c, int d) { return CURL_PREREQFUNC_OK; }

int main(void) {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  CURL* h = curl_easy_init();
  const int ctx = h ? (int)curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, ssl_ctx) : -1;
  const int pre = h ? (int)curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, prereq) : -1;
  if (h) curl_easy_cleanup(h);
  /* "OpenSSL 3.0.19 27 Jan 2026": the second word is the version, as libcurl writes it after "OpenSSL/". */
  printf("backend=%s\nlinked=%s\nsslctx=%d\nprereq=%d\n", v && v->ssl_version ? v->ssl_version : "none",
         OpenSSL_version(OPENSSL_VERSION), ctx, pre);
  return 0;
}
]=]
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${LIBCURL_INCLUDE_DIRS}"
    LINK_LIBRARIES ${LIBCURL_LINK_LIBRARIES} OpenSSL::SSL OpenSSL::Crypto
    COMPILE_OUTPUT_VARIABLE _compile
    RUN_OUTPUT_VARIABLE _output)
  if(NOT _built)
    message(FATAL_ERROR "Could not build a test program against libcurl (${LIBCURL_LINK_LIBRARIES}) and OpenSSL:\n"
                        "${_compile}")
  endif()
  string(REGEX MATCH "backend=([^\n]*)" _ "${_output}")
  set(_backend "${CMAKE_MATCH_1}")
  string(REGEX MATCH "linked=OpenSSL ([^ \n]*)" _ "${_output}")
  set(_linked "${CMAKE_MATCH_1}")
  string(REGEX MATCH "sslctx=([-0-9]*)" _ "${_output}")
  set(_sslctx "${CMAKE_MATCH_1}")
  string(REGEX MATCH "prereq=([-0-9]*)" _ "${_output}")
  set(_prereq "${CMAKE_MATCH_1}")
  if(NOT _run EQUAL 0 OR NOT _backend MATCHES "^OpenSSL/")
    message(FATAL_ERROR "The libcurl found (${LIBCURL_LINK_LIBRARIES}) runs TLS over '${_backend}', not OpenSSL. "
                        "The adapters' certificates are checked inside libcurl's OpenSSL handshake: install "
                        "libcurl built with OpenSSL (Debian: libcurl4-openssl-dev) or point PKG_CONFIG_PATH at one.")
  endif()
  if(NOT _backend STREQUAL "OpenSSL/${_linked}")
    message(FATAL_ERROR "The libcurl found (${LIBCURL_LINK_LIBRARIES}) runs TLS over ${_backend}, but the program "
                        "links OpenSSL ${_linked} (${OPENSSL_SSL_LIBRARY}). The certificate check works on "
                        "libcurl's OpenSSL structures with the program's OpenSSL functions, so both must be the "
                        "same library: build against the OpenSSL that libcurl uses (OPENSSL_ROOT_DIR) or a "
                        "libcurl built with this one.")
  endif()
  if(NOT _sslctx EQUAL 0 OR NOT _prereq EQUAL 0)
    message(FATAL_ERROR "The libcurl found (${LIBCURL_LINK_LIBRARIES}) refuses the callbacks of the certificate "
                        "check (CURLOPT_SSL_CTX_FUNCTION: ${_sslctx}, CURLOPT_PREREQFUNCTION: ${_prereq}; 0 is "
                        "success): it needs libcurl 7.80 or later, built with OpenSSL.")
  endif()
  message(STATUS "libcurl runs TLS over ${_backend}, the OpenSSL the program links")
  set(DOLV_CURL_TLS_CHECKED "${_key}" CACHE INTERNAL "libcurl and OpenSSL checked, by content")
endfunction()
