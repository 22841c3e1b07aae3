#pragma once

#include "common/json.h"
#include "engine/validation_event.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvane::cli {

// How run and validate print. Without a terminal on standard output, the output is the plain
// one scripts already read.
enum class OutputMode {
  json,   // --json: one JSON object per line
  plain,  // event messages and "== operation ==" result maps
  live,   // a terminal: a status line, short lines, the verdict
  quiet,  // --quiet: the verdict line only
};
OutputMode outputMode(bool json, bool quiet, bool stdoutIsTerminal);

enum class Tone { plain, good, bad, warn };

struct HumanLine {
  QString text;
  Tone tone = Tone::plain;
};

// The bytes of a line, coloured by its tone when `colour`.
QByteArray lineBytes(const HumanLine& line, bool colour);

// An operation's result map as a person reads it: "deploy_agents: 4/4 nodes deployed", then
// one indented line per node that failed, with its error.
QList<HumanLine> operationLines(const QString& operation, const Json& result);

// The line an event gets under the live status line; nothing for what the status line and the
// verdict already show (passed checks, GPU readings, the completion).
std::optional<HumanLine> liveEventLine(const ValidationEvent& event);

// The one line that tells the outcome: "PASS: <detail>" or "FAIL: <detail>".
HumanLine verdictLine(bool passed, const QString& detail);

}  // namespace orvane::cli
