#include "workflow/wizard/wizard_reports.h"

namespace orvane {

namespace {

const Json& nodesOf(const Json& result) {
  static const Json none = Json::array();
  if (!result.is_object()) return none;
  const auto it = result.find("nodes");
  return it != result.end() && it->is_array() ? *it : none;
}

std::optional<QString> text(const Json& node, const char* key) {
  return node.is_object() ? textMember(node, key) : std::nullopt;
}

bool flag(const Json& node, const char* key) {
  if (!node.is_object()) return false;
  const auto it = node.find(key);
  return it != node.end() && it->is_boolean() && it->get<bool>();
}

QString hostOf(const Json& node) { return text(node, "hostname").value_or(QStringLiteral("?")); }

bool nonEmpty(const std::optional<QString>& value) { return value && !value->isEmpty(); }

}  // namespace

bool resultSucceeded(const Json& result) { return flag(result, "success"); }

NodeReport reportReachability(const Json& result) {
  NodeReport report;
  for (const Json& node : nodesOf(result)) {
    const QString host = hostOf(node);
    if (text(node, "status").value_or(QStringLiteral("?")) == QStringLiteral("reachable")) {
      report.events.append(QStringLiteral("  %1: reachable").arg(host));
      continue;
    }
    const std::optional<QString> error = text(node, "error");
    QString event = QStringLiteral("  %1: UNREACHABLE").arg(host);
    if (error) event += QStringLiteral(" (%1)").arg(*error);
    report.events.append(event);
    if (!report.firstFailure) report.firstFailure = host + (error ? QStringLiteral(": ") + *error : QStringLiteral(": unreachable"));
  }
  return report;
}

NodeReport reportDeployment(const Json& result) {
  NodeReport report;
  for (const Json& node : nodesOf(result)) {
    const QString host = hostOf(node);
    const bool deployed = flag(node, "deployed");
    const std::optional<QString> error = text(node, "error");
    const QString line = host + QStringLiteral(": ") + (deployed ? QStringLiteral("verified") : QStringLiteral("FAILED"));
    report.lines.append(line);
    if (!deployed && nonEmpty(error)) {
      if (!report.firstFailure) report.firstFailure = host + QStringLiteral(": ") + *error;
      report.events.append(QStringLiteral("  Deploy %1 (%2)").arg(line, *error));
    } else {
      report.events.append(QStringLiteral("  Deploy ") + line);
    }
  }
  return report;
}

NodeReport reportStart(const Json& result) {
  NodeReport report;
  for (const Json& node : nodesOf(result)) {
    const QString host = hostOf(node);
    const bool started = flag(node, "started");
    const bool alreadyRunning = flag(node, "already_running");
    const std::optional<QString> error = text(node, "error");
    const std::optional<QString> tunnelError = text(node, "tunnel_error");
    const QString outcome = !started        ? QStringLiteral("FAILED")
                            : alreadyRunning ? QStringLiteral("running (already running)")
                                             : QStringLiteral("running");
    const QString line = host + QStringLiteral(": ") + outcome;
    report.lines.append(line);
    if (!started && nonEmpty(error)) {
      if (!report.firstFailure) report.firstFailure = host + QStringLiteral(": ") + *error;
      report.events.append(QStringLiteral("  Start %1 (%2)").arg(line, *error));
    } else if (started && nonEmpty(tunnelError)) {
      report.events.append(QStringLiteral("  Start %1 (SSH tunnel fallback)").arg(line));
      report.events.append(QStringLiteral("    tunnel detail: ") + *tunnelError);
    } else {
      report.events.append(QStringLiteral("  Start ") + line);
    }
  }
  return report;
}

NodeReport reportStartOnDashboard(const Json& result) {
  NodeReport report;
  for (const Json& node : nodesOf(result)) {
    const QString host = hostOf(node);
    const bool started = flag(node, "started");
    const std::optional<QString> error = text(node, "error");
    const std::optional<QString> tunnelError = text(node, "tunnel_error");
    QStringList details;
    if (!started && nonEmpty(error)) {
      details.append(*error);
      if (!report.firstFailure) report.firstFailure = host + QStringLiteral(": ") + *error;
    } else if (started && nonEmpty(tunnelError)) {
      details.append(QStringLiteral("SSH tunnel fallback: ") + *tunnelError);
    }
    report.events.append(
        QStringLiteral("  Start ") + host + QStringLiteral(": ") +
        (started ? QStringLiteral("running") : QStringLiteral("FAILED")) +
        (details.isEmpty() ? QString() : QStringLiteral(" (") + details.join(QStringLiteral("; ")) + u')'));
  }
  return report;
}

}  // namespace orvane
