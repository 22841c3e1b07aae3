#pragma once

#include <QStringList>

namespace orvane::cli {

// orvane-cli validate: runs the plan against agents that are already running.
// Returns the process exit status (0 pass, 1 fail or no completion, 2 usage or error).
int runValidateCommand(const QStringList& arguments);

}  // namespace orvane::cli
