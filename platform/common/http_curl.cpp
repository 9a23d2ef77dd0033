// HTTP GET through libcurl, shared by both builds. Every call gets its own
// easy handle, so concurrent calls share nothing but curl's global state.
//
// Transport failures carry the number WinINet/WinHTTP would report where one
// fits; a time-out is ERROR_INTERNET_TIMEOUT (12002), the HTTP client's own
// time-out rather than the generic ERROR_TIMEOUT.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/common/curl_api.h"
#include "platform/http.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

constexpr long kMaxRedirects = 10;

using curl::Api;

Error GlobalInit(const Api& api) {
  static const CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return Error::Text(std::string("curl_global_init: ") + api.easy_strerror(rc));
  return Error();
}

struct EasyDeleter {
  decltype(&curl_easy_cleanup) cleanup;
  void operator()(CURL* h) const { cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct Exchange {
  HttpResponse response;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->response.body.append(data, size * count);
  return size * count;
}

// Each response of a redirect chain starts with its status line; the last
// one seen is the final response's.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (auto text = StatusTextOf(std::string_view(data, size * count))) ex->response.status_text.assign(*text);
  return size * count;
}

uint32_t WindowsNumber(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return win_error::kInternetTimeout;
    case CURLE_URL_MALFORMAT: return win_error::kInternetInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return win_error::kInternetUnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST: return win_error::kInternetNameNotResolved;
    case CURLE_COULDNT_CONNECT: return win_error::kInternetCannotConnect;
    case CURLE_INTERFACE_FAILED: return win_error::kAddressNotAvailable;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return win_error::kInternetConnectionAborted;
    case CURLE_OUT_OF_MEMORY: return win_error::kNotEnoughMemory;
    default: return 0;
  }
}

Error TransportError(const Api& api, std::string_view url, CURLcode rc, const char* detail) {
  std::string text = *detail != '\0' ? detail : api.easy_strerror(rc);
  std::string message = "Get \"" + std::string(url) + "\": " + text;
  uint32_t code = WindowsNumber(rc);
  return code != 0 ? Error::System(code, message) : Error::Text(message);
}

// Sets every option; the first failure names the option that was refused.
Error Configure(const Api& api, CURL* h, const std::string& url, const std::string& bind_to,
                std::optional<std::chrono::milliseconds> limit, Exchange* ex, char* detail) {
  struct Step {
    const char* name;
    CURLcode rc;
  };
  const Step steps[] = {
      {"CURLOPT_ERRORBUFFER", api.easy_setopt(h, CURLOPT_ERRORBUFFER, detail)},
      {"CURLOPT_URL", api.easy_setopt(h, CURLOPT_URL, url.c_str())},
      {"CURLOPT_HTTPGET", api.easy_setopt(h, CURLOPT_HTTPGET, 1L)},
      {"CURLOPT_HTTP_VERSION", api.easy_setopt(h, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1})},
      {"CURLOPT_PROTOCOLS_STR", api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https")},
      {"CURLOPT_REDIR_PROTOCOLS_STR", api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https")},
      {"CURLOPT_NOSIGNAL", api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L)},
      // An empty proxy and "*" keep proxies from the environment out too.
      {"CURLOPT_PROXY", api.easy_setopt(h, CURLOPT_PROXY, "")},
      {"CURLOPT_NOPROXY", api.easy_setopt(h, CURLOPT_NOPROXY, "*")},
      {"CURLOPT_FOLLOWLOCATION", api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L)},
      {"CURLOPT_MAXREDIRS", api.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects)},
      {"CURLOPT_ACCEPT_ENCODING", api.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip")},
      {"CURLOPT_USERAGENT", api.easy_setopt(h, CURLOPT_USERAGENT, "brivel")},
      {"CURLOPT_WRITEFUNCTION", api.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody)},
      {"CURLOPT_WRITEDATA", api.easy_setopt(h, CURLOPT_WRITEDATA, ex)},
      {"CURLOPT_HEADERFUNCTION", api.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader)},
      {"CURLOPT_HEADERDATA", api.easy_setopt(h, CURLOPT_HEADERDATA, ex)},
      {"CURLOPT_INTERFACE",
       bind_to.empty() ? CURLE_OK : api.easy_setopt(h, CURLOPT_INTERFACE, bind_to.c_str())},
      {"CURLOPT_TIMEOUT_MS",
       limit ? api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ScaleLimit(*limit).count()))
             : CURLE_OK},
  };
  for (const auto& s : steps) {
    if (s.rc != CURLE_OK)
      return Error::Text(std::string("curl option ") + s.name + ": " + api.easy_strerror(s.rc));
  }
  return Error();
}

}  // namespace

std::optional<std::string_view> StatusTextOf(std::string_view line) {
  if (line.rfind("HTTP/", 0) != 0) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  size_t blank = line.find(' ');
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return rest;
}

Result<HttpResponse> HttpGet(std::string_view url, std::string_view local_ip,
                             std::optional<std::chrono::milliseconds> limit) {
  auto loaded = curl::Load();
  if (!loaded.ok()) return loaded.error();
  const Api& api = *loaded.value();
  if (Error err = GlobalInit(api)) return err;
  EasyHandle h(api.easy_init(), EasyDeleter{api.easy_cleanup});
  if (!h) return Error::System(win_error::kNotEnoughMemory, "curl_easy_init failed");

  const std::string target(url);
  // "host!" makes curl take the text as an address (or host name) to bind,
  // never as an interface name.
  const std::string bind_to = local_ip.empty() ? "" : "host!" + std::string(local_ip);
  Exchange ex;
  char detail[CURL_ERROR_SIZE] = {};
  if (Error err = Configure(api, h.get(), target, bind_to, limit, &ex, detail)) return err;

  CURLcode rc = api.easy_perform(h.get());
  if (rc != CURLE_OK) return TransportError(api, url, rc, detail);
  long status = 0;
  api.easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  ex.response.status = static_cast<int>(status);
  return std::move(ex.response);
}

}  // namespace brivel::platform
