#pragma once

#include "json_http.h"
#include "timestamps.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvane::cloud {

// One step's results as submitted for one round.
struct Submission {
  std::string step;
  long long round = 0;
  Json results;  // the check records as received
  int passed = 0;
  int failed = 0;
  std::string submittedAt;
};

// What a report is built from: a copy taken under the store's lock.
struct ReportInput {
  std::string sessionId;
  std::string status;
  Json clusterIps;
  std::optional<long long> round;       // latest round with submissions
  std::vector<Submission> submissions;  // of that round, in submission order
  Json summary;                         // as the summary metrics endpoint answers
  Json suggestions;                     // every suggestion made so far
  Json diagnostics;                     // every diagnostic request with its answer
  int inventoryNodes = 0;
};

// Every session's state, in memory. All members may be called from any thread.
// Sessions come into being with create() or with the first data pushed for them (a
// command-line run may report under an id it never registered); reads never create one.
class SessionStore {
 public:
  explicit SessionStore(Seconds suggestionDelay) : m_suggestionDelay(suggestionDelay) {}

  Json create(const std::string& id, const Json& clusterIps);
  // Nothing when the session is unknown.
  std::optional<Json> describe(const std::string& id);
  std::optional<Json> heartbeat(const std::string& id);
  std::optional<Json> cancel(const std::string& id);

  // Replaces an earlier submission of the same step and round; a failed step queues one
  // diagnostic request per failing node that has none pending.
  Json submitStep(const std::string& id, const std::string& step, long long round, const Json& results);
  // Failed entries are analysed now; each suggestion shows after the suggestion delay.
  Json pushLogs(const std::string& id, const Json& logs);
  Json pushInventory(const std::string& id, const Json& inventory);

  std::optional<Json> summaryMetrics(const std::string& id);
  Json suggestions(const std::string& id);  // an unknown session has none
  int clearSuggestions(const std::string& id);
  Json pendingDiagnostics(const std::string& id);

  enum class Answer { stored, unknownSession, unknownRequest };
  Answer storeDiagnosticResult(const std::string& id, const std::string& requestId, const Json& result);

  std::optional<ReportInput> reportInput(const std::string& id);

 private:
  struct Suggestion {
    Json body;
    SteadyTime readyAt;
  };
  struct Diagnostic {
    Json request;
    std::string status = "pending";  // then "completed", "error" or "cancelled"
    Json result;
    std::string answeredAt;
  };
  struct Session {
    std::string id;
    std::string status = "active";
    Json clusterIps = Json::array();
    std::string createdAt;
    std::string lastSeen;
    std::vector<Submission> submissions;
    std::vector<Json> logs;
    Json inventory = Json::object();
    std::vector<Suggestion> suggestions;
    std::set<std::pair<std::string, std::string>> analysed;  // (check, node) with a suggestion
    std::vector<Diagnostic> diagnostics;
  };

  Session* find(const std::string& id);
  Session& findOrCreate(const std::string& id);
  static Json header(const Session& session);
  static std::optional<long long> latestRound(const Session& session);
  static Json summaryOf(const Session& session);
  void queueDiagnostics(Session& session, const Submission& submission);

  Seconds m_suggestionDelay;
  std::mutex m_mutex;
  std::map<std::string, Session> m_sessions;
  unsigned long m_nextSuggestion = 1;
  unsigned long m_nextDiagnostic = 1;
};

}  // namespace orvane::cloud
