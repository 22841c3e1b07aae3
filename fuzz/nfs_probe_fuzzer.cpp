// Output of the shared-filesystem probes run on a node (lsblk -J, df, findmnt, hostname -I):
// whatever a node prints is fed to every reader.
#include "fuzz_check.h"

#include "engine/nfs_parsers.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

  FUZZ_CHECK(parseFreeSpaceGb(text) >= 0);
  if (const std::optional<UnusedDevice> device = findUnusedDevice(text))
    FUZZ_CHECK(!device->isNvme || device->name.startsWith(QStringLiteral("nvme")));
  parseSizeBytes(text);
  for (const NfsMount& mount : parseNfsMounts(text)) FUZZ_CHECK(!mount.first.isEmpty());
  if (const std::optional<QString> ip = parseFirstIp(text)) {
    static const QRegularExpression quad(
        QRegularExpression::anchoredPattern(QStringLiteral(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})")));
    FUZZ_CHECK(quad.match(*ip).hasMatch() && *ip != QStringLiteral("127.0.0.1"));
  }
  return 0;
}
