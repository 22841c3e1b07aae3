// Every wait on a peer has a bound: against a peer that takes the connection and then never
// answers (a stopped process; the kernel still completes the handshake), each wait ends in its
// own error exactly at its own limit.
#include "clients/a2a_client.h"
#include "clients/cloud_client.h"
#include "cluster/agent_deployment.h"
#include "cluster/cloud_container_distribution.h"
#include "cluster/cluster_context.h"
#include "common/errors.h"
#include "common/file_chunks.h"
#include "common/idle_watchdog.h"
#include "engine/check_execution.h"
#include "engine/check_record.h"
#include "remote/library_ssh.h"
#include "remote/ssh_client.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"
#include "support/silent_peer.h"
#include "support/ssh_server.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

namespace orvane {
namespace {

using test::SilentPort;

// A stream of `chunks` chunks of 1 MiB: more than a pipe or a socket buffer holds.
QCoro::AsyncGenerator<QByteArray> megabytes(int chunks) {
  for (int i = 0; i < chunks; ++i) co_yield QByteArray(1 << 20, 'u');
}

QString checkError(Clock& clock, const SilentPort& peer, bool probe) {
  A2aClient a2a(clock);
  const QStringList urls{peer.url()};
  const ReverseStep step{"R", "r", "host-check", {"x.check"}, StepMode::perNode};
  const auto records = test::collect(executeStep(a2a, WorkerSet{urls, {}, {}, 0}, step, urls, {},
                                                 probe ? std::make_shared<SilentAgents>() : SilentAgentsPtr()));
  return records.size() == 1 ? checkErrorText(recordData(records[0])) : QStringLiteral("no single record");
}

QString thrownText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return QStringLiteral("no error");
}

TEST(BoundedWaits, ASilentPeerEndsEachWaitInItsErrorAtItsLimit) {
  const struct {
    const char* wait;
    Millis limit;
    // Virtual time, or the real time of Qt's own transfer time-out (run with a short limit).
    bool virtualTime;
    std::function<QString(Clock&, const SilentPort&)> run;
    const char* error;  // the error text begins so; %1 is the peer's URL
  } cases[] = {
      {"check", kHostCheckDeadline, true, [](Clock& c, const SilentPort& p) { return checkError(c, p, false); },
       "check timed out after 600 s"},
      {"check, then the agent's health probe", kHostCheckDeadline + SilentAgents::kProbeLimit, true,
       [](Clock& c, const SilentPort& p) { return checkError(c, p, true); },
       "check timed out after 600 s; agent on gpu-node-01 did not answer (health probe timed out after 10 s)"},
      {"agent discovery", AgentDeployment::kDiscoveryBound, true,
       [](Clock& c, const SilentPort& p) {
         A2aClient a2a(c);
         CloudClient cloud(QStringLiteral("http://127.0.0.1:1"), c);
         SshClient ssh(c);
         ClusterContext context(a2a, cloud, ssh, c);
         context.workerUrls = {p.url()};
         AgentDeployment deployment(context);
         return thrownText([&] { test::await(deployment.discoverWorkers()); });
       },
       "Bad state: A2A discovery failed for 1/1 worker(s): %1: TimeoutException after 0:00:10.000000"},
      // Its first status read waits on the cloud's idle limit; the loop after it has its own
      // deadline (readiness_deadline_test.cpp).
      {"cloud readiness, first status read", Millis(300), false,
       [](Clock&, const SilentPort& p) {
         A2aClient a2a;
         CloudClient cloud(p.url());
         cloud.setIdleLimit(Millis(300));
         SshClient ssh;
         ClusterContext context(a2a, cloud, ssh, systemClock());
         CloudContainerDistribution distribution(context);
         return thrownText([&] { test::await(distribution.ensureCloudContainerReady("c")); });
       },
       "cloud request GET /api/v1/container/c/status got no reply for 0.3 s"},
      {"upload over OpenSSH", kUploadIdleLimit, true,
       [](Clock& c, const SilentPort& p) {
         SshClient ssh(c);
         const SshResult result = test::await(ssh.sftpWriteStream(
             megabytes(8), QStringLiteral("127.0.0.1"), SshSettings{QStringLiteral("root"), std::nullopt, p.port(), {}},
             QStringLiteral("/tmp/orvane-upload/data.bin")));
         return result.success ? QStringLiteral("uploaded") : result.error.value_or(QString());
       },
       "upload of /tmp/orvane-upload/data.bin to 127.0.0.1 stalled: no progress for 120 s"},
      {"cloud call", Millis(300), false,
       [](Clock&, const SilentPort& p) {
         CloudClient cloud(p.url());
         cloud.setIdleLimit(Millis(300));
         return thrownText([&] { test::await(cloud.getContainerStatus()); });
       },
       "cloud request GET /api/v1/container/status got no reply for 0.3 s"},
      {"cloud download", Millis(300), false,
       [](Clock&, const SilentPort& p) {
         CloudClient cloud(p.url());
         cloud.setIdleLimit(Millis(300));
         return thrownText([&] { test::collect(cloud.streamModelFile("m", "w.bin")); });
       },
       "download of /api/v1/model/m/files/w.bin stalled: no data for 0.3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    VirtualClock clock;
    SilentPort peer;
    QElapsedTimer real;
    real.start();
    const QString error = c.run(clock, peer);
    const QString expected = QString::fromUtf8(c.error).replace(QStringLiteral("%1"), peer.url());
    EXPECT_TRUE(error.startsWith(expected)) << error.toStdString();
    if (c.virtualTime) {
      EXPECT_EQ(clock.now().count(), c.limit.count());
    } else {
      // Qt runs the transfer timer as a coarse timer: it may fire up to 5 % early.
      EXPECT_GE(real.elapsed(), c.limit.count() * 95 / 100);
      EXPECT_LT(real.elapsed(), 10000);
    }
  }
}

// The SSH library's upload: the connection is made, then the node stops reading. The worker
// blocked in the library is freed and the upload ends at the idle limit, naming what stalled.
TEST(BoundedWaits, ALibraryUploadToANodeThatStopsReadingEndsAtTheIdleLimit) {
  ORVANE_REQUIRE_SSHD();
  const auto* sshd = test::SshServer::instance();
  test::FreezableProxy proxy(sshd->port());
  ResolvedSshTarget target{QStringLiteral("localhost"), proxy.port(), QStringLiteral("root"), sshd->password(),
                           std::nullopt, false};
  const library_ssh::Session session = test::await(library_ssh::connect(target, Millis(20000)));
  proxy.freeze();
  VirtualClock clock;
  EXPECT_EQ(thrownText([&] {
              test::await(library_ssh::writeFile(session, QStringLiteral("/tmp/orvane-upload/data.bin"), megabytes(4),
                                                 QStringLiteral("data.bin"), clock));
            }),
            QStringLiteral("SSHException: upload of data.bin to localhost stalled: no progress for 120 s"));
  EXPECT_EQ(clock.now().count(), kUploadIdleLimit.count());
}

// The limit is on silence, not on the whole transfer: every progress restarts it.
TEST(BoundedWaits, ProgressRestartsTheIdleLimit) {
  test::ManualClock clock;
  int stalls = 0;
  IdleWatchdog watchdog(clock, Millis(120000), [&] { ++stalls; });
  for (int i = 0; i < 10; ++i) {  // progress every 100 s for 1000 s
    clock.advance(Millis(100000));
    watchdog.progress();
  }
  EXPECT_EQ(stalls, 0);
  clock.advance(Millis(119999));
  EXPECT_EQ(stalls, 0);
  clock.advance(Millis(1));
  EXPECT_EQ(stalls, 1);
  EXPECT_TRUE(watchdog.stalled());
  watchdog.progress();  // too late: a stalled transfer stays stalled
  clock.advance(Millis(1000000));
  EXPECT_EQ(stalls, 1);
}

}  // namespace
}  // namespace orvane
