#pragma once

#include <QString>
#include <QStringList>

namespace orvane::cli {

// True for the names of the single cluster operations (test-nodes, deploy-agents, ...).
bool isClusterCommand(const QString& name);

// Runs one cluster operation and prints its result map. Exit status: 0 when "success" is
// true, 1 when false, 2 for a usage error or a raised error.
int runClusterCommand(const QString& name, const QStringList& arguments);

}  // namespace orvane::cli
