#include "common/process_limits.h"
#include "cluster_commands.h"
#include "exec_command.h"
#include "history_commands.h"
#include "report_command.h"
#include "run_command.h"
#include "validate_command.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <memory>

namespace {

constexpr const char* kUsage =
    "usage: orvane-cli <command> [options]\n"
    "commands:\n"
    "  validate   run the validation plan against running agents (--help for options)\n"
    "  exec       run one shell command on many nodes over SSH (--help for options)\n"
    "  run        the whole campaign on the nodes of a hosts file (--help for options)\n"
    "  report     the PDF of a Markdown validation report (--help for options)\n"
    "  history    the recorded runs, newest first\n"
    "  show       one recorded run: steps, failed checks, issues\n"
    "  compare    what changed between two recorded runs, per node and check\n"
    "  baseline   set or show the run a node set is compared with\n"
    "  test-nodes | deploy-agents | start-agents | discover | setup-nfs | deploy-containers |\n"
    "  deploy-containers-cloud | sync-models | transfer-models | stop-containers | stop-agents\n"
    "             one cluster operation, printing its result map (--help for options)\n";

// Laying out a PDF needs fonts, which need a GUI application; headless, it draws offscreen.
bool needsFonts(int argc, char** argv) {
  if (argc < 2) return false;
  const QByteArray command(argv[1]);
  if (command == "report") return true;
  if (command != "run" && command != "validate") return false;
  for (int i = 2; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg == "--report" || arg.startsWith("--report=")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  orvane::raiseOpenFileLimit();
  // Qt's own poll loop rather than GLib's, whose socket notifiers live in a list: every
  // notifier toggled walks all open agent connections, a cost that grows with the cluster.
  if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QStringList args;
  for (int i = 0; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  // The application sees the program name only: a GUI application would act on options of its
  // own (--session, -platform, ...) and take them out of the command line.
  int appArgc = 1;
  std::unique_ptr<QCoreApplication> app;
  if (needsFonts(argc, argv)) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(appArgc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(appArgc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("orvane-cli"));
  if (args.size() < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const QString command = args.takeAt(1);
  if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == QLatin1String("validate")) return orvane::cli::runValidateCommand(args);
  if (command == QLatin1String("exec")) return orvane::cli::runExecCommand(args);
  if (command == QLatin1String("run")) return orvane::cli::runCampaignCommand(args);
  if (command == QLatin1String("report")) return orvane::cli::runReportCommand(args);
  if (command == QLatin1String("history")) return orvane::cli::runHistoryCommand(args);
  if (command == QLatin1String("show")) return orvane::cli::runShowCommand(args);
  if (command == QLatin1String("compare")) return orvane::cli::runCompareCommand(args);
  if (command == QLatin1String("baseline")) return orvane::cli::runBaselineCommand(args);
  if (orvane::cli::isClusterCommand(command)) return orvane::cli::runClusterCommand(command, args);
  std::fprintf(stderr, "orvane-cli: unknown command '%s'\n%s", command.toUtf8().constData(), kUsage);
  return 2;
}
