#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvane::agent {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string body;
  std::string peerAddress;
  bool peerIsLoopback = false;
};

struct HttpReply {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
};

// Runs on a thread of its own per request, so a slow check never holds up other requests.
using RequestHandler = std::function<HttpReply(const HttpRequest&)>;

struct ServerLimits {
  size_t maxBodyBytes = size_t(32) << 20;
  std::chrono::seconds idleTimeout{120};  // a keep-alive connection with no request is closed
  int maxConcurrentRequests = 256;        // beyond this, 503 at once
};

// HTTP/1.1 with keep-alive over Boost.Beast.
class HttpServer {
 public:
  explicit HttpServer(RequestHandler handler, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; throws std::runtime_error naming the address when that fails.
  void listen(const std::string& address, uint16_t port);
  uint16_t port() const;
  // Serves on `threads` I/O threads until stop().
  void run(int threads);
  void stop();

  struct Impl;  // defined in the .cpp; connections share it

 private:
  std::shared_ptr<Impl> m;
};

bool isLoopbackAddress(const std::string& address);

}  // namespace orvane::agent
