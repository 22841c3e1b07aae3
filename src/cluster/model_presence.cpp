#include "cluster/model_presence.h"

#include "cluster/cluster_context.h"
#include "cluster/model_catalog.h"
#include "cluster/model_commands.h"
#include "common/fan_out.h"
#include "common/log.h"

#include <algorithm>

namespace orvane {

namespace {

constexpr Millis kPresenceTimeout{30000};
constexpr Millis kLinkTimeout{10000};

}  // namespace

QCoro::Task<bool> ModelPresence::remoteModelDirHasWeights(QString host, QString directory) {
  const SshResult result = co_await m_context.ssh.runCommand(modelWeightPresenceCommand(directory), host,
                                                             m_context.sshSettings, kPresenceTimeout);
  const bool found = result.success && result.stdOut.trimmed() == QStringLiteral("EXISTS");
  logLine("modelDetect", QStringLiteral("%1:%2 -> success=%3 stdout=\"%4\" error=%5 found=%6")
                             .arg(host, directory, result.success ? QStringLiteral("true") : QStringLiteral("false"),
                                  result.stdOut, result.error.value_or(QStringLiteral("null")),
                                  found ? QStringLiteral("true") : QStringLiteral("false")));
  co_return found;
}

QCoro::Task<bool> ModelPresence::nodeHasModelWeights(QString host, QString modelId) {
  const QString canonical = remoteModelDir(modelId);
  if (co_await remoteModelDirHasWeights(host, canonical)) co_return true;
  for (const QString& alias : modelDirectoryNames(modelId).mid(1)) {
    const QString aliasDir = remoteModelRoot() + QLatin1Char('/') + alias;
    if (!co_await remoteModelDirHasWeights(host, aliasDir)) continue;
    logLine("transferModels", QStringLiteral("%1: found weights via alias %2 on %3").arg(modelId, alias, host));
    // Best effort: the workloads read the canonical name, and only a later check decides.
    co_await m_context.ssh.runCommand(linkCanonicalModelDirCommand(canonical, aliasDir), host, m_context.sshSettings,
                                      kLinkTimeout);
    co_return true;
  }
  co_return false;
}

QCoro::Task<bool> ModelPresence::verifyModelWeightsOnTargets(QString modelId, QStringList hosts) {
  if (hosts.isEmpty()) co_return false;
  const auto check = [this, modelId](const QString& host) { return nodeHasModelWeights(host, modelId); };
  const std::vector<bool> present = co_await fanOutWindow(hosts, m_context.sshSettings.fanout, check);
  co_return std::all_of(present.begin(), present.end(), [](bool p) { return p; });
}

}  // namespace orvane
