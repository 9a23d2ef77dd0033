/*
 * Runs the HTTP client against servers on loopback addresses and checks what it returns, what it
 * sends and when it gives up. A test first registers answers or redirects by target, then makes
 * the request, then reads back what the server recorded. Most requests go through HTTPGet, which
 * applies a time limit and a body cap and turns every status but 200 into an error; two tests call
 * platform::HttpGet directly to see the raw status or to run without a limit. Time limits and
 * local addresses come from the active test machine, so a test that changes those settings
 * activates it again before its first request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/http.h"
#include "platform/win_errors.h"
#include "tests/support/http_server.h"
#include "tests/support/test_machine.h"
#include "utils/http.h"

namespace brivel::utils {
namespace {

using testing::HttpAnswer;
using testing::GzipOfZeros;
using testing::HttpServer;
using testing::TestMachine;

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.Activate(); }

  TestMachine machine_;
  HttpServer server_;  // on 127.0.0.2
};

// The server turns away the first address and accepts the second, so the outcome shows which one
// each connection really came from.
TEST_F(HttpTest, RequestLeavesFromTheSecondOfTwoLocalAddresses) {
  machine_.settings()["localIps"] = {"127.0.0.3", "127.0.0.2"};
  machine_.Activate();
  server_.Answer("/latest/meta-data/instance-id", HttpAnswer::Ok("i-123"));
  server_.ServeOnly("127.0.0.2");

  auto ips = GetLocalIps();
  ASSERT_TRUE(ips.ok()) << ips.error().message();
  ASSERT_EQ(ips.value(), (std::vector<std::string>{"127.0.0.3", "127.0.0.2"}));

  auto from_first = HTTPGet(server_.Url("/latest/meta-data/instance-id"), ips.value()[0]);
  EXPECT_FALSE(from_first.ok());
  // The server saw the refused attempt with the address it was given. The client did not quietly
  // fall back to the other one.
  EXPECT_EQ(server_.RefusedPeers(), std::vector<std::string>{"127.0.0.3"});

  auto from_second = HTTPGet(server_.Url("/latest/meta-data/instance-id"), ips.value()[1]);
  ASSERT_TRUE(from_second.ok()) << from_second.error().message();
  EXPECT_EQ(from_second.value(), "i-123");
  auto requests = server_.Requests();
  // Refused connections are not listed among the requests, so only the second call is here.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].peer, "127.0.0.2");
  EXPECT_EQ(requests[0].method, "GET");
}

// An error text is the status code, the reason and the body, joined by spaces. With an empty body
// the last space remains, as in the row for 500. Status 201 fails too, although HTTP counts it as
// a success.
TEST_F(HttpTest, OnlyStatus200GivesTheBody) {
  struct Case {
    int status;
    const char* reason;
    const char* body;
    bool ok;
    const char* text;  // the body, or the error text
  } cases[] = {
      {200, "OK", "hello", true, "hello"},
      {200, "OK", "", true, ""},
      {404, "Not Found", "abc", false, "404 Not Found abc"},
      {500, "Internal Server Error", "", false, "500 Internal Server Error "},
      {201, "Created", "x", false, "201 Created x"},
  };
  for (const auto& c : cases) {
    // Status and body are both part of the target, which gives the two rows with status 200
    // separate answers.
    std::string target = "/status/" + std::to_string(c.status) + "/" + c.body;
    server_.Answer(target, HttpAnswer::Status(c.status, c.reason, c.body));
    auto r = HTTPGet(server_.Url(target), "127.0.0.2");
    ASSERT_EQ(r.ok(), c.ok) << target;
    if (c.ok) {
      EXPECT_EQ(r.value(), c.text);
    } else {
      EXPECT_EQ(r.error().message(), c.text);
      // A status is an answer from the server and not a failed system call, so it carries no
      // Windows number.
      EXPECT_EQ(r.error().system_code(), 0u);
    }
  }
}

TEST_F(HttpTest, StatusLineIsTheLastResponsesOfARedirectChain) {
  server_.Redirect("/old", "/gone");
  server_.Answer("/gone", HttpAnswer::Status(410, "Gone For Good", "bye"));
  // At this level status 410 is still a successful result; only HTTPGet makes an error of it. The
  // unusual reason phrase shows that the text is taken from the response and not from a table of
  // standard phrases.
  auto r = platform::HttpGet(server_.Url("/old"), "", std::nullopt, kMaxValueBytes);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value().status, 410);
  EXPECT_EQ(r.value().status_text, "410 Gone For Good");
  EXPECT_EQ(r.value().body, "bye");
}

TEST_F(HttpTest, FollowsAtMostTenRedirects) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  for (int n = 1; n <= 11; ++n) server_.Redirect("/hop/" + std::to_string(n), "/hop/" + std::to_string(n - 1));
  server_.Answer("/hop/0", HttpAnswer::Ok("arrived"));

  // From /hop/10 it takes exactly ten redirects to reach /hop/0. /hop/11 needs one more and must
  // fail.
  auto ten = HTTPGet(server_.Url("/hop/10"), "127.0.0.2");
  ASSERT_TRUE(ten.ok()) << ten.error().message();
  EXPECT_EQ(ten.value(), "arrived");
  // The chosen local address holds for every hop, not just for the first request.
  for (const auto& req : server_.Requests()) EXPECT_EQ(req.peer, "127.0.0.2") << req.target;

  auto eleven = HTTPGet(server_.Url("/hop/11"), "127.0.0.2");
  ASSERT_FALSE(eleven.ok());
  EXPECT_NE(eleven.error().message().find("redirect"), std::string::npos) << eleven.error().message();
}

// The cap counts decoded bytes, whatever the framing; the request fails and
// stops reading at once, so a bomb costs the cap, not its inflated size.
TEST_F(HttpTest, BodiesOverTheirCapFailTheRequest) {
  const size_t cap = kMaxValueBytes;
  // Each limit is tried at its exact size and one byte above. The gzip bomb is small on the wire
  // but decodes to 256 << 20 = 268,435,456 bytes. The row for status 500 shows that the body of an
  // error is capped as well, before it could become part of the error text.
  struct Case {
    const char* what;
    HttpAnswer answer;
    size_t max_body;
    bool ok;
  } cases[] = {
      {"plain, at the cap", HttpAnswer::Ok(std::string(cap, 'a')), cap, true},
      {"plain, one over", HttpAnswer::Ok(std::string(cap + 1, 'a')), cap, false},
      {"an error status's body, one over", HttpAnswer::Status(500, "Oops", std::string(cap + 1, 'e')), cap, false},
      {"gzip, at the cap once decoded", HttpAnswer::Ok(std::string(cap, 'z')).Gzipped(), cap, true},
      {"gzip bomb of 256 MiB", HttpAnswer::Ok(GzipOfZeros(size_t{256} << 20)).EncodedAs("gzip"), cap, false},
      {"chunked, one over", HttpAnswer::Ok(std::string(cap + 1, 'c')).Chunked(), cap, false},
      {"endless chunks", HttpAnswer::Ok(std::string(4096, 'x')).Endless(), cap, false},
      {"user data, at its cap", HttpAnswer::Ok(std::string(kMaxUserDataBytes, 'u')), kMaxUserDataBytes, true},
      {"user data, one over", HttpAnswer::Ok(std::string(kMaxUserDataBytes + 1, 'u')), kMaxUserDataBytes, false},
  };
  // Headers beyond any a metadata service sends: the same error.
  HttpAnswer headers = HttpAnswer::Ok("small");
  // 80 headers of 1000 bytes each make more than 80,000 bytes around a body of only five.
  for (int i = 0; i < 80; ++i) headers.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
  int n = 0;
  for (auto& c : cases) {
    const std::string target = "/cap/" + std::to_string(n++);
    server_.Answer(target, c.answer);
    auto start = std::chrono::steady_clock::now();
    auto r = HTTPGet(server_.Url(target), "127.0.0.2", c.max_body);
    // Endless chunks would never finish by themselves, so the short time shows that reading stops
    // at the cap.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
    ASSERT_EQ(r.ok(), c.ok) << c.what << ": " << (r.ok() ? "" : r.error().message());
    if (c.ok) {
      // Each row that succeeds fills its cap exactly, so the cap is also the expected size.
      EXPECT_EQ(r.value().size(), c.max_body) << c.what;
    } else {
      EXPECT_EQ(r.error().message(), "Get \"" + server_.Url(target) + "\": response too large") << c.what;
    }
  }
  server_.Answer("/cap/headers", headers);
  auto r = HTTPGet(server_.Url("/cap/headers"), "127.0.0.2");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("response too large"), std::string::npos) << r.error().message();
}

// A redirect may move within the service that was asked, never to another
// scheme, host or port; the other server is never contacted.
TEST_F(HttpTest, RedirectsStayOnTheService) {
  HttpServer other("127.0.0.3");
  other.Answer("/stolen", HttpAnswer::Ok("stolen"));
  server_.Answer("/here", HttpAnswer::Ok("here"));
  server_.Answer("/redirect/here", HttpAnswer::Ok("here"));  // "here" from /redirect/N
  const std::string self = server_.address() + ":" + std::to_string(server_.port());
  // A relative, a scheme-relative and an upper-case form all lead to the same service. In the
  // refused row with "@", the text before that sign is only user information; the host is the one
  // after it. A check that merely compared the start of the URL would let it through.
  struct Case {
    std::string location;
    bool ok;
  } cases[] = {
      {"/here", true},
      {"here", true},
      {"http://" + self + "/here", true},
      {"HTTP://" + self + "/here", true},
      {"//" + self + "/here", true},
      {"/hop/1", true},  // a chain on the service
      {other.Url("/stolen"), false},
      {"//" + other.address() + ":" + std::to_string(other.port()) + "/stolen", false},
      {"http://" + server_.address() + ":" + std::to_string(other.port()) + "/stolen", false},  // another port
      {"https://" + self + "/here", false},
      {"http://" + self + "@" + other.address() + ":" + std::to_string(other.port()) + "/stolen", false},
      {"/hop/foreign", false},  // a chain that leaves at its second hop
  };
  // The first chain stays on the service. The second starts there too, so it passes a check of the
  // first hop alone and is caught only if each hop is checked.
  server_.Redirect("/hop/1", "/here");
  server_.Redirect("/hop/foreign", "/hop/away");
  server_.Redirect("/hop/away", other.Url("/stolen"));
  int n = 0;
  for (const auto& c : cases) {
    const std::string target = "/redirect/" + std::to_string(n++);
    server_.Redirect(target, c.location);
    auto r = HTTPGet(server_.Url(target), "127.0.0.2");
    ASSERT_EQ(r.ok(), c.ok) << c.location << ": " << (r.ok() ? r.value() : r.error().message());
    if (c.ok) {
      EXPECT_EQ(r.value(), "here") << c.location;
    } else {
      EXPECT_EQ(r.error().system_code(), win_error::kHttpRedirectFailed) << r.error().message();
      // The message names the URL the caller asked for, not the one that was refused.
      EXPECT_EQ(r.error().message(), "Get \"" + server_.Url(target) + "\": redirect to another server refused");
    }
  }
  // No request arrived at all, so the refusals came before anything was sent to the other server.
  EXPECT_TRUE(other.Requests().empty());
}

// Gzip needs no request from the caller: the client offers it in its own header and returns the
// decoded text. The larger user data cap is passed for the 100,000-byte body.
TEST_F(HttpTest, OffersGzipAndDecodesIt) {
  const std::string text(100000, 'z');
  server_.Answer("/zipped", HttpAnswer::Ok(text).Gzipped());
  auto r = HTTPGet(server_.Url("/zipped"), "", kMaxUserDataBytes);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), text);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_NE(server_.Requests()[0].headers["accept-encoding"].find("gzip"), std::string::npos);
}

TEST_F(HttpTest, IgnoresProxiesFromTheEnvironment) {
  HttpServer proxy("127.0.0.4");
  // Programs differ in the spelling they read, so both are set, along with the one for all
  // protocols. A client that obeyed any of them would show up in the proxy's request list.
  setenv("http_proxy", proxy.Url("").c_str(), 1);
  setenv("HTTP_PROXY", proxy.Url("").c_str(), 1);
  setenv("ALL_PROXY", proxy.Url("").c_str(), 1);
  server_.Answer("/direct", HttpAnswer::Ok("direct"));
  auto r = HTTPGet(server_.Url("/direct"), "");
  // The variables are removed before the first assertion. A failing ASSERT leaves the test at once
  // and would pass them on to later tests in this process.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), "direct");
  EXPECT_TRUE(proxy.Requests().empty());
}

TEST_F(HttpTest, TransportFailuresCarryWindowsNumbers) {
  // The port number comes from a server that lives only inside the block below. Its destructor
  // closes the port, and the connection to it is then refused.
  int closed_port = 0;
  {
    // An address no other test listens on, so the freed port stays closed.
    HttpServer gone("127.0.0.9");
    closed_port = gone.port();
  }
  // One row for each stage that can fail: binding the local address, connecting, parsing the URL
  // (its bracket is never closed), and accepting the scheme.
  struct Case {
    std::string url;
    std::string local_ip;
    uint32_t code;
  } cases[] = {
      {server_.Url("/"), "192.0.2.1", win_error::kAddressNotAvailable},  // not an address of ours
      {"http://127.0.0.9:" + std::to_string(closed_port) + "/", "", win_error::kInternetCannotConnect},
      {"http://[::1/", "", win_error::kInternetInvalidUrl},
      {"file:///etc/passwd", "", win_error::kInternetUnrecognizedScheme},
  };
  for (const auto& c : cases) {
    auto r = HTTPGet(c.url, c.local_ip);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().system_code(), c.code) << c.url << ": " << r.error().message();
    // The message starts with the method and the URL as given; the wording after that is left
    // open.
    EXPECT_EQ(r.error().message().rfind("Get \"" + c.url + "\": ", 0), 0u) << r.error().message();
  }
}

// timeScale 0.2 turns the 5-second limit into one real second. A held answer
// outlasts it: HTTPGet gives up, while a request without a limit, which
// started earlier and is held just as long, still gets its answer once the
// server lets go.
TEST_F(HttpTest, LimitFollowsTheScaledClock) {
  machine_.settings()["timeScale"] = 0.2;
  machine_.Activate();
  server_.Answer("/slow", HttpAnswer::Ok("late").Held());

  // The result lives outside the thread, which writes it by reference. It is read only after
  // join(), so the two threads do not touch it at the same time.
  Result<platform::HttpResponse> blocking = Error::Text("not run");
  Discard(blocking);  // a placeholder the thread replaces
  std::thread t([&] { blocking = platform::HttpGet(server_.Url("/slow"), "127.0.0.2", std::nullopt, kMaxValueBytes); });
  // Waits until the unlimited request is at the server. Without this the limited one could come
  // first, and the test would not show that the other was held for longer.
  const bool arrived = server_.WaitForRequests(1);

  auto start = std::chrono::steady_clock::now();
  // If the first request never arrived, the second is not tried and the assertion below reports
  // the real cause.
  auto limited = arrived ? HTTPGet(server_.Url("/slow"), "127.0.0.2") : Error::Text("not run");
  auto took = std::chrono::steady_clock::now() - start;
  // The release must come before join(): the held request has no limit, so the thread would
  // otherwise wait forever. Every assertion comes after join(), because leaving the test with a
  // running std::thread would end the whole process.
  server_.Release();
  t.join();

  ASSERT_TRUE(arrived) << "the blocking request never reached the server";
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().system_code(), win_error::kInternetTimeout) << limited.error().message();
  EXPECT_NE(limited.error().message().find("timed out"), std::string::npos) << limited.error().message();
  // Unscaled, the limit would be five seconds.
  EXPECT_LT(took, std::chrono::seconds(4));
  ASSERT_TRUE(blocking.ok()) << blocking.error().message();
  EXPECT_EQ(blocking.value().body, "late");
}

// The limit holds whatever the server does with its answer: a trickle that
// never ends, a stall in the head or the body, an endless stream within the
// cap. timeScale 0.2 makes the 5-second limit one real second.
TEST_F(HttpTest, TimeLimitHoldsWhateverTheServerSends) {
  // A limit on idle time alone would start afresh with every byte, and the trickle below would run
  // on forever. These rows pass only if the limit covers the request as a whole.
  machine_.settings()["timeScale"] = 0.2;
  machine_.Activate();
  // Ten bytes end within the status line, so the third row stalls before the head is complete. The
  // fourth stalls with part of its 1000-byte body still to come.
  struct Case {
    const char* what;
    HttpAnswer answer;
  } cases[] = {
      {"a byte every 50 ms, forever", HttpAnswer::Ok("x").Endless(std::chrono::milliseconds(50))},
      {"a 1 KiB chunk every 10 ms, forever", HttpAnswer::Ok(std::string(1024, 'x')).Endless(std::chrono::milliseconds(10))},
      {"stalled in the head", HttpAnswer::Ok("body").StalledAfter(10)},
      {"stalled in the body", HttpAnswer::Ok(std::string(1000, 'b')).StalledAfter(500)},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string target = "/slow/" + std::to_string(n++);
    server_.Answer(target, c.answer);
    auto start = std::chrono::steady_clock::now();
    // A cap of 1 << 30 bytes keeps the size check out of the way: 1 KiB every 10 ms is about 100
    // KiB in the one second allowed, so only the time limit can end the request.
    auto r = HTTPGet(server_.Url(target), "127.0.0.2", size_t{1} << 30);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().system_code(), win_error::kInternetTimeout) << c.what << ": " << r.error().message();
    // Three seconds leave room for a slow machine but stay below the unscaled five.
    EXPECT_LT(took, std::chrono::seconds(3)) << c.what;
  }
}

}  // namespace
}  // namespace brivel::utils
