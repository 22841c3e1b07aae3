#pragma once

#include "common/clock.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

// How long the TCP connect to a node's SSH port may take before the node counts as unreachable.
inline constexpr Millis kDefaultReachProbeLimit{2000};

// Opens and closes a TCP connection to `host`:`port` before SSH tries, so a node whose network
// is down costs `limit` instead of ssh's ConnectTimeout on every call. Nothing when SSH may go
// ahead (also when the name does not resolve here: ssh has its own ways to resolve it), else
// the text of the failure, saying which case it was:
//   "<host>:<port> unreachable: no answer within 2 s (TCP connect; node or its network down)"
//   "<host>:<port> unreachable: no route (TCP connect: host unreachable)"
//   "<host>:<port>: Connection refused (TCP connect: the node answers, nothing accepts SSH on that port)"
QCoro::Task<std::optional<QString>> probeSshPort(QString host, int port, Millis limit);

// What ssh's own connect said when a call given ConnectTimeout = `limit` (whole seconds) failed:
// the same cases and texts as probeSshPort, so a command needs no probe of its own (each probe
// costs the node's sshd a fork and re-exec). Only when nothing but ssh spoke: no standard
// output and no standard-error line other than ssh's connect lines and warnings, so a remote
// command that printed such a line is never taken for a connect failure (and never rerun).
struct SshConnectFailure {
  enum Kind {
    none,          // no connect failure of ssh's to `host`:`port` in the output
    unreachable,   // `text` says which case
    slowBanner,    // connected, but sshd sent no banner within the limit: busy, not dead
  };
  Kind kind = none;
  QString text;
};
SshConnectFailure sshConnectFailure(int exitCode, const QString& stdOut, const QString& stdErr, const QString& host,
                                    int port, Millis limit);

}  // namespace orvane
