#pragma once

#include "remote/ssh_types.h"

#include <QMap>
#include <QStringList>

#include <optional>
#include <vector>

namespace orvane {

// One "Host" block of ~/.ssh/config.
struct SshConfigEntry {
  QStringList patterns;
  QMap<QString, QString> options;  // lower-cased keyword -> first value in the block
};

// What the configuration says about one host.
struct SshConfig {
  bool matched = false;
  std::optional<QString> user;
  std::optional<int> port;
  std::optional<QString> identityFile;
  std::optional<QString> hostName;
  bool proxied = false;  // ProxyJump or ProxyCommand: the node is not reached directly
};

// Byte-order marks and surrounding white space and quotes removed.
QString normalizeHost(const QString& text);

// The Host blocks of a configuration file's text, in file order.
std::vector<SshConfigEntry> parseSshConfig(const QString& text);

bool entryMatchesHost(const SshConfigEntry& entry, const QString& host);

// First matching block wins per keyword.
SshConfig resolveConfigForHost(const std::vector<SshConfigEntry>& entries, const QString& host);

// Fills the settings left at their defaults from the configuration and picks the path.
ResolvedSshTarget resolveTarget(const QString& host, const SshSettings& settings, const SshConfig& config,
                                const std::optional<QString>& home);

// The entries of home + "/.ssh/config", read once per program run (an empty result too).
// Throws FormatError when the file is not UTF-8 text; nothing is cached then.
const std::vector<SshConfigEntry>& loadSshConfigEntries();

}  // namespace orvane
