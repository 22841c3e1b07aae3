#include "common/process_limits.h"
#include "cluster_commands.h"
#include "exec_command.h"
#include "run_command.h"
#include "validate_command.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr const char* kUsage =
    "usage: orvane-cli <command> [options]\n"
    "commands:\n"
    "  validate   run the validation plan against running agents (--help for options)\n"
    "  exec       run one shell command on many nodes over SSH (--help for options)\n"
    "  run        the whole campaign on the nodes of a hosts file (--help for options)\n"
    "  test-nodes | deploy-agents | start-agents | discover | setup-nfs | deploy-containers |\n"
    "  deploy-containers-cloud | sync-models | transfer-models | stop-containers\n"
    "             one cluster operation, printing its result map (--help for options)\n";

}  // namespace

int main(int argc, char** argv) {
  orvane::raiseOpenFileLimit();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("orvane-cli"));
  QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const QString command = args.takeAt(1);
  if (command == QLatin1String("validate")) return orvane::cli::runValidateCommand(args);
  if (command == QLatin1String("exec")) return orvane::cli::runExecCommand(args);
  if (command == QLatin1String("run")) return orvane::cli::runCampaignCommand(args);
  if (orvane::cli::isClusterCommand(command)) return orvane::cli::runClusterCommand(command, args);
  std::fprintf(stderr, "orvane-cli: unknown command '%s'\n%s", command.toUtf8().constData(), kUsage);
  return 2;
}
