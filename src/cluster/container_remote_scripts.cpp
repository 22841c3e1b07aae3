#include "cluster/container_remote_scripts.h"

#include "remote/shell_quote.h"

#include <QRegularExpression>

namespace orvane {

QString fallbackGpuVendorProbeCommand() {
  return QStringLiteral(
      "if [ -e /dev/kfd ] || [ -d /opt/rocm ] || command -v rocm-smi >/dev/null 2>&1 || command -v amd-smi "
      ">/dev/null 2>&1 || command -v rocminfo >/dev/null 2>&1; then echo amd; elif [ -e /proc/driver/nvidia/version ] "
      "|| command -v nvidia-smi >/dev/null 2>&1; then echo nvidia; else echo unknown; fi");
}

QString dockerImageInspectIdCommand(const QString& imageName) {
  const QString image = shellQuote(imageName);
  return QStringLiteral(
             "((docker image inspect %1 --format '{{.Id}}') || (sudo -n docker image inspect %1 --format '{{.Id}}')) "
             "2>/dev/null")
      .arg(image);
}

QString sharedTarPath(const QString& vendor, const QString& tarName) {
  return QLatin1String(kSharedContainerRoot) + vendor + QLatin1Char('/') + tarName;
}

QString sha256GuardCommand(const QString& quotedPath, const QString& sha256) {
  return QStringLiteral(
             "{ actual=$(sha256sum < %1 | cut -d' ' -f1); [ \"$actual\" = %2 ] || "
             "{ echo \"SHA256_MISMATCH ${actual:-unreadable}\"; false; }; }")
      .arg(quotedPath, shellQuote(sha256));
}

QString sharedTarCheckCommand(const QString& path, const QString& sha256) {
  const QString file = shellQuote(path);
  if (sha256.isEmpty()) return QStringLiteral("[ -s %1 ] && echo CACHED || echo MISSING").arg(file);
  return QStringLiteral("if [ -s %1 ]; then %2 && echo CACHED; else echo MISSING; fi; true")
      .arg(file, sha256GuardCommand(file, sha256));
}

QString sharedMountSourceCommand() {
  return QStringLiteral("awk '$2==\"/mnt/shared\"{print $1; exit}' /proc/mounts");
}

std::optional<QString> extractNfsServerIpFromMountSource(const QString& source) {
  static const QRegularExpression address(QStringLiteral("([0-9]{1,3}(?:\\.[0-9]{1,3}){3}):"));
  const QRegularExpressionMatch match = address.match(source.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

QString hubDownloadScript(const QString& url, const QString& sharedPath, const QString& sha256) {
  const QString directory = sharedPath.left(sharedPath.lastIndexOf(QLatin1Char('/')));
  const QString quotedUrl = shellQuote(url);
  const QStringList steps{
      QStringLiteral("set -e"),
      QStringLiteral("mkdir -p ") + shellQuote(directory),
      QStringLiteral("tmp=") + shellQuote(sharedPath + QStringLiteral(".part")),
      QStringLiteral("rm -f \"$tmp\""),
      QStringLiteral(
          "(curl -fsSL --retry 5 --retry-delay 3 --connect-timeout 20 -o \"$tmp\" %1 || wget -qO \"$tmp\" %1)")
          .arg(quotedUrl),
      QStringLiteral("[ -s \"$tmp\" ]"),
      sha256.isEmpty() ? QStringLiteral("true")
                       : QStringLiteral("%1 || { rm -f \"$tmp\"; exit 1; }")
                             .arg(sha256GuardCommand(QStringLiteral("\"$tmp\""), sha256)),
      QStringLiteral("mv \"$tmp\" ") + shellQuote(sharedPath),
      QStringLiteral("echo DOWNLOAD_OK"),
  };
  return steps.join(QStringLiteral("; "));
}

QString sharedTarLoadScript(const QString& sharedPath, const QString& sha256) {
  const QString file = shellQuote(sharedPath);
  const QString guard = sha256.isEmpty() ? QString() : sha256GuardCommand(file, sha256) + QStringLiteral(" || exit 1; ");
  return QStringLiteral("set -e; [ -s %1 ] || { echo TAR_MISSING; exit 1; }; %2"
                        "((docker load -i %1) || (sudo -n docker load -i %1)); echo LOAD_OK")
      .arg(file, guard);
}

bool isSafeContainerId(const QString& containerId) {
  static const QRegularExpression form(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._:-]{0,127}")));
  return form.match(containerId).hasMatch();
}

}  // namespace orvane
