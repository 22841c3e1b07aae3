#include "cluster/agent_binaries.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/packaged_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvane {

namespace {

const QString kGenericKey = QStringLiteral("assets/agent/helvo-agent");

std::optional<QByteArray> readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

}  // namespace

QString agentAssetKey(const QString& architecture) {
  if (architecture == QStringLiteral("amd64")) return QStringLiteral("assets/agent/helvo-agent-amd64");
  if (architecture == QStringLiteral("arm64")) return QStringLiteral("assets/agent/helvo-agent-arm64");
  return kGenericKey;
}

QStringList agentBinaryCandidates(const QString& assetKey, const QString& workingDir, const QString& executableDir) {
  const QString name = assetKey.mid(assetKey.lastIndexOf(QLatin1Char('/')) + 1);
  QStringList candidates;
  for (const QString& relative :
       {QStringLiteral("assets/agent/"), QStringLiteral("gui/assets/agent/"), QStringLiteral("../gui/assets/agent/")})
    candidates << workingDir + QLatin1Char('/') + relative + name;
  QDir dir(executableDir);
  for (int i = 0; i < 10; ++i) {
    candidates << dir.path() + QStringLiteral("/assets/agent/") + name
               << dir.path() + QStringLiteral("/gui/assets/agent/") + name;
    if (!dir.cdUp()) break;
  }
  candidates.removeDuplicates();
  return candidates;
}

std::optional<QString> findLocalAgentBinary(const QString& assetKey) {
  for (const QString& path :
       agentBinaryCandidates(assetKey, QDir::currentPath(), QCoreApplication::applicationDirPath())) {
    if (QFileInfo(path).isFile()) return path;
  }
  return std::nullopt;
}

QByteArray loadAgentBinary(const QString& architecture) {
  const QString key = agentAssetKey(architecture);
  if (key != kGenericKey) {
    if (const auto path = findLocalAgentBinary(key)) {
      if (auto bytes = readFile(*path)) {
        logLine("deployAgents", QStringLiteral("Using local agent binary: ") + *path);
        return *bytes;
      }
    }
    if (auto bytes = packagedAsset(key)) return *bytes;
  }
  if (const auto path = findLocalAgentBinary(kGenericKey)) {
    if (auto bytes = readFile(*path)) {
      logLine("deployAgents", QStringLiteral("Using legacy local agent binary: ") + *path);
      return *bytes;
    }
  }
  if (auto bytes = packagedAsset(kGenericKey)) return *bytes;
  throw StateError(QStringLiteral("No agent executable for %1: neither %2 on disk nor among the packaged assets")
                       .arg(architecture, key));
}

}  // namespace orvane
