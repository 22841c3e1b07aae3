#include "remote/ssh_config.h"

#include "common/errors.h"
#include "remote/home_dir.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace orvane {

QString normalizeHost(const QString& text) {
  static const QRegularExpression quotes(QStringLiteral("^['\"]+|['\"]+$"));
  QString host = text;
  host.remove(QChar(0xFEFF));
  return host.trimmed().remove(quotes);
}

std::vector<SshConfigEntry> parseSshConfig(const QString& text) {
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  std::vector<SshConfigEntry> entries;
  std::optional<SshConfigEntry> open;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList words = line.split(spaces);
    if (words.size() < 2) continue;
    const QString keyword = words.first().toLower();
    const QString value = line.mid(words.first().size()).trimmed();
    if (keyword == QStringLiteral("host")) {
      if (open) entries.push_back(std::move(*open));
      open = SshConfigEntry{value.split(spaces, Qt::SkipEmptyParts), {}};
    } else if (open && !open->options.contains(keyword)) {
      open->options.insert(keyword, value);
    }
  }
  if (open) entries.push_back(std::move(*open));
  return entries;
}

namespace {

bool globMatches(const QString& pattern, const QString& host) {
  QString regex = QRegularExpression::escape(pattern);
  regex.replace(QStringLiteral("\\*"), QStringLiteral(".*")).replace(QStringLiteral("\\?"), QStringLiteral("."));
  return QRegularExpression(QStringLiteral("^") + regex + QStringLiteral("$")).match(host).hasMatch();
}

}  // namespace

bool entryMatchesHost(const SshConfigEntry& entry, const QString& host) {
  bool positive = false;
  for (const QString& raw : entry.patterns) {
    const QString pattern = raw.trimmed();
    if (pattern.isEmpty()) continue;
    if (pattern.startsWith(QLatin1Char('!'))) {
      if (globMatches(pattern.mid(1), host)) return false;
    } else if (globMatches(pattern, host)) {
      positive = true;
    }
  }
  return positive;
}

SshConfig resolveConfigForHost(const std::vector<SshConfigEntry>& entries, const QString& host) {
  QMap<QString, QString> collected;
  bool matched = false;
  for (const SshConfigEntry& entry : entries) {
    if (!entryMatchesHost(entry, host)) continue;
    matched = true;
    for (auto it = entry.options.begin(); it != entry.options.end(); ++it) {
      if (!collected.contains(it.key())) collected.insert(it.key(), it.value());
    }
  }
  if (!matched) return {};
  SshConfig config;
  config.matched = true;
  if (collected.contains(QStringLiteral("user"))) config.user = collected.value(QStringLiteral("user"));
  bool numeric = false;
  const int port = collected.value(QStringLiteral("port")).toInt(&numeric);
  if (numeric) config.port = port;
  if (collected.contains(QStringLiteral("identityfile")))
    config.identityFile = collected.value(QStringLiteral("identityfile"));
  if (collected.contains(QStringLiteral("hostname"))) config.hostName = collected.value(QStringLiteral("hostname"));
  const auto set = [&collected](const char* key) {
    const QString value = collected.value(QString::fromLatin1(key)).trimmed();
    return !value.isEmpty() && value.compare(QStringLiteral("none"), Qt::CaseInsensitive) != 0;
  };
  config.proxied = set("proxyjump") || set("proxycommand");
  return config;
}

ResolvedSshTarget resolveTarget(const QString& host, const SshSettings& settings, const SshConfig& config,
                                const std::optional<QString>& home) {
  ResolvedSshTarget target;
  target.host = normalizeHost(host);
  target.user = settings.user;
  target.port = settings.port;
  target.identityFile = settings.identityFile;
  target.password = settings.password;

  if (config.matched) {
    const QString trimmedUser = settings.user.trimmed();
    if (trimmedUser.isEmpty() || trimmedUser == QStringLiteral("root")) target.user = config.user.value_or(QString());
    if ((settings.port <= 0 || settings.port == 22) && config.port) target.port = *config.port;
    const bool identityDefault = !settings.identityFile || settings.identityFile->trimmed().isEmpty();
    if (identityDefault && config.identityFile && !config.identityFile->isEmpty())
      target.identityFile = config.identityFile;
  }
  if (target.identityFile && !target.identityFile->isEmpty())
    target.identityFile = expandHome(*target.identityFile, home);
  target.useNative = config.matched || !settings.password || settings.password->isEmpty();
  if (!config.proxied) {
    // %h is the only token worth expanding here; any other leaves the probe to ssh.
    QString name = config.hostName.value_or(target.host);
    name.replace(QStringLiteral("%h"), target.host);
    if (!name.contains(QLatin1Char('%'))) target.probeHost = name;
  }
  return target;
}

const std::vector<SshConfigEntry>& loadSshConfigEntries() {
  static std::optional<std::vector<SshConfigEntry>> cache;
  if (cache) return *cache;
  std::vector<SshConfigEntry> entries;
  if (const auto path = sshConfigPath(resolveHomeDir())) {
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
      throw FormatError(QStringLiteral("Cannot read %1: %2").arg(*path, file.errorString()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(file.readAll());
    if (utf8.hasError()) throw FormatError(QStringLiteral("%1 is not valid UTF-8 text").arg(*path));
    entries = parseSshConfig(text);
  }
  cache = std::move(entries);
  return *cache;
}

}  // namespace orvane
