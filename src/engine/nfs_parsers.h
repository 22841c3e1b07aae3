#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace orvane {

// A whole disk without partitions, mount or filesystem.
struct UnusedDevice {
  QString name;         // kernel name, such as nvme1n1
  qint64 sizeBytes = 0;
  bool isNvme = false;  // non-rotational and named nvme*
};

// (target, source) of one mounted NFS share.
using NfsMount = std::pair<QString, QString>;

// Free GiB from `df -BG --output=avail,...`; 0 when no line reads as "<n>G".
int parseFreeSpaceGb(const QString& text);

// The largest unused whole disk in `lsblk -J` output; nothing on any decoding error.
std::optional<UnusedDevice> findUnusedDevice(const QString& text);

// "931.5G", "1.8T", "512" as bytes (binary multiples, truncated); 0 when unreadable.
qint64 parseSizeBytes(const QString& text);

// Lines of `findmnt -o TARGET,SOURCE -n`; "NONE" and blank lines give nothing.
std::vector<NfsMount> parseNfsMounts(const QString& text);

// The first IPv4 address of `hostname -I` other than 127.0.0.1.
std::optional<QString> parseFirstIp(const QString& text);

}  // namespace orvane
