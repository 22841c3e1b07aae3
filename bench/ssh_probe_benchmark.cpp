// Probes every node of a hosts file twice through one SshClient (the way a campaign does:
// test-nodes, then the later operations), and once more per round without master connections,
// printing the wall time of each round. Run by bench/ssh_scale_benchmark on the simulated cluster.
#include "common/fan_out.h"
#include "common/wait_for.h"
#include "remote/ssh_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

using namespace orvane;

namespace {

struct Round {
  qint64 ms = 0;
  int failed = 0;
};

Round probeAll(SshClient& client, const QStringList& hosts, const SshSettings& settings) {
  QElapsedTimer timer;
  timer.start();
  const std::vector<SshResult> results = waitForTask(fanOutWindow(
      hosts, settings.fanout, [&](const QString& host) { return client.testConnection(host, settings); }));
  Round round{timer.elapsed(), 0};
  for (const SshResult& r : results) {
    if (!r.success) {
      ++round.failed;
      std::fprintf(stderr, "probe failed: %s\n", qPrintable(r.error.value_or(QString())));
    }
  }
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 3) {
    std::fprintf(stderr, "usage: ssh_probe_benchmark HOSTS_FILE IDENTITY [ROUNDS [PORT]]\n");
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  QStringList hosts;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) hosts << QString::fromUtf8(line.trimmed());
  const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
  SshSettings settings;
  settings.user = QStringLiteral("root");
  settings.identityFile = QString::fromLocal8Bit(argv[2]);
  if (argc > 4) settings.port = atoi(argv[4]);

  int failed = 0;
  std::printf("round cold_ms warm_ms warm/cold no_master_ms (nodes: %lld)\n", qint64(hosts.size()));
  for (int i = 1; i <= rounds; ++i) {
    SshClient campaign;
    const Round cold = probeAll(campaign, hosts, settings);
    const Round warm = probeAll(campaign, hosts, settings);
    campaign.closeConnections();
    SshClient plain;
    plain.setMultiplexing(false);
    const Round unshared = probeAll(plain, hosts, settings);
    failed += cold.failed + warm.failed + unshared.failed;
    std::printf("%d %lld %lld %.2f %lld\n", i, cold.ms, warm.ms, double(warm.ms) / double(std::max<qint64>(cold.ms, 1)),
                unshared.ms);
  }
  return failed == 0 ? 0 : 1;
}
