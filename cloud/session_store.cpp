#include "session_store.h"

#include "check_results.h"
#include "suggestion_rules.h"

#include <algorithm>
#include <cstdio>

namespace orvane::cloud {

namespace {

std::string numbered(const char* prefix, unsigned long n) {
  char text[32];
  std::snprintf(text, sizeof text, "%s-%06lu", prefix, n);
  return text;
}

Json orNull(std::optional<long long> value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

SessionStore::Session* SessionStore::find(const std::string& id) {
  auto it = m_sessions.find(id);
  return it == m_sessions.end() ? nullptr : &it->second;
}

SessionStore::Session& SessionStore::findOrCreate(const std::string& id) {
  auto [it, created] = m_sessions.try_emplace(id);
  Session& session = it->second;
  if (created) {
    session.id = id;
    session.createdAt = session.lastSeen = isoNow();
  }
  return session;
}

Json SessionStore::header(const Session& session) {
  return Json{{"session_id", session.id},
              {"status", session.status},
              {"cluster_ips", session.clusterIps},
              {"created_at", session.createdAt},
              {"last_seen", session.lastSeen}};
}

Json SessionStore::create(const std::string& id, const Json& clusterIps) {
  std::lock_guard lock(m_mutex);
  Session& session = findOrCreate(id);
  // Submitting the node list again replaces it; what the session already holds stays.
  session.clusterIps = clusterIps;
  session.status = "active";
  session.lastSeen = isoNow();
  return header(session);
}

std::optional<Json> SessionStore::describe(const std::string& id) {
  std::lock_guard lock(m_mutex);
  const Session* session = find(id);
  if (!session) return std::nullopt;
  const SteadyTime now = steadyNow();
  Json reply = header(*session);
  Json submissions = Json::array();
  for (const Submission& s : session->submissions)
    submissions.push_back({{"step", s.step},
                           {"round", s.round},
                           {"checks", s.results.size()},
                           {"passed", s.passed},
                           {"failed", s.failed},
                           {"submitted_at", s.submittedAt}});
  const auto visible = std::count_if(session->suggestions.begin(), session->suggestions.end(),
                                     [&](const Suggestion& s) { return s.readyAt <= now; });
  Json diagnostics = Json::array();
  for (const Diagnostic& d : session->diagnostics)
    diagnostics.push_back(
        {{"request_id", d.request["request_id"]}, {"node_id", d.request["node_id"]}, {"status", d.status}});
  reply["round"] = orNull(latestRound(*session));
  reply["submissions"] = std::move(submissions);
  reply["log_entries"] = session->logs.size();
  reply["inventory_nodes"] = session->inventory.size();
  reply["suggestions"] = visible;
  reply["pending_suggestions"] = long(session->suggestions.size()) - long(visible);
  reply["diagnostics"] = std::move(diagnostics);
  return reply;
}

std::optional<Json> SessionStore::heartbeat(const std::string& id) {
  std::lock_guard lock(m_mutex);
  Session* session = find(id);
  if (!session) return std::nullopt;
  session->lastSeen = isoNow();
  return Json{{"session_id", id}, {"status", session->status}, {"last_seen", session->lastSeen}};
}

std::optional<Json> SessionStore::cancel(const std::string& id) {
  std::lock_guard lock(m_mutex);
  Session* session = find(id);
  if (!session) return std::nullopt;
  session->status = "cancelled";
  session->lastSeen = isoNow();
  int dropped = 0;
  for (Diagnostic& d : session->diagnostics)
    if (d.status == "pending") d.status = "cancelled", ++dropped;
  return Json{{"session_id", id}, {"status", session->status}, {"cancelled_diagnostics", dropped}};
}

Json SessionStore::submitStep(const std::string& id, const std::string& step, long long round, const Json& results) {
  Submission submission{step, round, results, 0, 0, isoNow()};
  for (const Json& record : results) ++(recordPassed(record) ? submission.passed : submission.failed);

  std::lock_guard lock(m_mutex);
  Session& session = findOrCreate(id);
  // Results arriving after a cancel belong to a new run under the same session.
  session.status = "active";
  session.lastSeen = submission.submittedAt;
  auto same = std::find_if(session.submissions.begin(), session.submissions.end(),
                           [&](const Submission& s) { return s.step == step && s.round == round; });
  Submission& stored = same != session.submissions.end() ? (*same = std::move(submission))
                                                         : session.submissions.emplace_back(std::move(submission));
  const size_t before = session.diagnostics.size();
  if (stored.failed > 0) queueDiagnostics(session, stored);
  return Json{{"session_id", id},
              {"step", step},
              {"round", round},
              {"accepted", stored.results.size()},
              {"passed", stored.passed},
              {"failed", stored.failed},
              {"diagnostics_queued", session.diagnostics.size() - before}};
}

void SessionStore::queueDiagnostics(Session& session, const Submission& submission) {
  std::set<std::string> queued;
  for (const Json& record : submission.results) {
    if (recordPassed(record)) continue;
    const std::string node = recordNode(record);
    if (!queued.insert(node).second) continue;
    const bool pending = std::any_of(session.diagnostics.begin(), session.diagnostics.end(), [&](const Diagnostic& d) {
      return d.status == "pending" && d.request["node_id"] == node;
    });
    if (pending) continue;
    const Json& data = record.contains("data") ? record["data"] : Json::object();
    Diagnostic diagnostic;
    diagnostic.request = Json{{"request_id", numbered("diag", m_nextDiagnostic++)},
                              {"session_id", session.id},
                              {"node_id", node},
                              {"step", submission.step},
                              {"round", submission.round},
                              {"test_id", textOr(record, "test_id")},
                              {"reason", errorTextOf(data)},
                              {"created_at", submission.submittedAt}};
    session.diagnostics.push_back(std::move(diagnostic));
  }
}

Json SessionStore::pushLogs(const std::string& id, const Json& logs) {
  // The rules run outside the lock: they read only the entries.
  std::vector<Json> found;
  for (const Json& entry : logs)
    if (auto suggestion = suggestForLogEntry(entry)) found.push_back(std::move(*suggestion));

  std::lock_guard lock(m_mutex);
  Session& session = findOrCreate(id);
  session.lastSeen = isoNow();
  session.logs.insert(session.logs.end(), logs.begin(), logs.end());
  const SteadyTime readyAt =
      steadyNow() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_suggestionDelay);
  int queued = 0;
  for (Json& body : found) {
    // One suggestion per check and node until they are cleared.
    if (!session.analysed.emplace(body["test_id"].get<std::string>(), body["node_id"].get<std::string>()).second)
      continue;
    Json stored{{"suggestion_id", numbered("sug", m_nextSuggestion++)}};
    stored.update(body);
    stored["created_at"] = session.lastSeen;
    session.suggestions.push_back({std::move(stored), readyAt});
    ++queued;
  }
  return Json{{"inserted", logs.size()}, {"analysing", queued}};
}

Json SessionStore::pushInventory(const std::string& id, const Json& inventory) {
  std::lock_guard lock(m_mutex);
  Session& session = findOrCreate(id);
  session.lastSeen = isoNow();
  // Nodes report independently: a later upload updates its nodes and keeps the others.
  session.inventory.update(inventory);
  return Json{{"session_id", id}, {"nodes", session.inventory.size()}};
}

std::optional<long long> SessionStore::latestRound(const Session& session) {
  std::optional<long long> round;
  for (const Submission& s : session.submissions) round = std::max(round.value_or(s.round), s.round);
  return round;
}

Json SessionStore::summaryOf(const Session& session) {
  const auto round = latestRound(session);
  std::vector<const Json*> records;
  for (const Submission& s : session.submissions)
    if (s.round == round)
      for (const Json& record : s.results) records.push_back(&record);
  Json reply{{"session_id", session.id}, {"round", orNull(round)}};
  reply.update(summarizeRecords(records, session.inventory));
  return reply;
}

std::optional<Json> SessionStore::summaryMetrics(const std::string& id) {
  std::lock_guard lock(m_mutex);
  const Session* session = find(id);
  if (!session) return std::nullopt;
  return summaryOf(*session);
}

Json SessionStore::suggestions(const std::string& id) {
  std::lock_guard lock(m_mutex);
  Json visible = Json::array();
  int pending = 0;
  if (const Session* session = find(id)) {
    const SteadyTime now = steadyNow();
    for (const Suggestion& s : session->suggestions) {
      if (s.readyAt <= now)
        visible.push_back(s.body);
      else
        ++pending;
    }
  }
  return Json{{"session_id", id}, {"suggestions", std::move(visible)}, {"pending", pending}};
}

int SessionStore::clearSuggestions(const std::string& id) {
  std::lock_guard lock(m_mutex);
  Session* session = find(id);
  if (!session) return 0;
  const int cleared = int(session->suggestions.size());
  session->suggestions.clear();
  session->analysed.clear();
  return cleared;
}

Json SessionStore::pendingDiagnostics(const std::string& id) {
  std::lock_guard lock(m_mutex);
  Json requests = Json::array();
  if (const Session* session = find(id))
    for (const Diagnostic& d : session->diagnostics)
      if (d.status == "pending") requests.push_back(d.request);
  return Json{{"session_id", id}, {"requests", std::move(requests)}};
}

SessionStore::Answer SessionStore::storeDiagnosticResult(const std::string& id, const std::string& requestId,
                                                         const Json& result) {
  std::lock_guard lock(m_mutex);
  Session* session = find(id);
  if (!session) return Answer::unknownSession;
  auto it = std::find_if(session->diagnostics.begin(), session->diagnostics.end(),
                         [&](const Diagnostic& d) { return d.request["request_id"] == requestId; });
  if (it == session->diagnostics.end()) return Answer::unknownRequest;
  // The executor may post twice for one request (listed again before we saw its answer): the last wins.
  // A successful run posts the agent's own status in place of "completed"; only the
  // executor's failure result says "error".
  it->status = textOr(result, "status") == "error" ? "error" : "completed";
  it->result = result;
  it->answeredAt = isoNow();
  session->lastSeen = it->answeredAt;
  return Answer::stored;
}

std::optional<ReportInput> SessionStore::reportInput(const std::string& id) {
  std::lock_guard lock(m_mutex);
  const Session* session = find(id);
  if (!session) return std::nullopt;
  ReportInput input;
  input.sessionId = id;
  input.status = session->status;
  input.clusterIps = session->clusterIps;
  input.round = latestRound(*session);
  for (const Submission& s : session->submissions)
    if (s.round == input.round) input.submissions.push_back(s);
  input.summary = summaryOf(*session);
  input.suggestions = Json::array();
  for (const Suggestion& s : session->suggestions) input.suggestions.push_back(s.body);
  input.diagnostics = Json::array();
  for (const Diagnostic& d : session->diagnostics) {
    Json entry = d.request;
    entry["status"] = d.status;
    entry["result"] = d.result;
    input.diagnostics.push_back(std::move(entry));
  }
  input.inventoryNodes = int(session->inventory.size());
  return input;
}

}  // namespace orvane::cloud
