#include "engine/check_execution.h"

#include "clients/a2a_client.h"
#include "common/errors.h"
#include "common/fan_out.h"
#include "engine/check_record.h"

#include <numeric>

namespace orvane {

namespace {

// The reply's text as "stdout" and exit code 0, then the agent's own data over them.
Json dataFromReply(const A2aMessage& reply) {
  Json data{{"stdout", reply.firstText().value_or(QString())}, {"exit_code", 0}};
  if (auto agentData = reply.firstData())
    for (const auto& [key, value] : agentData->items()) data[key] = value;
  return data;
}

QCoro::Task<Json> runCheck(A2aClient& client, QString url, Json payload, QString skill, QString checkId,
                           QString nodeId, CheckDeadlines deadlines) {
  Json data;
  const Millis deadline = deadlines.forCheck(skill, payload);
  try {
    data = dataFromReply(co_await client.sendMessage(url, std::move(payload), skill, deadline));
  } catch (const TimeoutError&) {
    data = Json{{"status", "FAILED"}, {"error", checkTimedOutText(deadline)}, {"exit_code", 1}};
  } catch (...) {
    data = Json{{"status", "FAILED"}, {"error", currentErrorText()}, {"exit_code", 1}};
  }
  co_return makeCheckRecord(checkId, nodeId, std::move(data));
}

// The master address is resolved once per check, not once per worker.
Json payloadFor(const WorkerSet& workers, const QString& checkId, const QStringList& urls, int rank,
                const QString& masterAddr) {
  Json payload{{"test_id", checkId}, {"node_id", workers.nodeIdForUrl(urls[rank], rank)}};
  if (isMultiNodeCheck(checkId)) {
    payload["MASTER_ADDR"] = masterAddr;
    payload["MASTER_PORT"] = workers.resolveMasterPort(checkId);
    payload["WORLD_SIZE"] = int(urls.size());
    payload["RANK"] = rank;
  }
  return payload;
}

}  // namespace

Json checkPayload(const WorkerSet& workers, const QString& checkId, const QStringList& urls, int rank) {
  return payloadFor(workers, checkId, urls, rank, workers.resolveMasterAddr(urls));
}

QCoro::AsyncGenerator<Json> executeStep(A2aClient& client, WorkerSet workers, ReverseStep step, QStringList urls,
                                        CheckDeadlines deadlines) {
  std::vector<int> ranks(size_t(urls.size()));
  std::iota(ranks.begin(), ranks.end(), 0);
  for (const QString& checkId : step.checkIds) {
    const QString masterAddr = isMultiNodeCheck(checkId) ? workers.resolveMasterAddr(urls) : QString();
    auto records = asCompleted(ranks, [&](int rank) {
      return runCheck(client, urls[rank], payloadFor(workers, checkId, urls, rank, masterAddr), step.skillId, checkId,
                      workers.nodeIdForUrl(urls[rank], rank), deadlines);
    });
    QCORO_FOREACH(Json record, records) { co_yield std::move(record); }
  }
}

}  // namespace orvane
