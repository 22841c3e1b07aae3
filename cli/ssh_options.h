#pragma once

#include "remote/ssh_types.h"

#include <QCommandLineParser>
#include <QStringList>

#include <optional>
#include <variant>

namespace orvane::cli {

// --user, --port, --identity, --password-env (the password itself never on the command line)
// and --fanout.
void addSshOptions(QCommandLineParser& parser);
// The settings, or the text of a usage error. The --password-env variable is removed from
// the environment once read, and core dumps are turned off while the password is held.
std::variant<SshSettings, QString> readSshOptions(const QCommandLineParser& parser);

// Parses the arguments; prints the error or the help text. Returns the exit status when the
// command should end here (2 for a bad argument, 0 after --help), nothing to go on.
std::optional<int> parseOrExit(QCommandLineParser& parser, const QStringList& arguments);

}  // namespace orvane::cli
