// HTTP GET through libcurl, shared by both builds. Every call gets its own
// easy handle, so concurrent calls share nothing but curl's global state.
//
// Transport failures carry the number WinINet/WinHTTP would report where one
// fits; a time-out is ERROR_INTERNET_TIMEOUT (12002), the HTTP client's own
// time-out rather than the generic ERROR_TIMEOUT.
//
// Everything the server sends is outside input: the callbacks cap what they
// keep and stop the transfer past the cap (curl inflates gzip chunk by chunk
// into them, so a small bomb never grows beyond the cap), and nothing they or
// the exchange allocate may throw through curl's C frames.
#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <exception>
#include <new>
#include <string>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/common/curl_api.h"
#include "platform/http.h"
#include "platform/win_errors.h"

namespace brivel::platform {
namespace {

constexpr long kMaxRedirects = 10;
// Headers of the whole exchange, redirects included: far more than a
// metadata service ever sends.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr char kTooLarge[] = "response too large";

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

struct UrlDeleter {
  decltype(&curl_url_cleanup) cleanup;
  void operator()(CURLU* u) const { cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Why a callback stopped the transfer.
enum class Stop { kNone, kTooLarge, kForeignRedirect, kNoMemory };

struct Exchange {
  const Api* api = nullptr;
  std::string url;  // as asked for: the service every hop must stay on
  size_t max_body = 0;
  size_t header_bytes = 0;
  int hop_status = 0;  // status of the response whose headers are arriving
  Stop stop = Stop::kNone;
  HttpResponse response;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (n > ex->max_body - ex->response.body.size()) {
    ex->stop = Stop::kTooLarge;
    return 0;
  }
  try {
    ex->response.body.append(data, n);
  } catch (...) {
    ex->stop = Stop::kNoMemory;
    return 0;
  }
  return n;
}

// The scheme, host and port a URL names, `ref` resolved against `base` as
// curl resolves a Location; nullopt when curl cannot parse it.
struct Service {
  std::string scheme, host, port;
  bool operator==(const Service&) const = default;
};

std::optional<std::string> UrlPart(const Api& api, CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (api.url_get(u, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  api.free(text);
  return out;
}

std::optional<Service> ServiceOf(const Api& api, const std::string& base, const std::string& ref) {
  UrlHandle u(api.url(), UrlDeleter{api.url_cleanup});
  if (!u || api.url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (!ref.empty() && api.url_set(u.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = UrlPart(api, u.get(), CURLUPART_SCHEME);
  auto host = UrlPart(api, u.get(), CURLUPART_HOST);
  auto port = UrlPart(api, u.get(), CURLUPART_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Service{*scheme, *host, *port};
}

// The value of a "Location:" header line, trimmed; nullopt for other lines.
std::optional<std::string_view> LocationOf(std::string_view line) {
  constexpr std::string_view kName = "location:";
  if (!StartsWithIgnoreCase(line, kName)) return std::nullopt;
  line.remove_prefix(kName.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return line;
}

// Every hop may only go where the first request went: every prior hop was
// on that service, so resolving against the first URL gives what curl
// resolves against the current one.
bool StaysOnService(const Exchange& ex, std::string_view location) {
  auto origin = ServiceOf(*ex.api, ex.url, "");
  auto target = ServiceOf(*ex.api, ex.url, std::string(location));
  return origin && target && *origin == *target;
}

int StatusCodeOf(std::string_view status_text) {
  int code = 0;
  for (size_t i = 0; i < status_text.size() && i < 3 && std::isdigit(static_cast<unsigned char>(status_text[i])); ++i)
    code = code * 10 + (status_text[i] - '0');
  return code;
}

// Each response of a redirect chain starts with its status line; the last
// one seen is the final response's. A redirect's Location is checked before
// curl follows it.
size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  ex->header_bytes += n;
  if (ex->header_bytes > kMaxHeaderBytes) {
    ex->stop = Stop::kTooLarge;
    return 0;
  }
  const std::string_view line(data, n);
  try {
    if (auto text = StatusTextOf(line)) {
      ex->response.status_text.assign(*text);
      ex->hop_status = StatusCodeOf(*text);
    } else if (auto location = LocationOf(line); location && ex->hop_status / 100 == 3) {
      if (!StaysOnService(*ex, *location)) {
        ex->stop = Stop::kForeignRedirect;
        return 0;
      }
    }
  } catch (...) {
    ex->stop = Stop::kNoMemory;
    return 0;
  }
  return n;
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

// The error of a transfer one of our callbacks stopped.
Error StoppedError(std::string_view url, Stop stop) {
  const std::string prefix = "Get \"" + std::string(url) + "\": ";
  switch (stop) {
    case Stop::kTooLarge: return Error::Text(prefix + kTooLarge);
    case Stop::kForeignRedirect:
      return Error::System(win_error::kHttpRedirectFailed, prefix + "redirect to another server refused");
    case Stop::kNoMemory:
    case Stop::kNone: break;
  }
  return Error::System(win_error::kNotEnoughMemory, prefix + "out of memory");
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

namespace {

Result<HttpResponse> Get(std::string_view url, std::string_view local_ip,
                         std::optional<std::chrono::milliseconds> limit, size_t max_body) {
  auto loaded = curl::Load();
  if (!loaded.ok()) return loaded.error();
  const Api& api = *loaded.value();
  if (Error err = GlobalInit(api)) return err;
  EasyHandle h(api.easy_init(), EasyDeleter{api.easy_cleanup});
  if (!h) return Error::System(win_error::kNotEnoughMemory, "curl_easy_init failed");

  Exchange ex;
  ex.api = &api;
  ex.url = std::string(url);
  ex.max_body = max_body;
  // "host!" makes curl take the text as an address (or host name) to bind,
  // never as an interface name.
  const std::string bind_to = local_ip.empty() ? "" : "host!" + std::string(local_ip);
  char detail[CURL_ERROR_SIZE] = {};
  if (Error err = Configure(api, h.get(), ex.url, bind_to, limit, &ex, detail)) return err;

  CURLcode rc = api.easy_perform(h.get());
  if (ex.stop != Stop::kNone) return StoppedError(url, ex.stop);
  if (rc != CURLE_OK) return TransportError(api, url, rc, detail);
  long status = 0;
  api.easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  ex.response.status = static_cast<int>(status);
  return std::move(ex.response);
}

}  // namespace

Result<HttpResponse> HttpGet(std::string_view url, std::string_view local_ip,
                             std::optional<std::chrono::milliseconds> limit, size_t max_body) {
  try {
    return Get(url, local_ip, limit, max_body);
  } catch (const std::bad_alloc&) {
    return Error::System(win_error::kNotEnoughMemory, "Get: out of memory");
  } catch (const std::exception& e) {
    return Error::Text(std::string("Get: ") + e.what());
  }
}

}  // namespace brivel::platform
