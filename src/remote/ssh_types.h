#pragma once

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

// The four connection settings the operator enters once for the whole cluster.
struct SshSettings {
  QString user;                         // may be empty
  std::optional<QString> password;      // never passed to ssh/scp, never logged
  int port = 0;                         // 0: not given
  std::optional<QString> identityFile;  // may start with "~/"
};

// What one call runs against, after the user's ~/.ssh/config was consulted.
struct ResolvedSshTarget {
  QString host;
  int port = 0;  // 0 or less: not supplied
  QString user;
  std::optional<QString> password;
  std::optional<QString> identityFile;
  bool useNative = true;  // false: the in-process SSH library (password, no config entry)
};

}  // namespace orvane
