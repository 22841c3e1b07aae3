#include "support/fake_agent.h"

#include <chrono>
#include <stdexcept>

namespace orvane::test {

FakeReply FakeReply::of(Json data, std::string text) {
  FakeReply reply;
  reply.data = std::move(data);
  reply.text = std::move(text);
  return reply;
}

FakeReply FakeReply::passed(Json metrics) { return of(Json{{"status", "PASSED"}, {"metrics", std::move(metrics)}}); }

FakeReply FakeReply::failed(const std::string& error, const std::string& status) {
  return of(Json{{"status", status}, {"error_message", error}, {"metrics", Json::object()}});
}

FakeReply FakeReply::never() {
  FakeReply reply;
  reply.hang = true;
  return reply;
}

Json FakeAgent::defaultGpus() {
  Json gpus = Json::array();
  for (int i = 0; i < 2; ++i)
    gpus.push_back(Json{{"index", i},
                        {"memory_mb", 81920},
                        {"power_w", 300.0},
                        {"temperature_c", 50.0},
                        {"utilization_pct", 10.0},
                        {"vram_used_mb", 1024.0}});
  return gpus;
}

FakeAgent::FakeAgent(std::string nodeId, int threads) : m_nodeId(std::move(nodeId)) {
  // Two threads per agent by default: benchmarks start hundreds of these.
  m_server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
  // A kept-alive connection holds one of those threads while it waits for the next request; a
  // client that keeps it open past a test would make the server's stop wait the whole time.
  m_server.set_keep_alive_timeout(1);
  m_server.Post("/", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  m_server.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  m_server.Get("/.well-known/agent.json", [this](const httplib::Request&, httplib::Response& res) {
    const Json card{{"name", "helvo-agent-" + m_nodeId}, {"description", "fake agent"},
                    {"url", url().toStdString()}, {"version", "test"}, {"capabilities", {{"streaming", false}}},
                    {"skills", Json::array({{{"id", "host-check"}, {"name", "Host check"}}})}};
    res.set_content(card.dump(), "application/json");
  });
  m_listener.emplace(m_server);
}

FakeAgent::~FakeAgent() { m_release.set_value(); }

QString FakeAgent::url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port()); }

void FakeAgent::addRule(Rule rule) {
  std::lock_guard lock(m_mutex);
  m_rules.push_back(std::move(rule));
}

void FakeAgent::on(const std::string& skill, const std::string& testId, FakeReply reply) {
  addRule([skill, testId, reply](const Json& request) -> std::optional<FakeReply> {
    if (request.value("skill", "") != skill) return std::nullopt;
    if (!testId.empty() && request.value("test_id", "") != testId) return std::nullopt;
    return reply;
  });
}

std::vector<Json> FakeAgent::received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

std::vector<Json> FakeAgent::received(const std::string& skill) const {
  std::vector<Json> out;
  for (const Json& r : received())
    if (r.value("skill", "") == skill) out.push_back(r);
  return out;
}

FakeReply FakeAgent::answer(const Json& request) const {
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_rules.rbegin(); it != m_rules.rend(); ++it)
      if (auto reply = (*it)(request)) return *reply;
  }
  const std::string skill = request.value("skill", "");
  if (skill == "inventory-collection")
    return FakeReply::of(Json{{"node_id", request.value("node_id", m_nodeId)}, {"gpus", defaultGpus()}});
  if (skill == "gpu-metrics") return FakeReply::of(Json{{"gpus", defaultGpus()}});
  if (request.contains("command")) return FakeReply::of(Json{{"exit_code", 0}, {"raw_output", ""}});
  return FakeReply::passed();
}

void FakeAgent::handle(const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  Json request = Json::object();
  std::string id = "0";
  if (body.is_object()) {
    id = body.value("id", "0");
    const Json* parts = nullptr;
    try {
      parts = &body.at("params").at("message").at("parts");
    } catch (const std::exception&) {
    }
    if (parts && parts->is_array() && !parts->empty() && (*parts)[0].contains("data"))
      request = (*parts)[0]["data"];
  }
  {
    std::lock_guard lock(m_mutex);
    m_received.push_back(request);
  }
  const FakeReply reply = answer(request);
  if (reply.hang) m_released.wait();
  if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
  res.status = reply.httpStatus;
  if (reply.rawBody) {
    res.set_content(*reply.rawBody, "application/json");
    return;
  }
  Json out{{"jsonrpc", "2.0"}, {"id", id}};
  if (reply.rpcError) {
    out["error"] = Json{{"code", -32000}, {"message", *reply.rpcError}};
  } else {
    Json parts = Json::array();
    if (!reply.text.empty()) parts.push_back(Json{{"kind", "text"}, {"text", reply.text}});
    if (!reply.data.is_null()) parts.push_back(Json{{"kind", "data"}, {"data", reply.data}});
    out["result"] = Json{{"role", "agent"}, {"parts", parts}};
  }
  res.set_content(out.dump(), "application/json");
}

}  // namespace orvane::test
