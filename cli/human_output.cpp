#include "human_output.h"

namespace orvane::cli {

namespace {

// Operations that act on every node: which list, what marks a node done, and the words.
struct PerNode {
  const char* operation;
  const char* list;
  const char* key;
  Json done;
  const char* noun;
  const char* verb;
};

const PerNode kPerNode[] = {
    {"test_nodes", "nodes", "status", "reachable", "nodes", "reachable"},
    {"deploy_agents", "nodes", "deployed", true, "nodes", "deployed"},
    {"start_agents", "nodes", "started", true, "agents", "started"},
    {"stop_agents", "nodes", "stopped", true, "agents", "stopped"},
    {"setup_nfs", "clients", "mounted", true, "clients", "mounted"},
};

QString text(const Json& map, const char* key) {
  if (!map.is_object() || !map.contains(key)) return {};
  const Json& value = map[key];
  return value.is_string() ? toQ(value.get<std::string>()) : toQ(value.dump());
}

bool succeeded(const Json& result) { return result.is_object() && result.value("success", false) == true; }

HumanLine failedLine(const QString& operation, const Json& result) {
  const QString error = text(result, "error");
  return {operation + (error.isEmpty() ? QStringLiteral(": failed") : QStringLiteral(": failed: ") + error), Tone::bad};
}

}  // namespace

OutputMode outputMode(bool json, bool quiet, bool stdoutIsTerminal) {
  if (json) return OutputMode::json;
  if (quiet) return OutputMode::quiet;
  return stdoutIsTerminal ? OutputMode::live : OutputMode::plain;
}

QByteArray lineBytes(const HumanLine& line, bool colour) {
  const char* code = nullptr;
  switch (line.tone) {
    case Tone::good: code = "\033[32m"; break;
    case Tone::bad: code = "\033[31m"; break;
    case Tone::warn: code = "\033[33m"; break;
    case Tone::plain: break;
  }
  if (!colour || !code) return line.text.toUtf8() + '\n';
  return QByteArray(code) + line.text.toUtf8() + "\033[0m\n";
}

QList<HumanLine> operationLines(const QString& operation, const Json& result) {
  const std::string name = toStd(operation);
  for (const PerNode& op : kPerNode) {
    if (name != op.operation) continue;
    // Shared storage may fail honestly: models then go to every node.
    const Tone failure = name == "setup_nfs" ? Tone::warn : Tone::bad;
    if (!result.is_object() || !result.contains(op.list) || !result[op.list].is_array()) {
      HumanLine line = failedLine(operation, result);
      line.tone = failure;
      return {line};
    }
    const Json& items = result[op.list];
    int done = 0;
    QList<HumanLine> failures;
    for (const Json& item : items) {
      if (item.value(op.key, Json()) == op.done) {
        ++done;
        continue;
      }
      const QString error = text(item, "error");
      failures << HumanLine{QStringLiteral("  %1: %2").arg(text(item, "hostname"),
                                                          error.isEmpty() ? QStringLiteral("no reason given") : error),
                            Tone::bad};
    }
    QString line = QStringLiteral("%1: %2/%3 %4 %5").arg(operation).arg(done).arg(items.size()).arg(op.noun, op.verb);
    if (name == "setup_nfs" && !text(result, "server_ip").isEmpty()) line += QStringLiteral(" from ") + text(result, "server_ip");
    if (!succeeded(result) && failures.isEmpty() && !text(result, "error").isEmpty())
      line += QStringLiteral(": ") + text(result, "error");
    return QList<HumanLine>{{line, succeeded(result) ? Tone::good : failure}} + failures;
  }
  if (name == "discover_workers") {
    if (!succeeded(result)) return {failedLine(operation, result)};
    const qsizetype count = result.contains("workers") ? qsizetype(result["workers"].size()) : 0;
    return {{QStringLiteral("%1: %2 %3 found").arg(operation).arg(count).arg(count == 1 ? "worker" : "workers"),
             Tone::good}};
  }
  if (name == "rerun_suspects") {
    QStringList suspects;
    if (result.is_object() && result.contains("suspects") && result["suspects"].is_array())
      for (const Json& suspect : result["suspects"]) suspects << (suspect.is_string() ? toQ(suspect.get<std::string>()) : toQ(suspect.dump()));
    return {{QStringLiteral("rerun_suspects: %1 from run %2, with %3 as partner")
                 .arg(suspects.join(QStringLiteral(", ")), text(result, "run"), text(result, "partner")),
             Tone::plain}};
  }
  if (name == "report") {
    if (!succeeded(result)) return {failedLine(operation, result)};
    return {{QStringLiteral("report: PDF written to %1, its Markdown beside it").arg(text(result, "pdf")), Tone::good}};
  }
  // The session reply and anything new: success unless it says otherwise.
  if ((result.is_object() && result.contains("error")) || (result.is_object() && result.value("success", true) != true))
    return {failedLine(operation, result)};
  return {{operation + QStringLiteral(": done"), Tone::good}};
}

std::optional<HumanLine> liveEventLine(const ValidationEvent& event) {
  const QString& type = event.type;
  const QString status = event.status.value_or(QString());
  if (type == QLatin1String("gpu_metrics") || type == QLatin1String("validation_complete")) return std::nullopt;
  if (type == QLatin1String("test_result")) {
    if (status != QLatin1String("fail")) return std::nullopt;
    const QString error = text(event.data, "error");
    return HumanLine{event.message + (error.isEmpty() ? QString() : QStringLiteral(": ") + error), Tone::bad};
  }
  if (type == QLatin1String("bisection") || type == QLatin1String("cloud_warning") || status == QLatin1String("warn"))
    return HumanLine{event.message, Tone::warn};
  if (type == QLatin1String("step_result"))
    return HumanLine{event.message, status == QLatin1String("pass") ? Tone::good : Tone::bad};
  return HumanLine{event.message, Tone::plain};
}

HumanLine verdictLine(bool passed, const QString& detail) {
  return {(passed ? QStringLiteral("PASS: ") : QStringLiteral("FAIL: ")) + detail, passed ? Tone::good : Tone::bad};
}

}  // namespace orvane::cli
