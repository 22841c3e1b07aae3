// Streams a large local file to a node through SshClient (OpenSSH path, then the SFTP
// library path) and prints the time and the process's peak resident memory, to show that
// uploads of any size run in bounded memory.
#include "common/file_chunks.h"
#include "common/wait_for.h"
#include "remote/ssh_client.h"
#include "support/ssh_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace orvane;

namespace {

long statusKb(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  status.open(QIODevice::ReadOnly);
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
  auto* server = test::SshServer::instance();
  if (!server) {
    std::fprintf(stderr, "no sshd: %s\n", qPrintable(test::SshServer::unavailableReason()));
    return 1;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("weights.bin"));
  {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    const QByteArray block(1024 * 1024, '\x5a');
    for (qint64 i = 0; i < mib; ++i) f.write(block);
  }
  SshClient client;
  std::printf("file: %lld MiB; peak RSS before streaming: %ld KiB\n", mib, statusKb("VmHWM:"));
  const struct {
    const char* name;
    QString host;
    SshSettings settings;
  } paths[] = {{"native ssh", QStringLiteral("127.0.0.1"), server->keySettings()},
               {"library sftp", QStringLiteral("localhost"), server->passwordSettings()}};
  for (const auto& p : paths) {
    QElapsedTimer timer;
    timer.start();
    const SshResult r = waitForTask(
        client.sftpWriteStream(readFileChunks(path), p.host, p.settings, QStringLiteral("/tmp/bench/weights.bin")));
    const double seconds = timer.elapsed() / 1000.0;
    std::printf("%-12s %s in %.1f s (%.0f MiB/s); peak RSS so far: %ld KiB\n", p.name,
                r.success ? "ok" : qPrintable(r.error.value_or(QString())), seconds, mib / seconds,
                statusKb("VmHWM:"));
    waitForTask(client.runCommand(QStringLiteral("rm -rf /tmp/bench"), p.host, p.settings, Millis(30000)));
  }
  return 0;
}
