// The socket side of the Windows tests' HTTP servers: a TCP listener on
// 127.0.0.1 at a port the system picks, Winsock started for its life.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace brivel::win32_test {

class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;

  // The next connection, its peer's address in `peer`. INVALID_SOCKET once
  // the listener is closed, or when `wait` is given and passes first.
  SOCKET Accept(std::string* peer, std::optional<std::chrono::milliseconds> wait = std::nullopt);
  // Stops listening; an Accept blocked in another thread returns.
  void Close();

 private:
  bool started_ = false;
  std::atomic<SOCKET> socket_{INVALID_SOCKET};
  int port_ = 0;
};

// A request up to the blank line that ends its head, or what came before
// the peer stopped sending.
std::string ReadRequestHead(SOCKET s);

}  // namespace brivel::win32_test
