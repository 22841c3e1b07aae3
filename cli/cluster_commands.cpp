#include "cluster_commands.h"

#include "cluster/cloud_orvane_api.h"
#include "cluster_options.h"
#include "common/errors.h"
#include "common/wait_for.h"
#include "console.h"
#include "ssh_options.h"
#include "stop_signals.h"

#include <cstdlib>

#include <functional>
#include <map>

namespace orvane::cli {

namespace {

using Operation = std::function<QCoro::Task<Json>(CloudOrvaneApi&, const ClusterOptions&)>;

ProgressCallback progressToStderr() {
  return [](const QString& line) { writeErr(QStringLiteral("  ") + line); };
}

Json cardJson(const AgentCard& card) {
  Json skills = Json::array();
  for (const AgentSkill& skill : card.skills) skills.push_back(toStd(skill.id));
  return Json{{"name", toStd(card.name)}, {"url", toStd(card.url)}, {"version", toStd(card.version)},
              {"skills", std::move(skills)}};
}

QCoro::Task<Json> discover(CloudOrvaneApi& api) {
  // Starting is idempotent: healthy agents are left alone and only their tunnels are opened.
  const Json started = co_await api.startAgents();
  const QList<AgentCard> cards = co_await api.discoverWorkers();
  Json workers = Json::array();
  for (const AgentCard& card : cards) workers.push_back(cardJson(card));
  co_return Json{{"success", started["success"].get<bool>()}, {"workers", std::move(workers)}};
}

QCoro::Task<Json> stopContainers(CloudOrvaneApi& api) {
  co_await api.stopContainers();
  co_return Json{{"success", true}};
}

const std::map<QString, Operation>& operations() {
  static const std::map<QString, Operation> table{
      {QStringLiteral("test-nodes"), [](CloudOrvaneApi& api, const ClusterOptions&) { return api.testNodes(); }},
      {QStringLiteral("deploy-agents"), [](CloudOrvaneApi& api, const ClusterOptions&) { return api.deployAgents(); }},
      {QStringLiteral("start-agents"), [](CloudOrvaneApi& api, const ClusterOptions&) { return api.startAgents(); }},
      {QStringLiteral("stop-agents"), [](CloudOrvaneApi& api, const ClusterOptions&) { return api.stopAgents(); }},
      {QStringLiteral("discover"), [](CloudOrvaneApi& api, const ClusterOptions&) { return discover(api); }},
      {QStringLiteral("setup-nfs"), [](CloudOrvaneApi& api, const ClusterOptions&) { return api.setupNfs(); }},
      {QStringLiteral("deploy-containers"),
       [](CloudOrvaneApi& api, const ClusterOptions& o) { return api.deployContainers(o.tarsDir); }},
      {QStringLiteral("deploy-containers-cloud"),
       [](CloudOrvaneApi& api, const ClusterOptions&) { return api.deployContainersFromCloud(progressToStderr()); }},
      {QStringLiteral("sync-models"),
       [](CloudOrvaneApi& api, const ClusterOptions& o) {
         return api.syncModelsToCloud(o.modelsDir.value_or(QString()), o.models, progressToStderr());
       }},
      {QStringLiteral("transfer-models"),
       [](CloudOrvaneApi& api, const ClusterOptions& o) {
         return api.transferModels(o.modelsDir.value_or(QString()), o.models, o.target, progressToStderr());
       }},
      {QStringLiteral("stop-containers"), [](CloudOrvaneApi& api, const ClusterOptions&) { return stopContainers(api); }},
  };
  return table;
}

QCoro::Task<Json> runOperation(Operation operation, ClusterOptions options) {
  CloudOrvaneApi api(options.cloudUrl);
  api.setUploadedHosts(options.hosts);
  api.setSshUser(options.ssh.user);
  api.setSshPassword(options.ssh.password);
  api.setSshPort(options.ssh.port);
  api.setSshKeyFilePath(options.ssh.identityFile);
  api.setSshFanout(options.ssh.fanout);
  if (options.agentToken) api.setAgentToken(*options.agentToken);
  // Ctrl-C or SIGTERM: tunnels and master connections are closed before the process ends.
  StopSignals stop(options.json);
  stop.onStop([&api, &stop, json = options.json] {
    api.dispose();
    printStopped(stop.name(), QStringLiteral("the operation did not complete; SSH connections closed"), json);
    std::_Exit(kStoppedExitCode);
  });
  Json result = co_await operation(api, options);
  api.dispose();
  co_return result;
}

}  // namespace

bool isClusterCommand(const QString& name) { return operations().count(name) > 0; }

int runClusterCommand(const QString& name, const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("orvane-cli %1: one cluster operation; prints its result map.").arg(name));
  addClusterOptions(parser);
  if (const auto exit = parseOrExit(parser, arguments)) return *exit;
  auto read = readClusterOptions(parser);
  if (auto* usage = std::get_if<QString>(&read)) {
    writeErr(QStringLiteral("orvane-cli %1: %2").arg(name, *usage));
    return 2;
  }
  const ClusterOptions options = std::get<ClusterOptions>(std::move(read));
  if ((name == QStringLiteral("sync-models") || name == QStringLiteral("transfer-models")) && options.models.isEmpty()) {
    writeErr(QStringLiteral("orvane-cli %1: at least one --model ID is needed").arg(name));
    return 2;
  }
  try {
    const Json result = orvane::waitForTask(runOperation(operations().at(name), options));
    writeOut(options.json ? toBytes(result) + '\n' : QByteArray::fromStdString(result.dump(2)) + '\n');
    const bool success = result.is_object() && result.value("success", false) == true;
    return success ? 0 : 1;
  } catch (...) {
    writeErr(currentErrorText());
    return 2;
  }
}

}  // namespace orvane::cli
