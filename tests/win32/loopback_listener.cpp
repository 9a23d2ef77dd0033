/*
 * Opens a TCP listener on a loopback port, hands out its connections and reads HTTP request heads
 * from them. The constructor leaves either a listening socket and its port, or a recorded test
 * failure and INVALID_SOCKET, on which Accept returns at once. The socket handle is atomic because
 * Close may run in one thread while another waits in Accept. Accepted sockets belong to the
 * caller, who must close them.
 */
#include "tests/win32/loopback_listener.h"

#include <gtest/gtest.h>
#include <ws2tcpip.h>

namespace brivel::win32_test {

LoopbackListener::LoopbackListener() {
  WSADATA wsa;
  started_ = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof(addr);
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(s, 8) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE_AT(__FILE__, __LINE__) << "no loopback listener: " << WSAGetLastError();
    if (s != INVALID_SOCKET) closesocket(s);
    return;
  }
  port_ = ntohs(addr.sin_port);
  socket_ = s;
}

LoopbackListener::~LoopbackListener() {
  Close();
  if (started_) WSACleanup();
}

std::string LoopbackListener::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

SOCKET LoopbackListener::Accept(std::string* peer, std::optional<std::chrono::milliseconds> wait) {
  const SOCKET listener = socket_.load();
  if (listener == INVALID_SOCKET) return INVALID_SOCKET;
  if (wait) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*wait).count();
    // timeval wants whole seconds and the remaining microseconds: 1500 ms is 1500000 us, which
    // gives 1 and 500000.
    timeval limit{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    if (select(0, &ready, nullptr, nullptr, &limit) <= 0) return INVALID_SOCKET;
  }
  sockaddr_in from{};
  int len = sizeof(from);
  SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&from), &len);
  if (s == INVALID_SOCKET) return s;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
  if (peer != nullptr) *peer = text;
  return s;
}

void LoopbackListener::Close() {
  // The exchange lets a single caller take the handle, so an explicit Close followed by the
  // destructor's closes the socket once.
  SOCKET s = socket_.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) closesocket(s);
}

std::string ReadRequestHead(SOCKET s) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    int n = recv(s, buf, sizeof(buf), 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  return request;
}

}  // namespace brivel::win32_test
