#include "clients/a2a_client.h"
#include "common/errors.h"
#include "support/await.h"
#include "support/fake_http_server.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::await;
using test::FakeHttpServer;

QStringList keys(const Json& object) {
  QStringList out;
  for (const auto& [key, value] : object.items()) out << toQ(key);
  return out;
}

bool isUuid4(const Json& value) {
  static const QRegularExpression re(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  return value.is_string() && re.match(toQ(value.get<std::string>())).hasMatch();
}

TEST(A2aBody, KeyOrderIdsAndSkillFirst) {
  const Json body = buildMessageSendBody("host-check", Json{{"test_id", "health.1.1"}, {"node_id", "gpu-node-01"}});
  EXPECT_EQ(keys(body), (QStringList{"jsonrpc", "id", "method", "params"}));
  EXPECT_EQ(body["jsonrpc"], "2.0");
  EXPECT_EQ(body["method"], "message/send");
  const Json& message = body["params"]["message"];
  EXPECT_EQ(keys(message), (QStringList{"messageId", "role", "parts"}));
  EXPECT_TRUE(isUuid4(body["id"]));
  EXPECT_TRUE(isUuid4(message["messageId"]));
  EXPECT_NE(body["id"], message["messageId"]);
  EXPECT_NE(body["id"], buildMessageSendBody("host-check", Json::object())["id"]);
  EXPECT_EQ(toBytes(message["parts"]),
            QByteArray(R"([{"type":"data","data":{"skill":"host-check","test_id":"health.1.1","node_id":"gpu-node-01"}}])"));

  const Json replaced = buildMessageSendBody("a", Json{{"x", 1}, {"skill", "b"}});
  EXPECT_EQ(toBytes(replaced["params"]["message"]["parts"][0]["data"]), QByteArray(R"({"skill":"b","x":1})"));
}

class A2aClientTest : public ::testing::Test {
 protected:
  FakeHttpServer agent;
  A2aClient client;
  QString url = agent.baseUrl() + QStringLiteral("/");

  void answer(const std::string& body, int status = 200) { agent.reply("POST", "/", status, body); }
  QString failureOf(const std::string& body, int status = 200) {
    answer(body, status);
    try {
      await(client.sendMessage(url, Json::object(), "gpu-metrics"));
    } catch (const std::exception& e) {
      return errorText(e);
    }
    return QStringLiteral("<no error>");
  }
};

TEST_F(A2aClientTest, SendMessagePostsToTheBaseUrlAndReadsParts) {
  answer(R"({"jsonrpc":"2.0","id":"x","result":{"role":"agent","parts":[
      {"kind":"text","text":"ok"},{"kind":"data","data":{"status":"PASSED"}},{"kind":"data","data":{"n":2}}]}})");
  const A2aMessage reply =
      await(client.sendMessage(url, Json{{"test_id", "health.1.1"}, {"node_id", "gpu-node-01"}}, "host-check"));
  EXPECT_EQ(reply.firstText(), QStringLiteral("ok"));
  EXPECT_EQ(reply.firstData(), Json::parse(R"({"status":"PASSED"})"));

  const auto request = agent.lastRequest();
  EXPECT_EQ(request.path, "/");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_NE(request.header("Connection"), "close");
  const Json sent = Json::parse(request.body);
  EXPECT_EQ(sent["params"]["message"]["parts"][0]["data"]["skill"], "host-check");
}

TEST_F(A2aClientTest, PartParsing) {
  struct Case {
    const char* result;
    std::optional<const char*> text;
    std::optional<const char*> data;
  } cases[] = {
      {R"({})", std::nullopt, std::nullopt},
      {R"({"parts":[]})", std::nullopt, std::nullopt},
      {R"({"parts":[{"kind":"text","type":"data"}]})", "", std::nullopt},
      {R"({"parts":[{"type":"data","data":{"a":1}}]})", std::nullopt, R"({"a":1})"},
      {R"({"parts":[{"type":"text","text":"t"},{"kind":"file","text":"f"}]})", "t", std::nullopt},
  };
  for (const Case& c : cases) {
    answer(std::string(R"({"jsonrpc":"2.0","id":"x","result":)") + c.result + "}");
    const A2aMessage reply = await(client.sendMessage(url, Json::object(), "gpu-metrics"));
    EXPECT_EQ(reply.firstText().has_value(), c.text.has_value()) << c.result;
    if (c.text) {
      EXPECT_EQ(reply.firstText(), QLatin1String(*c.text)) << c.result;
    }
    EXPECT_EQ(reply.firstData().has_value(), c.data.has_value()) << c.result;
    if (c.data) {
      EXPECT_EQ(reply.firstData(), Json::parse(*c.data)) << c.result;
    }
  }
}

TEST_F(A2aClientTest, Failures) {
  EXPECT_EQ(failureOf("{}", 500), QStringLiteral("A2aException: message/send failed: 500"));
  EXPECT_EQ(failureOf(R"({"jsonrpc":"2.0","id":"x","error":{"code":-32000}})"),
            QStringLiteral("A2aException: Unknown A2A error"));
  EXPECT_EQ(failureOf(R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"Method not found"}})"),
            QStringLiteral("A2aException: Method not found"));
  EXPECT_EQ(failureOf(R"({"jsonrpc":"2.0","id":"x","error":{"message":null}})"),
            QStringLiteral("A2aException: Unknown A2A error"));
  // Malformed replies are decoding errors, not agent errors.
  for (const char* body : {"[]", "oops", R"({"jsonrpc":"2.0","id":"x"})", R"({"result":{"parts":[{"kind":"data"}]}})",
                           R"({"result":{"parts":"none"}})"})
    EXPECT_TRUE(failureOf(body).startsWith(QStringLiteral("FormatException: "))) << body;
}

TEST_F(A2aClientTest, DiscoverReadsTheCardWithOrWithoutTrailingSlash) {
  agent.reply("GET", "/.well-known/agent.json", 200, R"({"name":"helvo-agent gpu-node-01","description":"d",
      "url":"http://10.0.0.1:9200/","version":"1.0","capabilities":{"streaming":false},
      "skills":[{"id":"host-check","name":"Host check","description":"x","tags":["health"]},
                {"id":"gpu-metrics","name":"GPU metrics"}]})");
  for (const QString& base : {agent.baseUrl(), agent.baseUrl() + QStringLiteral("/")}) {
    const AgentCard card = await(client.discover(base));
    EXPECT_EQ(card.name, QStringLiteral("helvo-agent gpu-node-01"));
    EXPECT_EQ(card.streaming, false);
    ASSERT_EQ(card.skills.size(), 2u);
    EXPECT_EQ(card.skills[0].tags, QStringList{QStringLiteral("health")});
    EXPECT_FALSE(card.skills[1].tags.has_value());
    EXPECT_EQ(agent.lastRequest().path, "/.well-known/agent.json");
  }
}

TEST_F(A2aClientTest, DiscoverFailures) {
  agent.reply("GET", "/.well-known/agent.json", 404, "{}");
  try {
    await(client.discover(agent.baseUrl()));
    FAIL() << "no error";
  } catch (const A2aException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Agent card fetch failed: 404"));
  }
  for (const char* card : {"not json", R"({"description":"no name"})", R"({"name":"a","url":"u","version":"1",
      "skills":[{"name":"no id"}]})"}) {
    agent.reply("GET", "/.well-known/agent.json", 200, card);
    EXPECT_THROW(await(client.discover(agent.baseUrl())), FormatError) << card;
  }
}

TEST_F(A2aClientTest, HttpGetIsTrueOnlyFor200) {
  agent.reply("GET", "/health", 200, "ok", "text/plain");
  EXPECT_TRUE(await(client.httpGet(url + QStringLiteral("health"))));
  agent.reply("GET", "/health", 503, "starting", "text/plain");
  EXPECT_FALSE(await(client.httpGet(url + QStringLiteral("health"))));
}

// A server whose first `closeFirst` connections are dropped before any response header.
class ClosingServer {
 public:
  explicit ClosingServer(int closeFirst) : m_closeFirst(closeFirst) {
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        const int index = m_connections++;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index] {
          socket->readAll();
          if (index < m_closeFirst) {
            socket->close();
          } else {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                          "Content-Length: 50\r\n\r\n{\"result\":{\"parts\":[{\"kind\":\"text\",\"text\":\"hi\"}]}}");
            socket->disconnectFromHost();
          }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }
  int connections() const { return m_connections; }

 private:
  QTcpServer m_server;
  int m_closeFirst;
  int m_connections = 0;
};

// A request whose connection closes before the reply is sent once more, and only once: a
// heavy check an agent keeps dropping runs at most twice.
TEST(A2aRetry, ConnectionsClosedBeforeTheHeaderAreRetried) {
  ClosingServer server(1);
  A2aClient client;
  const A2aMessage reply = await(client.sendMessage(server.url(), Json::object(), "gpu-metrics"));
  EXPECT_EQ(reply.firstText(), QStringLiteral("hi"));
  EXPECT_EQ(server.connections(), 2);
}

TEST(A2aRetry, APersistentCloseReachesTheCallerAfterOneRetry) {
  for (int closed : {2, 100}) {
    SCOPED_TRACE(closed);
    ClosingServer server(closed);
    A2aClient client;
    try {
      await(client.sendMessage(server.url(), Json::object(), "gpu-metrics"));
      FAIL() << "no error";
    } catch (const NetworkError& e) {
      EXPECT_TRUE(e.closedBeforeResponse());
    }
    EXPECT_EQ(server.connections(), 2);
  }
}

}  // namespace
}  // namespace orvane
