#include "workflow/run/nfs_phase_report.h"

#include "workflow/actions/result_maps.h"

namespace orvane {

NfsPhaseReport reportNfsSetup(const Json& result) {
  NfsPhaseReport report;
  if (!isTrue(result, "success")) {
    const std::optional<QString> error = textMember(result, "error");
    report.lines.append(QStringLiteral("NFS setup failed") +
                        (error ? QStringLiteral(" (") + *error + u')' : QString()) +
                        QStringLiteral(". Models will be SCP'd to all nodes individually."));
    return report;
  }
  report.serverIp = textMember(result, "server_ip");
  report.lines.append(QStringLiteral("NFS ready: server=") + valueText(result, "server_ip") +
                      QStringLiteral(", export=") + valueText(result, "export_path"));
  for (const Json& client : listOf(result, "clients")) {
    const QString host = textMember(client, "hostname").value_or(QStringLiteral("?"));
    const QString outcome =
        isTrue(client, "mounted")
            ? QStringLiteral("mounted")
            : QStringLiteral("MOUNT FAILED: ") + textMember(client, "error").value_or(QStringLiteral("unknown error"));
    report.lines.append(QStringLiteral("  ") + host + QStringLiteral(" — ") + outcome);
  }
  return report;
}

NfsPhaseReport reportNfsSetupError(const QString& error) {
  return {{QStringLiteral("NFS setup error (") + error + QStringLiteral("). Models will be SCP'd to all nodes.")},
          std::nullopt};
}

}  // namespace orvane
