#include "clients/http_connection_pool.h"

#include "common/errors.h"
#include "support/await.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <functional>

namespace orvane {
namespace {

using test::await;

// A loopback server on this thread's event loop that hands each complete request to a script:
// the socket, the connection's index, the request's index on that connection.
class ScriptedServer {
 public:
  using Script = std::function<void(QTcpSocket&, int connection, int request)>;

  explicit ScriptedServer(Script script) : m_script(std::move(script)) {
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        const int index = m_connections++;
        ++m_open;
        m_peak = std::max(m_peak, m_open);
        auto buffer = std::make_shared<QByteArray>();
        auto served = std::make_shared<int>(0);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index, buffer, served] {
          *buffer += socket->readAll();
          for (;;) {
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            qsizetype length = 0;
            for (const QByteArray& line : buffer->left(end).split('\n'))
              if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
            if (buffer->size() < end + 4 + length) return;
            buffer->remove(0, end + 4 + length);
            m_script(*socket, index, (*served)++);
          }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
          --m_open;
          socket->deleteLater();
        });
      }
    });
  }

  QUrl url(const char* path = "/x") const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QLatin1String(path)));
  }
  int connections() const { return m_connections; }
  int peak() const { return m_peak; }

 private:
  QTcpServer m_server;
  Script m_script;
  int m_connections = 0;
  int m_open = 0;
  int m_peak = 0;
};

QByteArray ok(const QByteArray& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QCoro::Task<HttpResponse> get(HttpConnectionPool& pool, QUrl url, std::optional<Millis> timeout = std::nullopt) {
  return pool.send(url, "GET", {}, {}, systemClock(), timeout);
}

void letEventsRun(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(HttpConnectionPool, SequentialRequestsShareOneConnection) {
  ScriptedServer server([](QTcpSocket& s, int, int request) { s.write(ok("r" + QByteArray::number(request))); });
  HttpConnectionPool pool;
  for (int i = 0; i < 5; ++i) {
    const HttpResponse response = await(get(pool, server.url()));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "r" + QByteArray::number(i));
  }
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(pool.openConnections(), 1);
}

// Responses framed every way HTTP/1.1 allows, each written in small pieces.
TEST(HttpConnectionPool, ReadsEveryFraming) {
  const struct {
    const char* name;
    QByteArray wire;
    int status;
    QByteArray body;
    bool reusable;
  } cases[] = {
      {"length", ok("hello"), 200, "hello", true},
      {"chunked with extension and trailer",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nT: 1\r\n\r\n", 201,
       "hello world", true},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nrest of the stream", 200, "rest of the stream", false},
      {"Connection: close", "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno", 404, "no", false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nold", 200, "old", false},
      {"interim 100 first", "HTTP/1.1 100 Continue\r\n\r\n" + ok("after"), 200, "after", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray wire = c.wire;
    const bool closes = !c.reusable;
    ScriptedServer server([wire, closes](QTcpSocket& s, int, int) {
      for (qsizetype i = 0; i < wire.size(); i += 7) {
        s.write(wire.mid(i, 7));
        s.flush();
      }
      if (closes) s.disconnectFromHost();
    });
    HttpConnectionPool pool;
    for (int round = 0; round < 2; ++round) {
      const HttpResponse response = await(get(pool, server.url()));
      EXPECT_EQ(response.status, c.status);
      EXPECT_EQ(response.body, c.body);
    }
    EXPECT_EQ(server.connections(), c.reusable ? 1 : 2);
  }
}

// Ten requests at once to one host: six connections at most, every request answered, and of
// the burst's connections only the last to finish stays open.
TEST(HttpConnectionPool, ABurstUsesAtMostSixConnectionsAndKeepsOne) {
  ScriptedServer server([](QTcpSocket& s, int, int) { s.write(ok("b")); });
  HttpConnectionPool pool;
  std::vector<QCoro::Task<HttpResponse>> tasks;
  for (int i = 0; i < 10; ++i) tasks.push_back(get(pool, server.url()));
  for (auto& task : tasks) EXPECT_EQ(await(std::move(task)).body, "b");
  EXPECT_LE(server.peak(), HttpConnectionPool::kMaxConnectionsPerHost);
  EXPECT_GE(server.peak(), 2);
  EXPECT_EQ(pool.openConnections(), 1);
}

// A kept-alive connection the server drops: noticed while idle, or closed on the next request
// before any answer (the server was closing it). Either way the request succeeds on a new one.
TEST(HttpConnectionPool, AClosedKeptAliveConnectionIsReplaced) {
  for (bool whileIdle : {true, false}) {
    SCOPED_TRACE(whileIdle ? "closed while idle" : "closed under the next request");
    ScriptedServer server([whileIdle](QTcpSocket& s, int connection, int request) {
      if (connection == 0 && request == 1) return s.disconnectFromHost();
      s.write(ok("c" + QByteArray::number(connection)));
      if (whileIdle && connection == 0) s.disconnectFromHost();
    });
    HttpConnectionPool pool;
    EXPECT_EQ(await(get(pool, server.url())).body, "c0");
    if (whileIdle) letEventsRun(100);
    EXPECT_EQ(await(get(pool, server.url())).body, "c1");
    EXPECT_EQ(server.connections(), 2);
  }
}

TEST(HttpConnectionPool, FailuresAreClearAndLeaveNoConnection) {
  ScriptedServer silent([](QTcpSocket&, int, int) {});
  ScriptedServer garbage([](QTcpSocket& s, int, int) { s.write("SSH-2.0-OpenSSH\r\n\r\n"); });
  ScriptedServer cut([](QTcpSocket& s, int, int) {
    s.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    s.disconnectFromHost();
  });
  HttpConnectionPool pool;
  EXPECT_THROW(await(get(pool, silent.url(), Millis(200))), TimeoutError);
  try {
    await(get(pool, garbage.url()));
    ADD_FAILURE() << "garbage accepted";
  } catch (const NetworkError& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Bad HTTP response: status line"))) << e.message().toStdString();
  }
  try {
    await(get(pool, cut.url()));
    ADD_FAILURE() << "a cut body accepted";
  } catch (const NetworkError& e) {
    EXPECT_FALSE(e.closedBeforeResponse());
  }
  EXPECT_EQ(pool.openConnections(), 0);
}

// Qt reports a socket that cannot be made (no descriptor left, as with no route) from inside
// connectToHost. Every such request fails at once, none holds one of the host's six places,
// and the pool serves the host again once descriptors are back.
TEST(HttpConnectionPool, AConnectionFailingAtOnceFailsItsRequestAndFreesItsPlace) {
  ScriptedServer server([](QTcpSocket& s, int, int) { s.write(ok("back")); });
  HttpConnectionPool pool;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit none = saved;
  none.rlim_cur = rlim_t(lowestFree);  // the next socket() gets EMFILE
  std::vector<QCoro::Task<HttpResponse>> tasks;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  for (int i = 0; i < HttpConnectionPool::kMaxConnectionsPerHost + 2; ++i) tasks.push_back(get(pool, server.url(), Millis(5000)));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  QElapsedTimer elapsed;
  elapsed.start();
  for (auto& task : tasks) {
    try {
      await(std::move(task));
      ADD_FAILURE() << "a request without a socket succeeded";
    } catch (const TimeoutError&) {
      ADD_FAILURE() << "the failure was never reported";
    } catch (const NetworkError& e) {
      EXPECT_FALSE(e.message().isEmpty());
    }
  }
  EXPECT_LT(elapsed.elapsed(), 2000);
  EXPECT_EQ(pool.openConnections(), 0);
  EXPECT_EQ(server.connections(), 0);
  for (int i = 0; i < HttpConnectionPool::kMaxConnectionsPerHost + 1; ++i)
    EXPECT_EQ(await(get(pool, server.url(), Millis(5000))).body, "back");
}

}  // namespace
}  // namespace orvane
