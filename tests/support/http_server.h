// A small HTTP/1.1 server on a loopback address for tests: scripted answers
// per request target, answers held until the test releases them, a filter on
// the peer address, and a record of every request with its peer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brivel::testing {

struct HttpAnswer {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra header lines
  bool gzip = false;  // body sent gzip-encoded, with Content-Encoding: gzip
  bool hold = false;  // sent only once Release() is called (or the server stops)
  // With `hold`: this many bytes of the whole answer (head and body) go out
  // at once, the rest only on Release(): a server that stalls mid-answer.
  size_t sent_before_hold = 0;
  // Sent with Transfer-Encoding: chunked. With `endless`, `body` is one
  // chunk sent again and again, `pace` apart, until the client hangs up or
  // the server stops: an answer that never ends (a trickle with a small body
  // and a pace).
  bool chunked = false;
  bool endless = false;
  std::chrono::milliseconds pace{0};
  // Run when the request has arrived, before anything is sent: something
  // the test does at a known point of the client's run.
  std::function<void()> on_request;

  static HttpAnswer Ok(std::string body) { return Status(200, "OK", std::move(body)); }
  static HttpAnswer Status(int status, std::string reason, std::string body) {
    HttpAnswer a;
    a.status = status;
    a.reason = std::move(reason);
    a.body = std::move(body);
    return a;
  }
  HttpAnswer& Gzipped() { gzip = true; return *this; }
  HttpAnswer& Held() { hold = true; return *this; }
  HttpAnswer& OnRequest(std::function<void()> f) { on_request = std::move(f); return *this; }
  HttpAnswer& Chunked() { chunked = true; return *this; }
  HttpAnswer& Endless(std::chrono::milliseconds every = std::chrono::milliseconds(0)) {
    chunked = endless = true;
    pace = every;
    return *this;
  }
  // `body` is already encoded (e.g. GzipOfZeros): sent as it is, with this
  // Content-Encoding.
  HttpAnswer& EncodedAs(const std::string& encoding) {
    headers.emplace_back("Content-Encoding", encoding);
    return *this;
  }
  HttpAnswer& StalledAfter(size_t bytes) {
    hold = true;
    sent_before_hold = bytes;
    return *this;
  }
};

struct HttpRequestRecord {
  std::string method;
  std::string target;  // path and query as sent
  std::string peer;    // the client's address
  std::map<std::string, std::string> headers;  // names in lower case
};

class HttpServer {
 public:
  // Listens on `address`, an ephemeral port. Throws when it cannot listen.
  explicit HttpServer(std::string address = "127.0.0.2");
  // Stops: held answers go out, connections end, threads are joined.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  const std::string& address() const { return address_; }
  int port() const { return port_; }
  // "http://address:port" + target.
  std::string Url(const std::string& target) const;

  // The answer for `target`; unknown targets get 404 with body "no route".
  void Answer(const std::string& target, HttpAnswer answer);
  void Redirect(const std::string& target, const std::string& location, int status = 302);
  // Only `peer` is served; connections from other addresses are closed at
  // once without an answer, like a service reachable from one interface.
  void ServeOnly(const std::string& peer);
  // Lets every held answer, present and future, go out.
  void Release();

  // Waits (at most 10 s) until `count` requests have arrived; false if not.
  bool WaitForRequests(size_t count);
  std::vector<HttpRequestRecord> Requests() const;
  std::vector<std::string> RefusedPeers() const;

 private:
  void AcceptLoop();
  void Serve(int fd, std::string peer);
  void Stream(int fd, const HttpAnswer& answer);
  HttpAnswer Lookup(const std::string& target) const;

  std::string address_;
  int port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, HttpAnswer> answers_;
  std::string only_peer_;
  bool released_ = false;
  std::vector<HttpRequestRecord> requests_;
  std::vector<std::string> refused_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// `data` as a gzip member (stored deflate blocks), for scripted answers.
std::string GzipStored(const std::string& data);

// A small gzip member that inflates to at least `size` zero bytes (a few
// more, never fewer): about 1/160 of that on the wire.
std::string GzipOfZeros(size_t size);

}  // namespace brivel::testing
