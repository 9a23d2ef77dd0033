// The test server uses BSD sockets directly: it is a fixture of the posix
// build's tests, not part of the agent.
#include "tests/support/http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace brivel::testing {
namespace {

using namespace std::chrono_literals;

// Checked before each read, so a head can exceed it by less than one 4096-byte buffer.
constexpr size_t kMaxHead = 64 * 1024;
constexpr auto kMaxHold = 30s;  // a held answer goes out by then at the latest

const std::array<uint32_t, 256>& CrcTable() {
  // A function-local static is initialised once even when several threads get here first.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// Starts from all ones and inverts at the end, as gzip's trailer expects; empty data gives 0.
uint32_t Crc32(const std::string& data) {
  const auto& table = CrcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads the request head; empty when the client sent none.
std::string ReadHead(int fd) {
  std::string head;
  char buf[4096];
  // Stops at the blank line, the size limit, a closed connection or the receive time-out, so the
  // result may be a partial head. Body bytes that arrive along with it are kept but not
  // interpreted.
  while (head.size() < kMaxHead && head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  return head;
}

HttpRequestRecord Parse(const std::string& head, std::string peer) {
  HttpRequestRecord r;
  r.peer = std::move(peer);
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  size_t a = line.find(' ');
  // Passing npos on makes this find return npos as well. For "GET /a HTTP/1.1", a is 3 and b is 6,
  // so the target is the 2 characters from position 4.
  size_t b = line.find(' ', a == std::string::npos ? a : a + 1);
  if (a != std::string::npos) {
    r.method = line.substr(0, a);
    r.target = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  }
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    // Ends at the blank line (end equals pos) or at a line cut off before its CRLF, which is
    // dropped.
    if (end == std::string::npos || end == pos) break;
    std::string h = head.substr(pos, end - pos);
    size_t colon = h.find(':');
    // A header sent twice keeps its last value.
    if (colon != std::string::npos) r.headers[Lower(Trim(h.substr(0, colon)))] = Trim(h.substr(colon + 1));
    pos = end + 2;
  }
  return r;
}

std::string Chunk(const std::string& data) {
  char size[20];
  // The size is hexadecimal: 258 bytes are announced as "102". Sixteen digits, CRLF and the NUL
  // take 19 bytes, so the buffer suffices.
  std::snprintf(size, sizeof(size), "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// The whole answer; an endless one's head only, its chunks follow.
std::string Render(const HttpAnswer& a) {
  // Encoded first, because Content-Length has to count the bytes on the wire.
  std::string body = a.gzip ? GzipStored(a.body) : a.body;
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
  if (a.chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "Connection: close\r\n";
  if (a.gzip) out += "Content-Encoding: gzip\r\n";
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (a.endless) return out;
  if (!a.chunked) return out + body;
  // An empty body must add no chunk of its own, since a chunk of size 0 already ends the message.
  return out + (body.empty() ? "" : Chunk(body)) + "0\r\n\r\n";
}

// False when the client went away, e.g. after its time-out.
bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a vanished client into an error return; otherwise SIGPIPE could end the
    // test process. A send may take only part of the data, hence the loop.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Writes a deflate stream's bits, least significant first.
class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  // Huffman codes go most significant bit first.
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  // Fills up the last byte with zero bits. The buffer is moved out, so call this once, at the end.
  std::string Finish() {
    if (used_ > 0) out_.push_back(static_cast<char>(byte_));
    return std::move(out_);
  }

 private:
  void Bit(uint32_t b) {
    // The first bit goes to the lowest position: 1, 1, 0 gives 0b011.
    byte_ |= b << used_;
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(byte_));
      byte_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  uint32_t byte_ = 0;
  int used_ = 0;
};

}  // namespace

std::string GzipStored(const std::string& data) {
  // The length is explicit because the header contains NUL bytes.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  size_t pos = 0;
  // A do loop, so that empty data still gets its one final block. A stored block holds at most
  // 65535 bytes: 70000 bytes become blocks of 65535 and 4465.
  do {
    size_t len = std::min<size_t>(data.size() - pos, 0xFFFF);
    bool last = pos + len == data.size();
    out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
    out.push_back(static_cast<char>(len & 0xFF));
    out.push_back(static_cast<char>(len >> 8));
    // The format repeats the length as its one's complement.
    out.push_back(static_cast<char>(~len & 0xFF));
    out.push_back(static_cast<char>((~len >> 8) & 0xFF));
    out.append(data, pos, len);
    pos += len;
  } while (pos < data.size());
  PutLe32(out, Crc32(data));
  PutLe32(out, static_cast<uint32_t>(data.size()));
  return out;
}

std::string GzipOfZeros(size_t size) {
  // One fixed-Huffman block: a literal zero, then copies of 258 bytes at
  // distance 1 (13 bits each), then the end of the block.
  const size_t copies = size <= 1 ? 0 : (size - 1 + 257) / 258;
  // Rounded up to whole copies: size 1000 needs 4, giving 1033 zeros; sizes 0 and 1 give a single
  // zero.
  const size_t total = 1 + copies * 258;
  BitWriter w;
  w.Bits(1, 1);       // BFINAL
  w.Bits(1, 2);       // BTYPE 01: fixed codes
  w.Code(0x30, 8);    // literal 0
  for (size_t i = 0; i < copies; ++i) {
    w.Code(0xC5, 8);  // length code 285: 258 bytes
    w.Code(0, 5);     // distance code 0: 1 byte back
  }
  w.Code(0, 7);       // end of block
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += w.Finish();
  const auto& table = CrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  // The CRC step for a zero byte, so the data never has to be built in memory.
  for (size_t i = 0; i < total; ++i) crc = table[crc & 0xFF] ^ (crc >> 8);
  PutLe32(out, crc ^ 0xFFFFFFFFu);
  PutLe32(out, static_cast<uint32_t>(total));
  return out;
}

HttpServer::HttpServer(std::string address) : address_(std::move(address)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = 0;
  if (inet_pton(AF_INET, address_.c_str(), &sa.sin_addr) != 1 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(listen_fd_, 16) != 0) {
    // Saved first, as close may change errno.
    std::string why = std::strerror(errno);
    close(listen_fd_);
    throw std::runtime_error("cannot listen on " + address_ + ": " + why);
  }
  socklen_t len = sizeof(sa);
  // Port 0 let the kernel choose, so the real port is known only after bind.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  // Started last, since the loop uses the listening socket from its first pass.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
  {
    // Although the flag is atomic, it is set under the mutex so that a thread between checking its
    // condition and going to sleep cannot miss the notification.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  acceptor_.join();
  // The acceptor has ended, so no worker is added any more.
  for (auto& w : workers_) w.join();
  close(listen_fd_);
}

std::string HttpServer::Url(const std::string& target) const {
  return "http://" + address_ + ":" + std::to_string(port_) + target;
}

void HttpServer::Answer(const std::string& target, HttpAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[target] = std::move(answer);
}

void HttpServer::Redirect(const std::string& target, const std::string& location, int status) {
  HttpAnswer a;
  a.status = status;
  // Any status other than 301 gets the reason "Found".
  a.reason = status == 301 ? "Moved Permanently" : "Found";
  a.headers.emplace_back("Location", location);
  Answer(target, std::move(a));
}

void HttpServer::ServeOnly(const std::string& peer) {
  std::lock_guard<std::mutex> lock(mu_);
  only_peer_ = peer;
}

void HttpServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Never reset, so answers held later go out at once.
    released_ = true;
  }
  changed_.notify_all();
}

bool HttpServer::WaitForRequests(size_t count) {
  std::unique_lock<std::mutex> lock(mu_);
  // Requests for unknown targets count too; refused connections do not.
  return changed_.wait_for(lock, 10s, [&] { return requests_.size() >= count; });
}

std::vector<HttpRequestRecord> HttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<std::string> HttpServer::RefusedPeers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

// The caller must hold mu_. Targets match exactly, query included, and the copy stays usable after
// unlocking.
HttpAnswer HttpServer::Lookup(const std::string& target) const {
  auto it = answers_.find(target);
  if (it != answers_.end()) return it->second;
  HttpAnswer none;
  none.status = 404;
  none.reason = "Not Found";
  none.body = "no route";
  return none;
}

void HttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ when nobody connects.
    if (poll(&p, 1, 50) <= 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    // Guards the peer filter, the refused list and workers_.
    std::lock_guard<std::mutex> lock(mu_);
    if (!only_peer_.empty() && only_peer_ != text) {
      refused_.emplace_back(text);
      close(fd);
      continue;
    }
    workers_.emplace_back([this, fd, peer_text = std::string(text)] { Serve(fd, peer_text); });
  }
}

void HttpServer::Serve(int fd, std::string peer) {
  // Bounds each read to 5 seconds, so a silent client cannot block the destructor's join for good.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string head = ReadHead(fd);
  // A connection that sends nothing is neither recorded nor answered.
  if (!head.empty()) {
    HttpAnswer answer;
    std::string text;
    {
      std::unique_lock<std::mutex> lock(mu_);
      requests_.push_back(Parse(head, std::move(peer)));
      answer = Lookup(requests_.back().target);
      changed_.notify_all();
      // Runs with mu_ held: the callback must not call server methods that lock it, such as Answer
      // or Release, or it would deadlock. Threads in WaitForRequests cannot return before it is
      // done.
      if (answer.on_request) answer.on_request();
      text = Render(answer);
      if (answer.hold) {
        const size_t first = std::min(answer.sent_before_hold, text.size());
        if (first > 0) SendAll(fd, text.substr(0, first));
        text.erase(0, first);
        // Waiting gives up mu_, so other requests are served meanwhile. If Release came earlier,
        // this returns at once.
        changed_.wait_for(lock, kMaxHold, [&] { return released_ || stopping_.load(); });
      }
    }
    if (SendAll(fd, text) && answer.endless) Stream(fd, answer);
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

void HttpServer::Stream(int fd, const HttpAnswer& answer) {
  const std::string chunk = Chunk(answer.body);
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // Sending happens unlocked, because a slow client would otherwise block the whole server.
    lock.unlock();
    const bool sent = SendAll(fd, chunk);
    lock.lock();
    if (!sent) return;
    // Stopping the server cuts the pause short.
    if (answer.pace.count() > 0) changed_.wait_for(lock, answer.pace, [&] { return stopping_.load(); });
  }
}

}  // namespace brivel::testing
