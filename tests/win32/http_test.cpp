// HTTP through the shared curl client on Windows sockets: the chosen local
// address, the status line, the time limit.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/http.h"
#include "platform/win_errors.h"
#include "tests/win32/loopback_listener.h"
#include "utils/http.h"

namespace brivel::platform {
namespace {

// A one-connection HTTP server on 127.0.0.1 that records the peer address
// and answers with `reply` (nothing at all when it is empty, until stopped).
class LoopbackServer {
 public:
  // The thread starts in the body, not in the initializer list, because stop_, peer_ and request_
  // are declared after thread_ and would not be constructed yet when Serve uses them.
  explicit LoopbackServer(std::string reply) : reply_(std::move(reply)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    // Close makes a blocked Accept return, and the join comes last so that Serve is done with the
    // members before they are destroyed. If a silent exchange is still open, the join waits until
    // the client closes its end.
    stop_ = true;
    listener_.Close();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return listener_.Url(path); }
  std::string peer() const { return peer_; }
  std::string request() const { return request_; }

 private:
  void Serve() {
    // peer_ and request_ are filled before any of the reply goes out, so a test can read them once
    // its client has the reply.
    SOCKET s = listener_.Accept(&peer_);
    if (s == INVALID_SOCKET) return;
    request_ = win32_test::ReadRequestHead(s);
    if (!reply_.empty()) {
      send(s, reply_.data(), static_cast<int>(reply_.size()), 0);
    } else {
      // Silent until the client gives up or the test ends.
      char buf[4096];
      while (!stop_ && recv(s, buf, sizeof(buf), 0) > 0) {
      }
    }
    shutdown(s, SD_BOTH);
    closesocket(s);
  }

  std::string reply_;
  win32_test::LoopbackListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string peer_, request_;
};

TEST(Http, GetFromAChosenLoopbackAddress) {
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\ninstance-01");
  auto r = HttpGet(server.Url("/latest/meta-data/instance-id"), "127.0.0.2", std::chrono::seconds(10), 1024);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().status, 200);
  EXPECT_EQ(r.value().body, "instance-01");
  EXPECT_EQ(server.peer(), "127.0.0.2");
  EXPECT_EQ(server.request().rfind("GET /latest/meta-data/instance-id HTTP/1.1\r\n", 0), 0u) << server.request();
}

TEST(Http, OtherStatusesAreResponses) {
  LoopbackServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  auto r = HttpGet(server.Url("/latest/x"), "", std::nullopt, 1024);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().status, 404);
  EXPECT_EQ(r.value().status_text, "404 Not Found");
  EXPECT_EQ(r.value().body, "abc");
}

TEST(Http, UtilsGetFromLoopbackAndTheStatusLineError) {
  {
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    auto body = utils::HTTPGet(server.Url("/latest/meta-data/local-ipv4"), "127.0.0.3");
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_EQ(body.value(), "ok");
    EXPECT_EQ(server.peer(), "127.0.0.3");
  }
  LoopbackServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  // HttpGet hands a 404 back as a response; HTTPGet makes it an error whose text is the status, a
  // blank and the body.
  auto body = utils::HTTPGet(server.Url("/latest/user-data"), "");
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().message(), "404 Not Found abc");
}

// The caps of the transport hold in the statically linked libcurl too.
TEST(Http, OverCapBodiesAndForeignRedirectsFailTheRequest) {
  struct Case {
    const char* reply;
    const char* text;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n0123456789a", "response too large"},
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.3:1/stolen\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "redirect to another server refused"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.reply);
    // The cap is 10 bytes and the first body has 11. The second body is empty, so only its
    // Location can fail the request, and the expected text tells a refusal from a failed
    // connection to 127.0.0.3.
    auto r = HttpGet(server.Url("/latest/x"), "", std::chrono::seconds(10), 10);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().message();
  }
}

TEST(Http, TimeLimitEndsASilentExchange) {
  // An empty reply keeps Serve reading in silence, so the one-second limit has to end the request;
  // the client's hanging up then ends Serve's loop.
  LoopbackServer server("");
  auto r = HttpGet(server.Url("/latest/slow"), "127.0.0.1", std::chrono::seconds(1), 1024);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().system_code(), win_error::kInternetTimeout) << r.error().message();
}

TEST(Http, NothingListening) {
  // A port that was free a moment ago.
  std::string url = win32_test::LoopbackListener().Url("/");
  // The temporary listener is destroyed at the end of its statement, which closes the port before
  // this request.
  auto r = HttpGet(url, "", std::chrono::seconds(5), 1024);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().system_code(), win_error::kInternetCannotConnect) << r.error().message();
}

}  // namespace
}  // namespace brivel::platform
