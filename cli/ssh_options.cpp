#include "ssh_options.h"

#include "console.h"

#include "common/process_limits.h"

namespace orvane::cli {

void addSshOptions(QCommandLineParser& parser) {
  parser.addOption({QStringLiteral("user"), QStringLiteral("SSH login user."), QStringLiteral("U")});
  parser.addOption({QStringLiteral("port"), QStringLiteral("SSH port."), QStringLiteral("P")});
  parser.addOption({QStringLiteral("identity"), QStringLiteral("SSH private key file."), QStringLiteral("FILE")});
  parser.addOption({QStringLiteral("password-env"),
                    QStringLiteral("Read the SSH password from this environment variable."), QStringLiteral("VAR")});
  parser.addOption({QStringLiteral("fanout"),
                    QStringLiteral("Nodes worked on at once over SSH (default %1).").arg(kDefaultSshFanout),
                    QStringLiteral("N")});
}

std::variant<SshSettings, QString> readSshOptions(const QCommandLineParser& parser) {
  SshSettings settings;
  settings.user = parser.value(QStringLiteral("user"));
  if (parser.isSet(QStringLiteral("port"))) {
    bool ok = false;
    settings.port = parser.value(QStringLiteral("port")).toInt(&ok);
    if (!ok || settings.port < 1 || settings.port > 65535) return QStringLiteral("--port needs a number from 1 to 65535");
  }
  if (parser.isSet(QStringLiteral("fanout"))) {
    bool ok = false;
    settings.fanout = parser.value(QStringLiteral("fanout")).toInt(&ok);
    if (!ok || settings.fanout < 1 || settings.fanout > kMaxSshFanout)
      return QStringLiteral("--fanout needs a number from 1 to %1").arg(kMaxSshFanout);
  }
  if (parser.isSet(QStringLiteral("identity"))) settings.identityFile = parser.value(QStringLiteral("identity"));
  if (parser.isSet(QStringLiteral("password-env"))) {
    const QString var = parser.value(QStringLiteral("password-env"));
    const QByteArray name = var.toUtf8();
    const QString password = qEnvironmentVariable(name.constData());
    // Children inherit the environment (ssh, its helpers, shells): the password stays here.
    if (!name.isEmpty()) qunsetenv(name.constData());
    if (password.isEmpty()) return QStringLiteral("environment variable %1 is not set or empty").arg(var);
    keepSecretsOutOfCoreDumps();
    settings.password = password;
  }
  return settings;
}

std::optional<int> parseOrExit(QCommandLineParser& parser, const QStringList& arguments) {
  if (!parser.parse(arguments)) {
    writeErr(parser.errorText());
    return 2;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    writeOut(parser.helpText().toUtf8());
    return 0;
  }
  return std::nullopt;
}

}  // namespace orvane::cli
