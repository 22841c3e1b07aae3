#include "validate_command.h"

#include "clients/a2a_client.h"
#include "clients/cloud_client.h"
#include "common/errors.h"
#include "common/wait_for.h"
#include "engine/check_deadline.h"
#include "engine/diagnostic_executor.h"
#include "engine/validation_coordinator.h"
#include "cluster_options.h"
#include "console.h"
#include "ssh_options.h"
#include "event_output.h"

#include <QCommandLineParser>
#include <QUuid>

#include <cstdio>

namespace orvane::cli {

namespace {

struct ValidateOptions {
  QStringList agents;
  QStringList peerIps;
  QStringList nodeIds;
  QString cloudUrl;
  QString sessionId;
  int round = 1;
  std::optional<QByteArray> agentToken;
  std::optional<Millis> checkTimeout;
  bool json = false;
};

// The completion status, or nothing when the stream ended without one.
QCoro::Task<std::optional<QString>> validate(ValidateOptions options) {
  A2aClient a2a;
  if (options.agentToken) a2a.setBearerToken(*options.agentToken);
  CloudClient cloud(options.cloudUrl);
  QStringList peers = options.peerIps;
  if (peers.isEmpty())
    for (const QString& url : options.agents) peers << extractHost(url);

  ValidationCoordinator coordinator(
      a2a, cloud, [] { return false; }, {}, options.round, options.sessionId, options.nodeIds, peers,
      options.agents, systemClock(), options.checkTimeout);
  QMap<QString, QString> nodeUrls;
  for (int i = 0; i < options.agents.size(); ++i)
    nodeUrls[coordinator.workers().nodeIds[i]] = options.agents[i];
  DiagnosticExecutor diagnostics(a2a, cloud, nodeUrls);
  diagnostics.startPolling(options.sessionId);

  std::optional<QString> completion;
  try {
    QCORO_FOREACH(const ValidationEvent& event, coordinator.execute()) {
      writeOut(options.json ? eventJsonLine(event) : eventTextLine(event));
      if (event.type == QLatin1String("validation_complete")) completion = event.status.value_or(QString());
    }
  } catch (...) {
    coordinator.stop();
    diagnostics.stopPolling();
    throw;
  }
  coordinator.stop();
  diagnostics.stopPolling();
  co_return completion;
}

}  // namespace

int runValidateCommand(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Runs the validation plan against running agents."));
  parser.addOption({QStringLiteral("agent"), QStringLiteral("Agent base URL (repeat, in node order)."),
                    QStringLiteral("URL")});
  parser.addOption({QStringLiteral("peer-ip"), QStringLiteral("Address peers use for each agent, in order."),
                    QStringLiteral("ADDR")});
  parser.addOption({QStringLiteral("node-id"), QStringLiteral("Node id of each agent, in order."),
                    QStringLiteral("ID")});
  parser.addOption({QStringLiteral("cloud"), QStringLiteral("Cloud service base URL."), QStringLiteral("URL"),
                    defaultCloudBaseUrl()});
  parser.addOption({QStringLiteral("session"), QStringLiteral("Cloud session id (default: a new one)."),
                    QStringLiteral("ID")});
  parser.addOption({QStringLiteral("round"), QStringLiteral("Round number."), QStringLiteral("N"),
                    QStringLiteral("1")});
  addAgentTokenOption(parser);
  parser.addOption({QStringLiteral("check-timeout"),
                    QStringLiteral("Seconds to wait for each check's reply, replacing every default deadline."),
                    QStringLiteral("SECONDS")});
  parser.addOption({QStringLiteral("json"), QStringLiteral("One JSON object per event and line.")});
  parser.addHelpOption();

  if (const auto exit = parseOrExit(parser, arguments)) return *exit;
  if (!parser.positionalArguments().isEmpty()) {
    writeErr(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    return 2;
  }

  ValidateOptions options;
  options.agents = parser.values(QStringLiteral("agent"));
  options.peerIps = parser.values(QStringLiteral("peer-ip"));
  options.nodeIds = parser.values(QStringLiteral("node-id"));
  options.cloudUrl = parser.value(QStringLiteral("cloud"));
  options.sessionId = parser.isSet(QStringLiteral("session")) ? parser.value(QStringLiteral("session"))
                                                              : QUuid::createUuid().toString(QUuid::WithoutBraces);
  options.json = parser.isSet(QStringLiteral("json"));
  auto token = readAgentTokenOption(parser);
  if (auto* error = std::get_if<QString>(&token)) {
    writeErr(*error);
    return 2;
  }
  options.agentToken = std::get<std::optional<QByteArray>>(token);
  if (parser.isSet(QStringLiteral("check-timeout"))) {
    options.checkTimeout = checkTimeoutFromSeconds(parser.value(QStringLiteral("check-timeout")));
    if (!options.checkTimeout) {
      writeErr(QStringLiteral("--check-timeout needs a positive number of seconds (at most 20 days)"));
      return 2;
    }
  }
  bool roundOk = false;
  options.round = parser.value(QStringLiteral("round")).toInt(&roundOk);
  if (!roundOk || options.round < 1) {
    writeErr(QStringLiteral("--round needs a whole number of at least 1"));
    return 2;
  }
  if (!options.peerIps.isEmpty() && options.peerIps.size() != options.agents.size()) {
    writeErr(QStringLiteral("--peer-ip must be given once per --agent"));
    return 2;
  }
  if (!options.nodeIds.isEmpty() && options.nodeIds.size() != options.agents.size()) {
    writeErr(QStringLiteral("--node-id must be given once per --agent"));
    return 2;
  }

  try {
    const std::optional<QString> completion = orvane::waitForTask(validate(options));
    return completion == QStringLiteral("pass") ? 0 : 1;
  } catch (...) {
    writeErr(currentErrorText());
    return 2;
  }
}

}  // namespace orvane::cli
