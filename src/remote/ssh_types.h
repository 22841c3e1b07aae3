#pragma once

#include "common/clock.h"

#include <QString>

#include <optional>

namespace orvane {

// Outcome of one remote operation. The exit code only ever appears inside `error`.
struct SshResult {
  bool success = false;
  QString stdOut;
  QString stdErr;
  std::optional<QString> error;

  static SshResult ok(QString out, QString err = {}) { return {true, std::move(out), std::move(err), std::nullopt}; }
  static SshResult failed(QString error, QString out = {}, QString err = {}) {
    return {false, std::move(out), std::move(err), std::move(error)};
  }
};

// Parallel SSH work to this many nodes at once: hundreds of simultaneous handshakes would hit
// sshd's MaxStartups and the local descriptor limit.
inline constexpr int kDefaultSshFanout = 64;
inline constexpr int kMaxSshFanout = 1024;

// The connection settings the operator enters once for the whole cluster, and the fan-out.
struct SshSettings {
  QString user;                         // may be empty
  std::optional<QString> password;      // never passed to ssh/scp, never logged
  int port = 0;                         // 0: not given
  std::optional<QString> identityFile;  // may start with "~/"
  int fanout = kDefaultSshFanout;       // nodes worked on at once (a sliding window)
};

// What one call runs against, after the user's ~/.ssh/config was consulted.
struct ResolvedSshTarget {
  QString host;
  int port = 0;  // 0 or less: not supplied
  QString user;
  std::optional<QString> password;
  std::optional<QString> identityFile;
  bool useNative = true;  // false: the in-process SSH library (password, no config entry)
  QString probeHost;      // the address the SSH port is probed at; empty: behind a proxy, no probe
};

// An upload that moves no byte for this long is ended, on both SSH paths: a node that stops
// reading (hung sshd, full pipe, dead link without a reset) must not hold the operation forever.
inline constexpr Millis kUploadIdleLimit{120000};

// "upload of <what> to <host> stalled: no progress for 120 s"
inline QString uploadStalledText(const QString& what, const QString& host, Millis limit) {
  const qint64 ms = limit.count();
  const QString seconds = ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0, 'f', 1);
  return QStringLiteral("upload of %1 to %2 stalled: no progress for %3 s").arg(what, host, seconds);
}

}  // namespace orvane
