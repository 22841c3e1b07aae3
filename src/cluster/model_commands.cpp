#include "cluster/model_commands.h"

#include "cluster/model_catalog.h"
#include "remote/shell_quote.h"

#include <QStringList>

namespace orvane {

QString remoteModelRoot() { return QStringLiteral("/mnt/shared/models"); }

QString remoteModelDir(const QString& modelId) { return remoteModelRoot() + QLatin1Char('/') + modelId; }

QString modelWeightPresenceTest(const QString& directory) {
  QStringList names;
  for (const QString& ending : modelWeightExtensions())
    names << QStringLiteral("-name ") + shellQuote(QLatin1Char('*') + ending);
  const QString dir = shellQuote(directory);
  return QStringLiteral("[ -d %1 ] && find %1 -maxdepth 2 -type f \\( %2 \\) -print -quit | grep -q .")
      .arg(dir, names.join(QStringLiteral(" -o ")));
}

QString modelWeightPresenceCommand(const QString& directory) {
  return modelWeightPresenceTest(directory) + QStringLiteral(" && echo EXISTS || echo MISSING");
}

QString linkCanonicalModelDirCommand(const QString& canonicalDir, const QString& aliasDir) {
  const QString canonical = shellQuote(canonicalDir);
  return QStringLiteral("set -e; if [ -L %1 ]; then rm -f %1; fi; if [ ! -e %1 ]; then ln -s %2 %1; fi")
      .arg(canonical, shellQuote(aliasDir));
}

QString prepareRemoteModelDirCommand(const QString& modelId) {
  const QString dir = remoteModelDir(modelId);
  return QStringLiteral("mkdir -p %1 && rm -rf %2 2>/dev/null; true")
      .arg(shellQuote(dir), shellQuote(dir + QStringLiteral("/.cache")));
}

}  // namespace orvane
