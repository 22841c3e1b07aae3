#include "exec_command.h"

#include "common/fan_out.h"
#include "common/json.h"
#include "common/wait_for.h"
#include "console.h"
#include "remote/ssh_client.h"
#include "ssh_options.h"
#include "stop_signals.h"

#include <QCommandLineParser>

#include <cmath>
#include <cstdlib>

namespace orvane::cli {

namespace {

struct ExecOptions {
  QStringList hosts;
  SshSettings settings;
  Millis timeout{30000};
  QString command;
  bool json = false;
};

QCoro::Task<std::vector<SshResult>> runEverywhere(ExecOptions options) {
  SshClient client;
  // One command per node: each node's ssh is its own master, in the foreground, so a stop
  // still ends every connection and no ssh forks a master into the background.
  client.multiplexer().setPersist(std::chrono::seconds(0));
  // Ctrl-C or SIGTERM: the master connections are closed before the process ends.
  StopSignals stop(options.json);
  stop.onStop([&client, &stop, json = options.json] {
    client.closeConnections();
    printStopped(stop.name(), QStringLiteral("the command did not complete everywhere; SSH connections closed"),
                 json);
    std::_Exit(kStoppedExitCode);
  });
  co_return co_await fanOutWindow(options.hosts, options.settings.fanout, [&client, &options](const QString& host) {
    return client.runCommand(options.command, host, options.settings, options.timeout);
  });
}

QByteArray jsonLine(const QString& host, const SshResult& r) {
  Json line{{"host", toStd(host)}, {"success", r.success}, {"stdout", toStd(r.stdOut)}, {"stderr", toStd(r.stdErr)}};
  if (r.error) line["error"] = toStd(*r.error);
  return toBytes(line) + '\n';
}

QByteArray textBlock(const QString& host, const SshResult& r) {
  QByteArray block = "== " + host.toUtf8() + (r.success ? " ==\n" : " (failed) ==\n");
  for (const QString& part : {r.stdOut, r.stdErr, r.error.value_or(QString())}) {
    if (!part.isEmpty()) block += part.toUtf8() + '\n';
  }
  return block;
}

// The options, or a message for a usage error.
std::variant<ExecOptions, QString> readOptions(QCommandLineParser& parser) {
  ExecOptions options;
  options.hosts = parser.values(QStringLiteral("host"));
  if (options.hosts.isEmpty()) return QStringLiteral("at least one --host is needed");
  options.command = parser.positionalArguments().join(QLatin1Char(' '));
  if (options.command.trimmed().isEmpty()) return QStringLiteral("no command given after --");
  auto ssh = readSshOptions(parser);
  if (auto* usage = std::get_if<QString>(&ssh)) return *usage;
  options.settings = std::get<SshSettings>(ssh);
  if (parser.isSet(QStringLiteral("timeout"))) {
    bool ok = false;
    const double seconds = parser.value(QStringLiteral("timeout")).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
      return QStringLiteral("--timeout needs a number of seconds above 0");
    options.timeout = Millis(static_cast<qint64>(seconds * 1000));
  }
  options.json = parser.isSet(QStringLiteral("json"));
  return options;
}

}  // namespace

int runExecCommand(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Runs one shell command on every host over SSH, --fanout hosts at a time.\n"
                     "usage: orvane-cli exec --host H [--host H ...] [options] -- COMMAND"));
  parser.addOption({QStringLiteral("host"), QStringLiteral("Node address or name (repeat)."), QStringLiteral("H")});
  addSshOptions(parser);
  parser.addOption({QStringLiteral("timeout"), QStringLiteral("Seconds per host (default 30)."),
                    QStringLiteral("SECONDS")});
  parser.addOption({QStringLiteral("json"), QStringLiteral("One JSON object per host and line.")});
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The shell command, after --."));

  if (const auto exit = parseOrExit(parser, arguments)) return *exit;
  auto read = readOptions(parser);
  if (auto* usage = std::get_if<QString>(&read)) {
    writeErr(QStringLiteral("orvane-cli exec: ") + *usage);
    return 2;
  }
  const ExecOptions options = std::get<ExecOptions>(std::move(read));
  const std::vector<SshResult> results = orvane::waitForTask(runEverywhere(options));
  bool allSucceeded = true;
  for (size_t i = 0; i < results.size(); ++i) {
    writeOut(options.json ? jsonLine(options.hosts[int(i)], results[i]) : textBlock(options.hosts[int(i)], results[i]));
    allSucceeded = allSucceeded && results[i].success;
  }
  return allSucceeded ? 0 : 1;
}

}  // namespace orvane::cli
