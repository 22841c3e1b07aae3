#include "http_server.h"

#include "log.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orvane::agent {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

bool isLoopback(const net::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && net::ip::make_address_v4(net::ip::v4_mapped, v6).is_loopback();
}

const char* kServerName = "helvo-agent";

}  // namespace

bool isLoopbackAddress(const std::string& address) {
  boost::system::error_code ec;
  const auto parsed = net::ip::make_address(address, ec);
  return !ec && isLoopback(parsed);
}

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  RequestHandler handler;
  ServerLimits limits;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<int> activeRequests{0};

  void accept();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<HttpServer::Impl> server)
      : m_stream(std::move(socket)), m_server(std::move(server)) {
    boost::system::error_code ec;
    const auto peer = m_stream.socket().remote_endpoint(ec);
    if (!ec) {
      m_peerAddress = peer.address().to_string();
      m_peerIsLoopback = isLoopback(peer.address());
    }
  }

  void start() {
    net::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    m_parser.emplace();
    m_parser->body_limit(m_server->limits.maxBodyBytes);
    m_parser->header_limit(64 * 1024);
    m_stream.expires_after(m_server->limits.idleTimeout);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return close();
    if (ec == http::error::body_limit) {
      return reply(
          413, false,
          R"({"error":"request body exceeds )" + std::to_string(m_server->limits.maxBodyBytes) + R"( bytes"})");
    }
    // Parser errors get an answer; a connection that broke off or timed out is just closed.
    const bool malformed = ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
                           ec != http::error::partial_message;
    if (malformed) return reply(400, false, R"({"error":"malformed HTTP request: )" + ec.message() + R"("})");
    if (ec) return close();

    http::request<http::string_body> request = m_parser->release();
    m_keepAlive = request.keep_alive();
    m_version = request.version();
    m_head = request.method() == http::verb::head;
    m_stream.expires_never();

    if (m_server->activeRequests.fetch_add(1) >= m_server->limits.maxConcurrentRequests) {
      m_server->activeRequests.fetch_sub(1);
      return reply(503, false, R"({"error":"agent busy: too many requests in flight"})");
    }
    HttpRequest in{std::string(request.method_string()), std::string(request.target()), std::move(request.body()),
                   m_peerAddress, m_peerIsLoopback};
    try {
      serve(std::move(in));
    } catch (const std::system_error& e) {  // no thread could be started
      m_server->activeRequests.fetch_sub(1);
      logLine(std::string("cannot start a request thread: ") + e.what());
      reply(503, false, R"({"error":"agent busy: cannot start a thread"})");
    }
  }

  void serve(HttpRequest in) {
    std::thread([self = shared_from_this(), in = std::move(in)]() mutable {
      HttpReply out;
      try {
        out = self->m_server->handler(in);
      } catch (const std::exception& e) {
        out = HttpReply{500, "application/json", std::string(R"({"error":"internal error"})")};
        logLine(std::string("request failed: ") + e.what());
      }
      self->m_server->activeRequests.fetch_sub(1);
      net::post(self->m_stream.get_executor(), [self, out = std::move(out)]() mutable {
        self->reply(out.status, self->m_keepAlive, std::move(out.body), std::move(out.contentType));
      });
    }).detach();
  }

  void reply(unsigned status, bool keepAlive, std::string body, std::string contentType = "application/json") {
    auto response = std::make_shared<http::response<http::string_body>>(http::status(status), m_version);
    response->set(http::field::server, kServerName);
    response->set(http::field::content_type, contentType);
    response->keep_alive(keepAlive);
    // A HEAD answer announces the length of the body it leaves out.
    response->content_length(body.size());
    if (!m_head) response->body() = std::move(body);
    m_head = false;
    m_stream.expires_after(m_server->limits.idleTimeout);
    http::async_write(m_stream, *response,
                      [self = shared_from_this(), response, keepAlive](beast::error_code ec, size_t) {
                        if (ec || !keepAlive) return self->close();
                        self->read();
                      });
  }

  void close() {
    beast::error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    m_stream.socket().close(ec);
  }

  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;
  std::shared_ptr<HttpServer::Impl> m_server;
  std::string m_peerAddress;
  bool m_peerIsLoopback = false;
  bool m_keepAlive = true;
  bool m_head = false;
  unsigned m_version = 11;
};

}  // namespace

void HttpServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) std::make_shared<Session>(std::move(socket), self)->start();
    self->accept();
  });
}

HttpServer::HttpServer(RequestHandler handler, ServerLimits limits) : m(std::make_shared<Impl>()) {
  m->handler = std::move(handler);
  m->limits = limits;
}

HttpServer::~HttpServer() {
  stop();
}

void HttpServer::listen(const std::string& address, uint16_t port) {
  const std::string where = address + ":" + std::to_string(port);
  try {
    const tcp::endpoint endpoint(net::ip::make_address(address), port);
    m->acceptor.open(endpoint.protocol());
    m->acceptor.set_option(net::socket_base::reuse_address(true));
    m->acceptor.bind(endpoint);
    m->acceptor.listen(net::socket_base::max_listen_connections);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot listen on " + where + ": " + e.what());
  }
}

uint16_t HttpServer::port() const {
  boost::system::error_code ec;
  return m->acceptor.local_endpoint(ec).port();
}

void HttpServer::run(int threads) {
  m->accept();
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([this] { m->io.run(); });
  m->io.run();
  for (std::thread& t : pool) t.join();
}

void HttpServer::stop() {
  net::post(m->io, [impl = m] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
  });
  m->io.stop();
}

}  // namespace orvane::agent
