#include "cluster_options.h"

#include "clients/cloud_client.h"
#include "common/agent_token.h"
#include "ssh_options.h"
#include "workflow/wizard/ip_list_parser.h"

#include <QFile>

namespace orvane::cli {

namespace {

constexpr qint64 kMaxHostsFileBytes = 4 * 1024 * 1024;

std::variant<QStringList, QString> readHostsFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
  if (file.size() > kMaxHostsFileBytes) return QStringLiteral("%1 is too large for a hosts file").arg(path);
  const IpListParse parsed = parseIpFile(file.readAll());
  if (!parsed.invalidTokens.isEmpty())
    return QStringLiteral("%1 has invalid entries: %2").arg(path, parsed.invalidTokens.join(QStringLiteral(", ")));
  if (parsed.validHosts.isEmpty()) return QStringLiteral("%1 lists no hosts").arg(path);
  return parsed.validHosts;
}

}  // namespace

void addClusterOptions(QCommandLineParser& parser) {
  parser.addOption({QStringLiteral("hosts"), QStringLiteral("IP list file (.txt or .csv), one node per line."),
                    QStringLiteral("FILE")});
  addSshOptions(parser);
  parser.addOption({QStringLiteral("cloud"), QStringLiteral("Cloud service base URL."), QStringLiteral("URL"),
                    defaultCloudBaseUrl()});
  parser.addOption({QStringLiteral("models"), QStringLiteral("Local model directory."), QStringLiteral("DIR")});
  parser.addOption({QStringLiteral("tars"), QStringLiteral("Directory of container image tars."), QStringLiteral("DIR")});
  parser.addOption({QStringLiteral("model"), QStringLiteral("Model id (repeat)."), QStringLiteral("ID")});
  parser.addOption({QStringLiteral("target"), QStringLiteral("The one node to transfer models to."),
                    QStringLiteral("HOST")});
  addAgentTokenOption(parser);
  parser.addOption({QStringLiteral("json"), QStringLiteral("Machine-readable output.")});
  parser.addHelpOption();
}

void addAgentTokenOption(QCommandLineParser& parser) {
  parser.addOption({QStringLiteral("agent-token-file"),
                    QStringLiteral("The agents' bearer token is the first line of FILE (default for cluster "
                                   "commands: a fresh one per command)."),
                    QStringLiteral("FILE")});
}

std::variant<std::optional<QByteArray>, QString> readAgentTokenOption(const QCommandLineParser& parser) {
  if (!parser.isSet(QStringLiteral("agent-token-file"))) return std::optional<QByteArray>();
  auto token = readAgentTokenFile(parser.value(QStringLiteral("agent-token-file")));
  if (auto* error = std::get_if<QString>(&token)) return QStringLiteral("--agent-token-file: ") + *error;
  return std::optional<QByteArray>(std::get<QByteArray>(token));
}

std::variant<ClusterOptions, QString> readClusterOptions(const QCommandLineParser& parser, bool hostsRequired) {
  ClusterOptions options;
  if (!parser.positionalArguments().isEmpty())
    return QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
  if (hostsRequired) {
    if (!parser.isSet(QStringLiteral("hosts"))) return QStringLiteral("--hosts FILE is required");
    auto hosts = readHostsFile(parser.value(QStringLiteral("hosts")));
    if (auto* error = std::get_if<QString>(&hosts)) return *error;
    options.hosts = std::get<QStringList>(hosts);
  }

  auto ssh = readSshOptions(parser);
  if (auto* usage = std::get_if<QString>(&ssh)) return *usage;
  options.ssh = std::get<SshSettings>(ssh);
  options.cloudUrl = parser.value(QStringLiteral("cloud"));
  if (parser.isSet(QStringLiteral("models"))) options.modelsDir = parser.value(QStringLiteral("models"));
  if (parser.isSet(QStringLiteral("tars"))) options.tarsDir = parser.value(QStringLiteral("tars"));
  options.models = parser.values(QStringLiteral("model"));
  if (parser.isSet(QStringLiteral("target"))) options.target = parser.value(QStringLiteral("target"));
  auto token = readAgentTokenOption(parser);
  if (auto* error = std::get_if<QString>(&token)) return *error;
  options.agentToken = std::get<std::optional<QByteArray>>(token);
  options.json = parser.isSet(QStringLiteral("json"));
  return options;
}

}  // namespace orvane::cli
