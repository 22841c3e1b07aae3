#pragma once

#include <QStringList>

namespace orvane::cli {

// orvane-cli validate: runs the plan against agents that are already running.
// Returns the process exit status (0 pass, 1 fail, no completion or no report, 2 usage or error,
// 130 when SIGINT or SIGTERM stopped it).
int runValidateCommand(const QStringList& arguments);

}  // namespace orvane::cli
