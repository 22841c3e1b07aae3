// orvane-cli run --slurm against a real Slurm (slurm-wlm and munge) on the simulated cluster:
// the allocation, the agents as a srun step, the drain of the node bisection isolated, the
// release, and the resume once the node is healed. The Slurm commands run on a login node
// reached through a real sshd (--slurm-login), as from a workstation.
#include "campaign_fixture.h"
#include "support/ssh_server.h"

#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <functional>

namespace orvane::e2e {
namespace {

class SlurmCampaign : public Campaign {
 protected:
  static void SetUpTestSuite() {
    s_upOptions = {QStringLiteral("--slurm")};
    Campaign::SetUpTestSuite();
    if (!s_notRun.empty()) return;
    const auto conf = QRegularExpression(QStringLiteral("^slurm_conf=(.*)$"), QRegularExpression::MultilineOption)
                          .match(QString::fromUtf8(s_upOutput));
    if (!conf.hasMatch()) {
      setupFailed("scripts/simcluster up 3 --slurm printed no slurm_conf=: " + s_upOutput.toStdString());
      return;
    }
    s_env.insert(QStringLiteral("SLURM_CONF"), conf.captured(1).trimmed());
  }

  // The sshd fixture as the cluster's login node, "slurm-login" in the workstation's
  // ~/.ssh/config: the real Slurm commands with the bed's slurm.conf (a login node's
  // /etc/slurm), the host's munge socket and network. Empty until the fixture runs.
  static QString loginHost() {
    static QString host;
    if (!host.isEmpty()) return host;
    test::SshServer* server = test::SshServer::instance();
    if (!server) return {};
    const QString conf = server->dir() + QStringLiteral("/slurm.conf");
    QFile::remove(conf);
    if (!QFile::copy(s_env.value(QStringLiteral("SLURM_CONF")), conf)) return {};
    for (const char* name : {"salloc", "sbcast", "srun", "scancel", "scontrol"}) {
      QFile wrapper(server->nodeBinDir() + QLatin1Char('/') + QLatin1String(name));
      if (!wrapper.open(QIODevice::WriteOnly)) return {};
      wrapper.write(QStringLiteral("#!/bin/sh\nSLURM_CONF=%1 exec /usr/bin/%2 \"$@\"\n").arg(conf, QLatin1String(name)).toUtf8());
      wrapper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // ssh reads the passwd entry's ~/.ssh/config, not $HOME's: the workstation's own is
    // named for the login node, as a user's config would name it.
    const QString bin = s_dir->path() + QStringLiteral("/login-bin");
    QDir().mkpath(bin);
    QFile ssh(bin + QStringLiteral("/ssh"));
    if (!ssh.open(QIODevice::WriteOnly)) return {};
    ssh.write("#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = slurm-login ] && exec /usr/bin/ssh -F \"$HOME/.ssh/config\" \"$@\"; done\n"
              "exec /usr/bin/ssh \"$@\"\n");
    ssh.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    s_env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + s_env.value(QStringLiteral("PATH")));
    QFile config(s_dir->path() + QStringLiteral("/home/.ssh/config"));
    if (!config.open(QIODevice::Append)) return {};
    config.write(QStringLiteral("Host slurm-login\n  HostName 127.0.0.1\n  Port %1\n  User root\n  IdentityFile %2\n"
                                "  UserKnownHostsFile %3/home/.ssh/known_hosts\n  StrictHostKeyChecking accept-new\n")
                     .arg(server->port())
                     .arg(server->identityFile(), s_dir->path())
                     .toUtf8());
    host = QStringLiteral("slurm-login");
    return host;
  }

  static CliRun slurmRun(const QStringList& extra) {
    const QStringList args = QStringList{QStringLiteral("run"), QStringLiteral("--json"), QStringLiteral("--slurm"),
                                         QStringLiteral("--partition"), QStringLiteral("sim"), QStringLiteral("--nodes"),
                                         QStringLiteral("3"), QStringLiteral("--identity"), s_identity,
                                         QStringLiteral("--cloud"), s_cloudUrl} +
                             extra;
    const Outcome o = runProgram(QStringLiteral(ORVANE_CLI_PATH), args, s_env, s_dir->path(), 900000);
    CliRun run{o.exitCode, {}, QString::fromUtf8(o.err)};
    for (const QByteArray& line : o.out.split('\n'))
      if (!line.trimmed().isEmpty()) run.lines.push_back(Json::parse(line.toStdString(), nullptr, false));
    return run;
  }

  static QString slurm(const QStringList& args) {
    const Outcome o = runProgram(args.first(), args.mid(1), s_env, s_dir->path(), 60000);
    EXPECT_EQ(o.exitCode, 0) << args.join(' ').toStdString() << ": " << o.err.toStdString();
    return QString::fromUtf8(o.out);
  }

  // State and Reason of each node as `scontrol -o show node` prints them.
  static std::map<QString, std::pair<QString, QString>> nodeStates() {
    std::map<QString, std::pair<QString, QString>> states;
    static const QRegularExpression fields(QStringLiteral("^NodeName=(\\S+) .* State=(\\S+)(?:.* Reason=(.*))?"));
    for (const QString& line : slurm({"scontrol", "-o", "show", "node"}).split('\n', Qt::SkipEmptyParts)) {
      const auto m = fields.match(line.trimmed());
      if (m.hasMatch()) states[m.captured(1)] = {m.captured(2), m.captured(3)};
    }
    return states;
  }

  // Slurm settles a moment after scancel (COMPLETING): asked again for up to 15 s.
  static bool eventually(const std::function<bool()>& holds) {
    for (int i = 0; i < 30; ++i) {
      if (holds()) return true;
      QThread::msleep(500);
    }
    return holds();
  }

  static void expectReleasedAndNothingLeft(const CliRun& run) {
    const Json* release = run.operation("slurm_release");
    ASSERT_NE(release, nullptr);
    EXPECT_EQ(*release, Json::parse(R"({"success": true, "job_id": ")" + run.operation("slurm_allocate")->value("job_id", "") +
                                    R"(", "agents_step_ended": true, "cleaned": true, "released": true})"))
        << release->dump();
    EXPECT_TRUE(eventually([] { return slurm({"squeue", "-h"}).trimmed().isEmpty(); }))
        << "a job is left: " << slurm({"squeue"}).toStdString();
    expectNothingLeftOnTheNodes();
    for (int k = 1; k <= 3; ++k) {
      const Outcome files = onNode(k, QStringLiteral("ls /tmp/orvane-* 2>/dev/null; true"));
      EXPECT_EQ(files.out.trimmed(), QByteArray()) << "node " << k;
    }
  }
};

TEST_F(SlurmCampaign, TheAllocationsAgentsIsolateAFaultyNodeThatIsDrainedAndResumedOnceHealed) {
  ORVANE_REQUIRE_SSHD();
  const QString login = loginHost();
  ASSERT_FALSE(login.isEmpty()) << "the login node could not be set up";
  ASSERT_EQ(sim({"fault", "2", "workload", "inference.llama2_70b.multi_node"}).exitCode, 0);
  const CliRun faulty = slurmRun({QStringLiteral("--drain-failed"), QStringLiteral("--check-timeout"), "60",
                                  QStringLiteral("--slurm-login"), login});
  sim({"heal", "2"});
  EXPECT_EQ(faulty.exitCode, 1) << faulty.err.toStdString();

  // The allocation and its agents, one per node through srun, reached at the node addresses.
  const Json* allocation = faulty.operation("slurm_allocate");
  ASSERT_NE(allocation, nullptr) << faulty.err.toStdString();
  ASSERT_EQ((*allocation)["success"], true) << allocation->dump();
  const QStringList nodes = hosts();
  const std::string jobId = allocation->value("job_id", "");
  EXPECT_EQ((*allocation)["node_list"], "simnode-[1-3]");
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ((*allocation)["nodes"][k]["name"], "simnode-" + std::to_string(k + 1));
    EXPECT_EQ((*allocation)["nodes"][k]["address"], toStd(nodes.value(k)));
  }
  const Json* started = faulty.operation("slurm_start_agents");
  ASSERT_NE(started, nullptr);
  EXPECT_EQ((*started)["success"], true) << started->dump();
  EXPECT_EQ((*started)["step"], jobId + ".0");
  // Every Slurm command ran on the login node.
  EXPECT_TRUE(faulty.err.contains(QStringLiteral("ssh -o BatchMode=yes -- slurm-login 'salloc' '--no-shell'")));
  EXPECT_TRUE(faulty.err.contains(
      QStringLiteral("ssh -o BatchMode=yes -- slurm-login 'srun' '--jobid=%1' '--nodes=3' '--ntasks=3' '--ntasks-per-node=1'")
          .arg(toQ(jobId))))
      << faulty.err.toStdString();
  EXPECT_FALSE(faulty.err.contains(QStringLiteral("] salloc "))) << "a Slurm command ran on the workstation";
  EXPECT_EQ(faulty.operation("deploy_agents"), nullptr);
  const Json* workers = faulty.operation("discover_workers");
  ASSERT_NE(workers, nullptr);
  EXPECT_EQ((*workers)["workers"].size(), 3u) << workers->dump();

  bool isolated = false;
  for (const Json& e : faulty.events("bisection")) isolated = isolated || e["data"].value("isolated_node", "") == "gpu-node-02";
  EXPECT_TRUE(isolated) << "no bisection isolated gpu-node-02";

  // Drained after the release, with our reason; the others stay idle.
  const std::string session = faulty.operation("submit_cluster_ips")->value("session_id", "");
  const std::string reason = "orvane: inference.llama2_70b.multi_node failed (" + session + ")";
  const Json* drained = faulty.operation("slurm_nodes");
  ASSERT_NE(drained, nullptr);
  EXPECT_EQ((*drained)["drained"], Json::parse(R"([{"node": "simnode-2", "reason": ")" + reason + R"("}])"))
      << drained->dump();
  EXPECT_EQ((*drained)["resumed"], Json::array());
  expectReleasedAndNothingLeft(faulty);
  auto states = nodeStates();
  eventually([&] {
    states = nodeStates();
    return states["simnode-1"].first == "IDLE" && states["simnode-3"].first == "IDLE";
  });
  EXPECT_EQ(states["simnode-2"].first, "IDLE+DRAIN");
  EXPECT_TRUE(states["simnode-2"].second.startsWith(toQ(reason))) << states["simnode-2"].second.toStdString();
  EXPECT_EQ(states["simnode-1"].first, "IDLE");
  EXPECT_EQ(states["simnode-3"].first, "IDLE");

  // Slurm allocates no drained node: the healed node is checked again over SSH, with the
  // others as its partners, and Slurm only resumes it.
  const CliRun healed = cli(QStringLiteral("run"), {QStringLiteral("--resume-passed"), QStringLiteral("--slurm-login"), login});
  EXPECT_EQ(healed.exitCode, 0) << healed.err.toStdString();
  EXPECT_EQ(healed.operation("slurm_allocate"), nullptr);
  const Json* resumed = healed.operation("slurm_nodes");
  ASSERT_NE(resumed, nullptr);
  EXPECT_EQ((*resumed)["drained"], Json::array());
  EXPECT_EQ((*resumed)["resumed"], Json::array({"simnode-2"})) << resumed->dump();
  EXPECT_EQ((*resumed)["left_alone"], Json::array());
  expectNothingLeftOnTheNodes();
  states = nodeStates();
  for (const char* node : {"simnode-1", "simnode-2", "simnode-3"})
    EXPECT_FALSE(states[node].first.contains("DRAIN")) << node << " " << states[node].first.toStdString();
}

// A second Ctrl-C ends the process at once; the job it holds is cancelled first, through the
// login node, instead of staying until its time limit.
TEST_F(SlurmCampaign, ASecondSignalCancelsTheHeldAllocationBeforeTheProcessEnds) {
  ORVANE_REQUIRE_SSHD();
  const QString login = loginHost();
  ASSERT_FALSE(login.isEmpty()) << "the login node could not be set up";
  QProcess run;
  run.setProcessEnvironment(s_env);
  run.setWorkingDirectory(s_dir->path());
  run.start(QStringLiteral(ORVANE_CLI_PATH),
            {QStringLiteral("run"), QStringLiteral("--json"), QStringLiteral("--slurm"), QStringLiteral("--partition"),
             QStringLiteral("sim"), QStringLiteral("--nodes"), QStringLiteral("1"), QStringLiteral("--slurm-login"), login,
             QStringLiteral("--identity"), s_identity, QStringLiteral("--cloud"), s_cloudUrl});
  std::string jobId;
  QByteArray out;
  for (QDeadlineTimer deadline(120000); jobId.empty() && !deadline.hasExpired() && run.state() != QProcess::NotRunning;) {
    run.waitForReadyRead(200);
    out += run.readAllStandardOutput();
    for (const QByteArray& line : out.split('\n')) {
      const Json json = Json::parse(line.toStdString(), nullptr, false);
      if (json.is_object() && json.value("operation", "") == "slurm_allocate" && json["result"].value("success", false))
        jobId = json["result"].value("job_id", "");
    }
  }
  ASSERT_FALSE(jobId.empty()) << out.toStdString() << run.readAllStandardError().toStdString();
  // The second signal comes long before the clean stop's own release through ssh could finish.
  ::kill(pid_t(run.processId()), SIGINT);
  QThread::msleep(10);
  ::kill(pid_t(run.processId()), SIGINT);
  ASSERT_TRUE(run.waitForFinished(30000));
  const QString err = QString::fromUtf8(run.readAllStandardError());
  EXPECT_EQ(run.exitCode(), 130) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("[slurm] a second signal: ssh -o BatchMode=yes -- slurm-login 'scancel' '%1'")
                               .arg(toQ(jobId))))
      << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("[slurm] the allocation was cancelled"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("Run stopped by SIGINT: a second signal ended it at once")));
  const bool gone = eventually([] { return slurm({"squeue", "-h"}).trimmed().isEmpty(); });
  EXPECT_TRUE(gone) << "a job is left: " << slurm({"squeue"}).toStdString();
  if (!gone) slurm({"scancel", "--user=root"});  // the salloc of a later run would wait for it
}

}  // namespace
}  // namespace orvane::e2e
