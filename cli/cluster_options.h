#pragma once

#include "remote/ssh_types.h"

#include <QCommandLineParser>
#include <QStringList>

#include <optional>
#include <variant>

namespace orvane::cli {

// The options every cluster command shares.
struct ClusterOptions {
  QStringList hosts;
  SshSettings ssh;
  QString cloudUrl;
  std::optional<QString> modelsDir;
  std::optional<QString> tarsDir;
  QStringList models;
  std::optional<QString> target;
  bool json = false;
};

void addClusterOptions(QCommandLineParser& parser);
// The options, or the text of a usage error (hosts file unreadable or with invalid entries,
// bad port, password variable unset, ...).
std::variant<ClusterOptions, QString> readClusterOptions(const QCommandLineParser& parser);

}  // namespace orvane::cli
