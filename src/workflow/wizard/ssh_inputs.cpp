#include "workflow/wizard/ssh_inputs.h"

#include "cluster/api_provider.h"
#include "common/process_limits.h"
#include "remote/home_dir.h"
#include "remote/ssh_types.h"

#include <QFileInfo>

namespace orvane {

namespace {

std::optional<QString> presentText(const QString& text) {
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

int parseSshPort(const QString& text) {
  bool ok = false;
  const int port = text.trimmed().toInt(&ok, 10);
  return ok ? port : 0;
}

int parseSshFanout(const QString& text) {
  bool ok = false;
  const int width = text.trimmed().toInt(&ok, 10);
  return ok && width >= 1 && width <= kMaxSshFanout ? width : kDefaultSshFanout;
}

void applySshConfig(const SshInputs& inputs, ApiProvider& provider) {
  if (!inputs.password.isEmpty()) keepSecretsOutOfCoreDumps();
  provider.setSshUser(inputs.user.trimmed());
  provider.setSshPassword(presentText(inputs.password));
  provider.setSshPort(parseSshPort(inputs.port));
  provider.setSshKeyFilePath(presentText(inputs.identityFile.trimmed()));
  provider.setSshFanout(parseSshFanout(inputs.fanout));
}

std::optional<QString> sshInputsProblem(const SshInputs& inputs) {
  const QString port = inputs.port.trimmed();
  if (!port.isEmpty()) {
    bool ok = false;
    const int number = port.toInt(&ok, 10);
    if (!ok || number < 1 || number > 65535)
      return QStringLiteral("SSH port must be a number from 1 to 65535, not \"%1\".").arg(port);
  }
  const QString fanout = inputs.fanout.trimmed();
  if (!fanout.isEmpty()) {
    bool ok = false;
    const int width = fanout.toInt(&ok, 10);
    if (!ok || width < 1 || width > kMaxSshFanout)
      return QStringLiteral("Fan-out must be a number from 1 to %1 (nodes worked on at once), not \"%2\".")
          .arg(QString::number(kMaxSshFanout), fanout);
  }
  const QString identity = inputs.identityFile.trimmed();
  if (!identity.isEmpty()) {
    const QFileInfo file(expandHome(identity, resolveHomeDir()));
    if (!file.isFile()) return QStringLiteral("Identity file not found: %1").arg(identity);
  }
  return std::nullopt;
}

}  // namespace orvane
