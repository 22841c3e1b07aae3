#include "common/errors.h"
#include "page_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

namespace orvane {
namespace {

using test::await;
using test::resultMap;

struct WizardUpload : test::PageFixture {};

Json unreachable(const char* host, std::optional<const char*> error) {
  Json node{{"hostname", host}, {"status", "unreachable"}};
  if (error) node["error"] = *error;
  return node;
}

TEST_F(WizardUpload, StartsAFreshSessionAndTheFirstStepHeightAndBeatsOnceTheCloudHasTheSession) {
  const QUuid id = QUuid::fromString(state->sessionLabel());
  EXPECT_FALSE(id.isNull());
  EXPECT_EQ(id.version(), QUuid::Random);
  EXPECT_EQ(record->sessionId, state->sessionLabel());
  EXPECT_EQ(platform.windowSizes, QList<QSize>{QSize(480, 390)});
  // The cloud does not know the session before the list is submitted.
  EXPECT_TRUE(record->heartbeats.isEmpty());
  EXPECT_FALSE(state->heartbeatRunning());

  choose(QStringLiteral("cluster.txt"), "10.0.0.1\n");
  await(state->wizardUploadIp());
  ASSERT_FALSE(record->heartbeats.isEmpty());
  EXPECT_EQ(record->heartbeats.count(state->sessionLabel()), record->heartbeats.size());
  EXPECT_LT(record->calls.indexOf(QStringLiteral("submitClusterIps")), record->calls.indexOf(QStringLiteral("heartbeat")));
  EXPECT_TRUE(state->heartbeatRunning());
}

TEST_F(WizardUpload, SubmitsTestsAndAdvancesToDeploy) {
  state->setSshInputs({QStringLiteral(" ops "), QString(), QStringLiteral("2222"), QString(), QString(),
                       QStringLiteral(" 16 ")});
  choose(QStringLiteral("cluster.txt"), "10.0.0.1\n10.0.0.2\n");
  await(state->wizardUploadIp());

  EXPECT_EQ(record->submittedHosts, QStringList({"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(record->sshUser, QStringLiteral("ops"));
  EXPECT_EQ(record->sshPort, 2222);
  EXPECT_EQ(record->sshFanout, 16);
  EXPECT_EQ(record->count(QStringLiteral("testNodes")), 1);
  EXPECT_EQ(events(), QStringList({"IP list uploaded: cluster.txt (2 IPs).", "Submitting IPs to Helvo Cloud...",
                                   "Cluster IPs submitted. Testing SSH connectivity...", "  10.0.0.1: reachable",
                                   "  10.0.0.2: reachable", "All IPs reachable via SSH."}));
  EXPECT_EQ(state->page().ipListFileName, QStringLiteral("cluster.txt"));
  EXPECT_EQ(state->page().ipListCount, 2);
  EXPECT_EQ(state->actionState(FlowAction::uploadIpList), ActionState::completed);
  EXPECT_EQ(state->actionState(FlowAction::deployAgents), ActionState::available);
  EXPECT_EQ(wizard().step, WizardStep::deploy);
  EXPECT_FALSE(wizard().draft || wizard().busy || wizard().progressText);
  EXPECT_EQ(platform.windowSize(), QSize(480, 345));
}

TEST_F(WizardUpload, RetriesTheSshTestFiveTimesWithAVisibleCountdown) {
  api->testNodesScript().answer(resultMap(false, Json::array({unreachable("10.0.0.2", "Connection timed out")})));
  choose(QStringLiteral("c.txt"), "10.0.0.1\n10.0.0.2\n");
  const qint64 start = clock.now().count() / 1000;
  await(state->wizardUploadIp());

  EXPECT_EQ(record->count(QStringLiteral("testNodes")), 6);
  // The texts the user saw, and when (seconds from the start).
  QList<std::pair<qint64, QString>> expected = {{0, "Submitting IPs to Helvo Cloud..."},
                                                {0, "Testing SSH connectivity..."}};
  qint64 at = 0;
  const int delays[] = {5, 10, 20, 40, 60};
  for (int attempt = 1; attempt <= 5; ++attempt) {
    for (int left = delays[attempt - 1]; left >= 1; --left)
      expected.append({at++, QStringLiteral("Attempt %1/6 failed — retrying in %2s...").arg(attempt).arg(left)});
    expected.append({at, QStringLiteral("Retry attempt %1/6 — testing SSH...").arg(attempt + 1)});
  }
  for (auto& entry : progress) entry.first -= start;
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(at, 135);
  EXPECT_EQ(errorShownAt / 1000 - start, 135);  // no wait after the sixth failure

  const QStringList log = events();
  EXPECT_EQ(log.filter(QStringLiteral("retrying in")),
            QStringList({"SSH check attempt 1/6 failed, retrying in 5s...", "SSH check attempt 2/6 failed, retrying in 10s...",
                         "SSH check attempt 3/6 failed, retrying in 20s...",
                         "SSH check attempt 4/6 failed, retrying in 40s...",
                         "SSH check attempt 5/6 failed, retrying in 60s..."}));
  EXPECT_EQ(log.last(), QStringLiteral("  10.0.0.2: UNREACHABLE (Connection timed out)"));
  EXPECT_EQ(wizard().error,
            QStringLiteral("SSH connectivity test failed after 6 attempts: 10.0.0.2: Connection timed out"));
  EXPECT_EQ(state->actionState(FlowAction::uploadIpList), ActionState::failed);
  EXPECT_FALSE(wizard().busy || wizard().progressText);
  EXPECT_EQ(wizard().step, WizardStep::ips);
  EXPECT_TRUE(wizard().draft);  // the user can retry at once
}

TEST_F(WizardUpload, StopsRetryingAtTheFirstSuccess) {
  const Json failed = resultMap(false, Json::array({unreachable("h1", std::nullopt)}));
  api->testNodesScript().answer(failed).answer(failed).answer(resultMap(true, Json::array()));
  choose(QStringLiteral("c.txt"), "h1\n");
  const qint64 start = clock.now().count();
  await(state->wizardUploadIp());
  EXPECT_EQ(record->count(QStringLiteral("testNodes")), 3);
  EXPECT_EQ(progress.last().second, QStringLiteral("Retry attempt 3/6 — testing SSH..."));
  // 5 + 10 s of retries and the 400 ms pause before the next step.
  EXPECT_EQ(stepChangedAt - start, 15400);
  EXPECT_EQ(state->actionState(FlowAction::uploadIpList), ActionState::completed);
  EXPECT_EQ(wizard().step, WizardStep::deploy);
}

TEST_F(WizardUpload, NamesTheFirstUnreachableNodeOrAsksToFixTheList) {
  const struct {
    Json nodes;
    QString error;
  } table[] = {
      {Json::array({{{"hostname", "h1"}, {"status", "reachable"}}, unreachable("h2", std::nullopt),
                    unreachable("h3", "refused")}),
       QStringLiteral("SSH connectivity test failed after 6 attempts: h2: unreachable")},
      {Json::array(), QStringLiteral("SSH connectivity test failed after 6 attempts. Fix unreachable IPs and retry.")},
  };
  for (const auto& row : table) {
    api->testNodesScript().answer(resultMap(false, row.nodes));
    choose(QStringLiteral("c.txt"), "h1\nh2\nh3\n");
    await(state->wizardUploadIp());
    EXPECT_EQ(wizard().error, row.error);
  }
}

TEST_F(WizardUpload, AnApiErrorFailsTheStepWithItsText) {
  api->submitClusterIpsScript().fail(CloudException(QStringLiteral("HTTP 503: unavailable"), 503));
  int measures = 0;
  QObject::connect(state.get(), &PrototypePageState::wizardCardMeasureRequested, [&] { ++measures; });
  choose(QStringLiteral("c.txt"), "10.0.0.1\n");
  await(state->wizardUploadIp());
  EXPECT_EQ(wizard().error, QStringLiteral("Upload error: CloudException: HTTP 503: unavailable"));
  EXPECT_EQ(events().last(), QStringLiteral("Upload error: CloudException: HTTP 503: unavailable"));
  EXPECT_EQ(state->actionState(FlowAction::uploadIpList), ActionState::failed);
  EXPECT_FALSE(wizard().busy || wizard().progressText);
  EXPECT_EQ(record->count(QStringLiteral("testNodes")), 0);
  EXPECT_EQ(measures, 1);
}

TEST_F(WizardUpload, AListWithoutHostsSkipsTheSshTestAndFetchesTheStepConfig) {
  choose(QStringLiteral("empty.txt"), "# no nodes yet\n\n");
  await(state->wizardUploadIp());
  EXPECT_EQ(record->count(QStringLiteral("submitClusterIps")), 0);
  EXPECT_EQ(record->stepConfigRequests, QStringList{state->sessionLabel() + QStringLiteral("|health.1")});
  EXPECT_EQ(events(), QStringList({"IP list uploaded: empty.txt.", "Initial step config received: 3 checks."}));
  EXPECT_EQ(state->actionState(FlowAction::uploadIpList), ActionState::completed);
  EXPECT_EQ(wizard().step, WizardStep::deploy);
}

TEST_F(WizardUpload, RefusesToStartWithoutAFileOrWithUnusableSshSettings) {
  await(state->wizardUploadIp());
  EXPECT_EQ(wizard().error, QStringLiteral("Please choose a file first."));

  choose(QStringLiteral("c.txt"), "10.0.0.1\n");
  state->setSshInputs({QString(), QString(), QStringLiteral("twenty-two"), QString(), QString()});
  await(state->wizardUploadIp());
  EXPECT_EQ(wizard().error, QStringLiteral("SSH port must be a number from 1 to 65535, not \"twenty-two\"."));

  state->setSshInputs({QString(), QString(), QString(), QStringLiteral("/nonexistent/id_rsa"), QString()});
  await(state->wizardUploadIp());
  EXPECT_EQ(wizard().error, QStringLiteral("Identity file not found: /nonexistent/id_rsa"));

  state->setSshInputs({QString(), QString(), QString(), QString(), QString(), QStringLiteral("2048")});
  await(state->wizardUploadIp());
  EXPECT_EQ(wizard().error,
            QStringLiteral("Fan-out must be a number from 1 to 1024 (nodes worked on at once), not \"2048\"."));
  EXPECT_EQ(record->sshFanout, std::nullopt);

  EXPECT_EQ(record->count(QStringLiteral("submitClusterIps")), 0);
  EXPECT_EQ(state->actionState(FlowAction::uploadIpList), ActionState::available);
  EXPECT_FALSE(wizard().busy);
  EXPECT_TRUE(wizard().draft);
}

TEST_F(WizardUpload, BadFilesOnDiskGiveClearMessagesAndKeepTheDraft) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  QByteArray enormous;
  enormous.reserve(kMaxIpListFileBytes + 16);
  while (enormous.size() <= kMaxIpListFileBytes) enormous += "10.0.0.1\n";

  const struct {
    QString path;
    QString error;
  } table[] = {
      {write(QStringLiteral("blob.bin"), QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10)),
       QStringLiteral("blob.bin is not a text file.")},
      {write(QStringLiteral("big.txt"), enormous), QStringLiteral("big.txt is too large for an IP list (more than 4 MiB).")},
      {write(QStringLiteral("bad.csv"), "node_1,x\n-node\n"), QStringLiteral("Invalid host format: node_1, -node")},
      {dir.path(), QStringLiteral("Could not read %1: not a regular file").arg(QDir(dir.path()).dirName())},
  };
  choose(QStringLiteral("good.txt"), "10.0.0.1\n");
  for (const auto& row : table) {
    platform.queuePath(row.path);
    await(state->wizardChooseFile());
    EXPECT_EQ(wizard().error, row.error);
    ASSERT_TRUE(wizard().draft);
    EXPECT_EQ(wizard().draft->fileName, QStringLiteral("good.txt"));
  }
  EXPECT_EQ(platform.dialogExtensions, QStringList({"txt", "csv"}));

  // A cancelled dialog changes nothing.
  platform.queueCancel();
  await(state->wizardChooseFile());
  EXPECT_EQ(wizard().draft->fileName, QStringLiteral("good.txt"));
}

TEST_F(WizardUpload, APageGoneDuringTheUploadIsLeftAlone) {
  auto gate = api->submitClusterIpsScript().hold(Json{{"success", true}});
  choose(QStringLiteral("c.txt"), "10.0.0.1\n");
  QCoro::Task<> upload = state->wizardUploadIp();
  EXPECT_TRUE(wizard().busy);
  state.reset();
  EXPECT_TRUE(record->disposed);
  gate->open();
  await(std::move(upload));
  EXPECT_EQ(record->count(QStringLiteral("testNodes")), 0);
}

}  // namespace
}  // namespace orvane
