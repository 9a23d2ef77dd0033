// The libcurl functions the HTTP client calls. The Windows build links
// libcurl statically; the posix build loads the system's libcurl at the
// first request, so that a run which makes none (an ISO-mode call) does not
// pay for loading it and the thirty libraries it needs.
#pragma once

#include <curl/curl.h>

#include "platform/error.h"

namespace brivel::platform::curl {

struct Api {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// The functions, loaded once per process. Fails when the library or one of
// its functions cannot be loaded; every later call fails the same way.
Result<const Api*> Load();

}  // namespace brivel::platform::curl
