/*
 * Fills one static table with the linked curl functions, so Load has no failure path and callers
 * share a pointer.
 */
#include "platform/common/curl_api.h"

namespace brivel::platform::curl {

// Linked in: nothing to load.
Result<const Api*> Load() {
  static const Api api{curl_global_init,  curl_easy_init,    curl_easy_cleanup, curl_easy_setopt,
                       curl_easy_perform, curl_easy_getinfo, curl_easy_strerror, curl_url,
                       curl_url_cleanup,  curl_url_set,      curl_url_get,       curl_free};
  return &api;
}

}  // namespace brivel::platform::curl
