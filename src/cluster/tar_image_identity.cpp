#include "cluster/tar_image_identity.h"

#include "cluster/container_image_id.h"
#include "remote/process_run.h"

#include <QFileInfo>
#include <QProcess>

namespace orvane {

QCoro::Task<std::optional<QString>> readTarEntryText(QString tarPath, QString entryName) {
  QProcess process;
  process.setStandardErrorFile(QProcess::nullDevice());
  QByteArray output;
  bool tooBig = false;
  // Collected as it arrives, so a huge member never sits in memory.
  QObject::connect(&process, &QProcess::readyReadStandardOutput, [&process, &output, &tooBig] {
    const QByteArray chunk = process.readAllStandardOutput();
    if (tooBig) return;
    output += chunk;
    if (output.size() > kMaxTarMemberBytes) {
      tooBig = true;
      output.clear();
      process.kill();
    }
  });
  try {
    co_await startProcess(process, QStringLiteral("tar"), {QStringLiteral("-xOf"), tarPath, entryName}, std::nullopt);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  process.closeWriteChannel();
  if (!co_await waitForExit(process, kTarMemberReadLimit)) {
    killProcess(process);
    co_return std::nullopt;
  }
  if (!tooBig) output += process.readAllStandardOutput();
  if (tooBig || output.size() > kMaxTarMemberBytes || exitCodeOf(process) != 0) co_return std::nullopt;
  const QString text = QString::fromUtf8(output);
  if (text.trimmed().isEmpty()) co_return std::nullopt;
  co_return text;
}

QCoro::Task<TarImageIdentity> imageIdFromTar(QString tarPath) {
  if (const std::optional<QString> manifest = co_await readTarEntryText(tarPath, QStringLiteral("manifest.json"))) {
    for (const QString& member : dockerManifestMemberNames(*manifest)) {
      if (const std::optional<QString> reason = escapingMemberNameReason(member)) {
        co_return TarImageIdentity{
            std::nullopt, QStringLiteral("Refusing %1: manifest.json names member \"%2\" outside the archive (%3)")
                              .arg(QFileInfo(tarPath).fileName(), member, *reason)};
      }
    }
    if (std::optional<QString> id = dockerConfigDigestFromManifestJson(*manifest)) co_return TarImageIdentity{id, {}};
  }
  const std::optional<QString> index = co_await readTarEntryText(tarPath, QStringLiteral("index.json"));
  const std::optional<QString> digest = index ? ociManifestDigestFromIndexJson(*index) : std::nullopt;
  if (!digest || !digest->startsWith(QStringLiteral("sha256:"))) co_return TarImageIdentity{};
  // The digest is canonical here (64 hex digits), so this member name stays inside the archive.
  const std::optional<QString> blob =
      co_await readTarEntryText(tarPath, QStringLiteral("blobs/sha256/") + digest->mid(7));
  co_return TarImageIdentity{blob ? ociConfigDigestFromManifestBlob(*blob) : std::nullopt, {}};
}

}  // namespace orvane
