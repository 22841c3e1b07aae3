#pragma once

#include <QString>

#include "support/loopback_listener.h"

#include <httplib.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;

  std::string header(const std::string& name) const;
};

// An HTTP server on an ephemeral loopback port, scripted per method and path, that
// records every request. Unscripted requests get 404. Handlers run on server threads.
class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return m_listener->port(); }
  QString baseUrl() const;

  void on(const std::string& method, const std::string& path, Handler handler);
  // Answers every request that has no handler of its own.
  void onAny(Handler handler);
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::string contentType = "application/json");
  // Answers 200 with `body` announced in full but cut off after `sentBytes`.
  void replyCutOff(const std::string& method, const std::string& path, std::string body, size_t sentBytes);
  // Accepts the request and never answers (until the server is destroyed).
  void hang(const std::string& method, const std::string& path);
  // Answers 200 with `body` announced in full, sends `sentBytes` of it, then sends nothing more.
  void replyThenStall(const std::string& method, const std::string& path, std::string body, size_t sentBytes);

  std::vector<RecordedRequest> requests() const;
  RecordedRequest lastRequest() const;

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  httplib::Server m_server;
  mutable std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, Handler> m_handlers;
  Handler m_fallback;
  std::vector<RecordedRequest> m_requests;
  std::promise<void> m_release;  // set on destruction: ends hanging handlers
  std::shared_future<void> m_released = m_release.get_future().share();
  // Last: the server stops before anything its handlers use is destroyed.
  std::optional<LoopbackListener> m_listener;
};

}  // namespace orvane::test
