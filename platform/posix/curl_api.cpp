/*
 * Binds libcurl at run time rather than at link time. The first call of Load opens the library and
 * fills a table of function pointers; later calls get a pointer to that same table. Loading is all
 * or nothing: one name that cannot be resolved turns the whole load into an error.
 */
#include "platform/common/curl_api.h"

#include <dlfcn.h>

#include <string>

namespace brivel::platform::curl {
namespace {

constexpr char kLibrary[] = "libcurl.so.4";

template <typename F>
bool Resolve(void* lib, const char* name, F* out, std::string* missing) {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  // The caller puts this name into its error text.
  if (*out == nullptr) *missing = name;
  return *out != nullptr;
}

Result<Api> LoadOnce() {
  // Never closed: the process keeps using it to its end.
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return Error::Text(std::string("load ") + kLibrary + ": " + (why != nullptr ? why : "unknown error"));
  }
  Api api{};
  std::string missing;
  // The chain stops at the first failure, so `missing` names exactly one function and a
  // half-filled table is not returned.
  if (Resolve(lib, "curl_global_init", &api.global_init, &missing) &&
      Resolve(lib, "curl_easy_init", &api.easy_init, &missing) &&
      Resolve(lib, "curl_easy_cleanup", &api.easy_cleanup, &missing) &&
      Resolve(lib, "curl_easy_setopt", &api.easy_setopt, &missing) &&
      Resolve(lib, "curl_easy_perform", &api.easy_perform, &missing) &&
      Resolve(lib, "curl_easy_getinfo", &api.easy_getinfo, &missing) &&
      Resolve(lib, "curl_easy_strerror", &api.easy_strerror, &missing) &&
      Resolve(lib, "curl_url", &api.url, &missing) && Resolve(lib, "curl_url_cleanup", &api.url_cleanup, &missing) &&
      Resolve(lib, "curl_url_set", &api.url_set, &missing) && Resolve(lib, "curl_url_get", &api.url_get, &missing) &&
      Resolve(lib, "curl_free", &api.free, &missing))
    return api;
  return Error::Text(std::string(kLibrary) + " lacks " + missing);
}

}  // namespace

Result<const Api*> Load() {
  // Initialised once even when threads race here; a failed load is remembered too and not tried
  // again.
  static const Result<Api> api = LoadOnce();
  if (!api.ok()) return api.error();
  return &api.value();
}

}  // namespace brivel::platform::curl
