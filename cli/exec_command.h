#pragma once

#include <QStringList>

namespace orvane::cli {

// orvane-cli exec: one shell command on many nodes at once over SSH.
// Returns 0 when it succeeded on every host, 1 otherwise, 2 for a usage error.
int runExecCommand(const QStringList& arguments);

}  // namespace orvane::cli
