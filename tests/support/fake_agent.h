#pragma once

#include "common/json.h"

#include <QString>

#include "support/loopback_listener.h"

#include <httplib.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// What a fake agent answers to one "message/send".
struct FakeReply {
  Json data = Json::object();  // the data part (left out when null)
  std::string text;            // the text part (left out when empty)
  int delayMs = 0;             // wait before answering
  int httpStatus = 200;
  std::optional<std::string> rpcError;  // answer a JSON-RPC error with this message
  std::optional<std::string> rawBody;   // answer exactly this body
  bool hang = false;                    // never answer (until the agent is destroyed)

  static FakeReply of(Json data, std::string text = {});
  static FakeReply passed(Json metrics = Json::object());
  static FakeReply failed(const std::string& error, const std::string& status = "FAILED");
  static FakeReply never();
};

// One node agent on its own loopback port. Requests are answered by the newest matching
// rule; without one, defaults describe a healthy node with two GPUs that passes every check.
class FakeAgent {
 public:
  // The data object of a request: {"skill", payload...}.
  using Rule = std::function<std::optional<FakeReply>(const Json& request)>;

  // `threads` bounds the requests served at once; each unanswered (hanging) one holds a thread.
  explicit FakeAgent(std::string nodeId = "node", int threads = 2);
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  QString url() const;  // "http://127.0.0.1:<port>/"
  int port() const { return m_listener->port(); }

  void addRule(Rule rule);
  // Answers `reply` to `skill` (and check `testId` when not empty).
  void on(const std::string& skill, const std::string& testId, FakeReply reply);

  std::vector<Json> received() const;
  std::vector<Json> received(const std::string& skill) const;

  static Json defaultGpus();

 private:
  FakeReply answer(const Json& request) const;
  void handle(const httplib::Request& req, httplib::Response& res);

  std::string m_nodeId;
  httplib::Server m_server;
  mutable std::mutex m_mutex;
  std::vector<Rule> m_rules;
  std::vector<Json> m_received;
  std::promise<void> m_release;  // set on destruction: ends hanging handlers
  std::shared_future<void> m_released = m_release.get_future().share();
  // Last: the server stops before anything its handlers use is destroyed.
  std::optional<LoopbackListener> m_listener;
};

}  // namespace orvane::test
