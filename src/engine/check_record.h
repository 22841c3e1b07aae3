#pragma once

#include "common/json.h"

#include <QString>

namespace orvane {

// A check result record: {"test_id", "node", "data"}, where "data" is the agent's reply.
Json makeCheckRecord(const QString& testId, const QString& nodeId, Json agentData);

// Readers of the agent's reply map ("data" of a record).
QString checkStatus(const Json& agentData);  // "PASSED" when missing
bool statusPasses(const QString& agentStatus);  // "PASSED" or "SKIPPED"
bool checkPassed(const Json& agentData);
Json checkMetrics(const Json& agentData);      // {} when missing
QString checkRawOutput(const Json& agentData); // "raw_output", else "stdout", else ""
// The first non-empty of "error_message", "error" and the metrics' "detail"; "" when none.
QString checkErrorText(const Json& agentData);

// Readers of a whole record.
QString recordNode(const Json& record);
QString recordTestId(const Json& record);
const Json& recordData(const Json& record);

}  // namespace orvane
