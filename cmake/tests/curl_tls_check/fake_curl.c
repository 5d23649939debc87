/* A stand-in libcurl that reports the TLS library FAKE_SSL_VERSION names and takes every option: the flavour a
   configure check must recognise without one of that flavour being installed. Built without a SONAME, so a
   program linked against it loads this very file. */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <stdlib.h>

static curl_version_info_data info;

curl_version_info_data* curl_version_info(CURLversion age) {
  (void)age;
  info.age = CURLVERSION_FIRST;
  info.version = "7.88.1";
  info.version_num = 0x075801;
  info.host = "x86_64-pc-linux-gnu";
  info.ssl_version = FAKE_SSL_VERSION;
  return &info;
}

CURL* curl_easy_init(void) { return malloc(1); }

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  (void)curl;
  (void)option;
  return CURLE_OK;
}

void curl_easy_cleanup(CURL* curl) { free(curl); }
