#include "support/fake_http_server.h"

#include <stdexcept>

namespace orvane::test {

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeHttpServer::FakeHttpServer() {
  auto route = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  m_server.Get(".*", route);
  m_server.Post(".*", route);
  m_server.Put(".*", route);
  m_server.Delete(".*", route);
  m_listener.emplace(m_server);
}

FakeHttpServer::~FakeHttpServer() { m_release.set_value(); }

QString FakeHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void FakeHttpServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(m_mutex);
  m_handlers[{method, path}] = std::move(handler);
}

void FakeHttpServer::onAny(Handler handler) {
  std::lock_guard lock(m_mutex);
  m_fallback = std::move(handler);
}

void FakeHttpServer::reply(const std::string& method, const std::string& path, int status, std::string body,
                           std::string contentType) {
  on(method, path, [status, body = std::move(body), contentType = std::move(contentType)](
                       const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, contentType.c_str());
  });
}

void FakeHttpServer::replyCutOff(const std::string& method, const std::string& path, std::string body,
                                 size_t sentBytes) {
  on(method, path, [body = std::move(body), sentBytes](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(body.size(), "application/octet-stream",
                             [body, sentBytes](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= sentBytes) return false;  // drops the connection
                               sink.write(body.data() + offset, sentBytes - offset);
                               return true;
                             });
  });
}

void FakeHttpServer::hang(const std::string& method, const std::string& path) {
  on(method, path, [released = m_released](const httplib::Request&, httplib::Response& res) {
    released.wait();
    res.status = 503;
  });
}

void FakeHttpServer::replyThenStall(const std::string& method, const std::string& path, std::string body,
                                    size_t sentBytes) {
  on(method, path, [body = std::move(body), sentBytes, released = m_released](const httplib::Request&,
                                                                             httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(body.size(), "application/octet-stream",
                             [body, sentBytes, released](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < sentBytes) {
                                 sink.write(body.data() + offset, sentBytes - offset);
                                 return true;
                               }
                               released.wait();
                               return false;
                             });
  });
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

RecordedRequest FakeHttpServer::lastRequest() const {
  std::lock_guard lock(m_mutex);
  if (m_requests.empty()) throw std::runtime_error("no request was recorded");
  return m_requests.back();
}

void FakeHttpServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back({request.method, request.path, request.body, {request.headers.begin(), request.headers.end()}});
    auto it = m_handlers.find({request.method, request.path});
    handler = it != m_handlers.end() ? it->second : m_fallback;
  }
  if (handler) {
    handler(request, response);
  } else {
    response.status = 404;
    response.set_content(R"({"detail":"no such route"})", "application/json");
  }
}

}  // namespace orvane::test
