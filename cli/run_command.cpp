#include "run_command.h"

#include "cluster/cloud_orvane_api.h"
#include "cluster_options.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/wait_for.h"
#include "engine/check_deadline.h"
#include "console.h"
#include "ssh_options.h"
#include "event_output.h"
#include "report/pdf_download.h"
#include "report_collector.h"
#include "report_output.h"
#include "workflow/before_step_sync.h"
#include "workflow/reachability_ladder.h"
#include "workflow/upload_rules.h"

#include <QFileInfo>
#include <QUuid>

namespace orvane::cli {

namespace {

class CampaignRunner {
 public:
  CampaignRunner(ClusterOptions options, std::optional<QString> reportPath, bool keepAgents,
                 std::optional<Millis> checkTimeout)
      : m_options(std::move(options)),
        m_reportPath(std::move(reportPath)),
        m_keepAgents(keepAgents),
        m_api(m_options.cloudUrl) {
    m_api.setCheckTimeout(checkTimeout);
  }

  QCoro::Task<int> run() {
    co_await campaign();
    if (m_reportPath) co_await writeReport(*m_reportPath);
    // Nothing of the campaign stays open on the nodes: agents, their token, their containers.
    if (m_agentsStarted && !m_keepAgents) co_await step(QStringLiteral("stop_agents"), m_api.stopAgents());
    co_return finish();
  }

 private:
  QCoro::Task<> campaign() {
    m_api.setSessionId(m_sessionId);
    m_api.setSshUser(m_options.ssh.user);
    m_api.setSshPassword(m_options.ssh.password);
    m_api.setSshPort(m_options.ssh.port);
    m_api.setSshKeyFilePath(m_options.ssh.identityFile);
    if (m_options.agentToken) m_api.setAgentToken(*m_options.agentToken);

    report(QStringLiteral("submit_cluster_ips"), co_await m_api.submitClusterIps(m_options.hosts));
    const Json reachability = co_await testNodesWithRetries();
    if (!anyNode(reachability, "status", Json("reachable"))) co_return;
    co_await step(QStringLiteral("deploy_agents"), m_api.deployAgents());
    m_agentsStarted = true;
    const Json started = co_await step(QStringLiteral("start_agents"), m_api.startAgents());
    if (!anyNode(started, "started", Json(true))) co_return;
    co_await discover();
    const Json nfs = co_await step(QStringLiteral("setup_nfs"), m_api.setupNfs(), /*counts=*/false);
    std::optional<QString> nfsServer;
    if (nfs.value("success", false) == true && nfs.contains("server_ip") && nfs["server_ip"].is_string())
      nfsServer = toQ(nfs["server_ip"].get<std::string>());
    co_await validate(nfsServer);
  }

  // The cloud's report, else the local one from what the run collected; Markdown beside the PDF.
  QCoro::Task<> writeReport(QString pdfPath) {
    Json result;
    if (!m_collector.completed()) {
      // Without a completion there is nothing to certify or to refuse.
      result = Json{{"success", false}, {"error", "not written: the validation did not complete"}};
    } else {
      const CampaignReport campaign =
          co_await campaignReport(m_api, m_collector.inputs(m_sessionId), QDate::currentDate());
      const QString markdownPath = markdownPathFor(pdfPath);
      const SavedFile markdown = saveFileAtomically(campaign.markdown.toUtf8(), markdownPath);
      const std::optional<QString> pdfError =
          writeReportPdf(campaign.markdown, m_sessionId, QDate::currentDate(), pdfPath);
      if (pdfError || !markdown.ok()) {
        result = Json{{"success", false}, {"error", toStd(pdfError.value_or(markdown.error.value_or(QString())))}};
      } else {
        result = Json{{"success", true},
                      {"source", campaign.fromCloud ? "cloud" : "local"},
                      {"pdf", toStd(QFileInfo(pdfPath).absoluteFilePath())},
                      {"markdown", toStd(QFileInfo(markdownPath).absoluteFilePath())}};
      }
    }
    if (result.value("success", false) != true) m_operationFailed = true;
    report(QStringLiteral("report"), result);
    if (!m_options.json && result.value("success", false) == true)
      writeOut(QStringLiteral("Report PDF written to %1\n").arg(toQ(result["pdf"].get<std::string>())).toUtf8());
  }

  int finish() {
    m_api.dispose();
    if (m_completion == QStringLiteral("pass") && !m_operationFailed) return 0;
    return 1;
  }

  void report(const QString& operation, const Json& result) {
    if (m_options.json) {
      writeOut(toBytes(Json{{"operation", toStd(operation)}, {"result", result}}) + '\n');
    } else {
      writeOut(QStringLiteral("== %1 ==\n").arg(operation).toUtf8() + QByteArray::fromStdString(result.dump(2)) + '\n');
    }
  }

  // Shared-storage setup may fail honestly (no NFS server tools); models then go to every node.
  QCoro::Task<Json> step(QString name, QCoro::Task<Json> operation, bool counts = true) {
    Json result;
    try {
      result = co_await std::move(operation);
    } catch (...) {
      result = Json{{"success", false}, {"error", toStd(currentErrorText())}};
    }
    if (counts && result.value("success", false) != true) m_operationFailed = true;
    report(name, result);
    co_return result;
  }

  static bool anyNode(const Json& result, const char* key, const Json& value) {
    if (!result.contains("nodes")) return false;
    for (const Json& node : result["nodes"]) {
      if (node.value(key, Json()) == value) return true;
    }
    return false;
  }

  QCoro::Task<Json> testNodesWithRetries() {
    const int attempts = m_options.reachabilityAttempts;
    const Json result = co_await orvane::testNodesWithRetries(m_api, systemClock(), attempts, [attempts](int attempt, int wait) {
      logLine("run", QStringLiteral("not every node is reachable yet; retrying in %1s (attempt %2/%3)")
                         .arg(wait)
                         .arg(attempt + 1)
                         .arg(attempts));
    });
    if (result.value("success", false) != true) m_operationFailed = true;
    report(QStringLiteral("test_nodes"), result);
    co_return result;
  }

  QCoro::Task<> discover() {
    Json result;
    try {
      Json workers = Json::array();
      for (const AgentCard& card : co_await m_api.discoverWorkers())
        workers.push_back(Json{{"name", toStd(card.name)}, {"url", toStd(card.url)}});
      result = Json{{"success", true}, {"workers", std::move(workers)}};
    } catch (...) {
      // The round re-probes every agent and drops the ones that do not answer.
      result = Json{{"success", false}, {"error", toStd(currentErrorText())}};
      m_operationFailed = true;
    }
    report(QStringLiteral("discover_workers"), result);
  }

  QCoro::Task<> validate(std::optional<QString> nfsServer) {
    const bool json = m_options.json;
    BeforeStepSync::Output output{
        [](const QString&) {},
        [json](const QString& line) {
          if (json)
            writeErr(line);
          else
            writeOut(line.toUtf8() + '\n');
        }};
    auto sync = std::make_shared<BeforeStepSync>(m_api, output, m_options.modelsDir, nfsServer);
    auto stream =
        m_api.runValidationStream([] { return false; }, BeforeStepSync::callback(sync), 1, m_sessionId);
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      const ValidationEvent& event = *it;
      writeOut(json ? eventJsonLine(event) : eventTextLine(event));
      m_collector.onEvent(event);
      if (event.type == QLatin1String("validation_complete")) m_completion = event.status.value_or(QString());
      co_await ++it;
    }
  }

  ClusterOptions m_options;
  std::optional<QString> m_reportPath;
  bool m_keepAgents = false;
  bool m_agentsStarted = false;
  CloudOrvaneApi m_api;
  ReportCollector m_collector;
  QString m_sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  bool m_operationFailed = false;
  std::optional<QString> m_completion;
};

QCoro::Task<int> runCampaign(ClusterOptions options, std::optional<QString> reportPath, bool keepAgents,
                             std::optional<Millis> checkTimeout) {
  CampaignRunner runner(std::move(options), std::move(reportPath), keepAgents, checkTimeout);
  co_return co_await runner.run();
}

}  // namespace

int runCampaignCommand(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "orvane-cli run: the whole campaign: session, reachability, agents, shared storage, validation."));
  addClusterOptions(parser);
  parser.addOption({QStringLiteral("report"),
                    QStringLiteral("After the run, write the validation report as a PDF here (its Markdown beside it)."),
                    QStringLiteral("FILE")});
  parser.addOption({QStringLiteral("keep-agents"),
                    QStringLiteral("Leave the agents running after the campaign (default: stop them, remove their "
                                   "token file and containers).")});
  parser.addOption({QStringLiteral("check-timeout"),
                    QStringLiteral("Seconds to wait for each check's reply, replacing every default deadline."),
                    QStringLiteral("SECONDS")});
  parser.addOption({QStringLiteral("reachability-attempts"),
                    QStringLiteral("SSH reachability attempts before giving up on unreachable nodes, 1 to 6 (waits "
                                   "of 5, 10, 20, 40 and 60 s between them)."),
                    QStringLiteral("N"), QString::number(kSshAttempts)});
  if (const auto exit = parseOrExit(parser, arguments)) return *exit;
  auto read = readClusterOptions(parser);
  if (auto* usage = std::get_if<QString>(&read)) {
    writeErr(QStringLiteral("orvane-cli run: ") + *usage);
    return 2;
  }
  bool attemptsOk = false;
  const int attempts = parser.value(QStringLiteral("reachability-attempts")).toInt(&attemptsOk);
  if (!attemptsOk || attempts < 1 || attempts > kSshAttempts) {
    writeErr(QStringLiteral("orvane-cli run: --reachability-attempts needs a whole number from 1 to %1").arg(kSshAttempts));
    return 2;
  }
  std::get<ClusterOptions>(read).reachabilityAttempts = attempts;
  std::optional<QString> reportPath;
  if (parser.isSet(QStringLiteral("report"))) {
    reportPath = parser.value(QStringLiteral("report"));
    // Found out now rather than after an hour of validation.
    for (const QString& path : {*reportPath, markdownPathFor(*reportPath)}) {
      if (const auto unusable = unusableOutputPath(path)) {
        writeErr(QStringLiteral("orvane-cli run: --report: ") + *unusable);
        return 2;
      }
    }
  }
  std::optional<Millis> checkTimeout;
  if (parser.isSet(QStringLiteral("check-timeout"))) {
    checkTimeout = checkTimeoutFromSeconds(parser.value(QStringLiteral("check-timeout")));
    if (!checkTimeout) {
      writeErr(QStringLiteral("orvane-cli run: --check-timeout needs a positive number of seconds (at most 20 days)"));
      return 2;
    }
  }
  try {
    return orvane::waitForTask(runCampaign(std::get<ClusterOptions>(std::move(read)), std::move(reportPath),
                                           parser.isSet(QStringLiteral("keep-agents")), checkTimeout));
  } catch (...) {
    writeErr(currentErrorText());
    return 2;
  }
}

}  // namespace orvane::cli
