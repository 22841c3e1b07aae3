#include "remote/ssh_multiplexer.h"

#include "common/log.h"
#include "remote/native_ssh.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace orvane {

namespace {

// At most this many `ssh -O exit` children at once while closing.
constexpr int kCloseBatch = 64;

}  // namespace

QString makePrivateControlDir() {
  // Not $TMPDIR: a long one would push the socket names past the limit.
  QByteArray pattern("/tmp/orvane-ssh-XXXXXX");
  if (!::mkdtemp(pattern.data())) return {};
  ::chmod(pattern.constData(), 0700);
  return QString::fromLocal8Bit(pattern);
}

SshMultiplexer::SshMultiplexer(std::chrono::seconds persist) : m_persist(persist) {}

SshMultiplexer::~SshMultiplexer() { closeAll(); }

QStringList SshMultiplexer::options() {
  if (m_dir.isEmpty() && !m_failed) {
    m_dir = makePrivateControlDir();
    if (m_dir.isEmpty()) {
      m_failed = true;
      logLine("ssh", QStringLiteral("cannot make a private directory for SSH master connections; "
                                    "every call opens its own connection"));
    }
  }
  if (m_dir.isEmpty()) return {};
  return {QStringLiteral("-o"), QStringLiteral("ControlMaster=auto"), QStringLiteral("-o"),
          QStringLiteral("ControlPath=%1/%C").arg(m_dir), QStringLiteral("-o"),
          QStringLiteral("ControlPersist=%1").arg(m_persist.count())};
}

QStringList SshMultiplexer::sockets() const {
  if (m_dir.isEmpty()) return {};
  QStringList paths;
  for (const QFileInfo& info : QDir(m_dir).entryInfoList(QDir::System | QDir::Files | QDir::Hidden)) {
    // OpenSSH binds under a temporary name and renames; only the final names are masters.
    if (!info.fileName().contains(QLatin1Char('.'))) paths << info.filePath();
  }
  return paths;
}

void SshMultiplexer::closeAll() {
  if (m_dir.isEmpty()) return;
  const QStringList paths = sockets();
  const QDeadlineTimer deadline(2000);
  for (int first = 0; first < paths.size() && !deadline.hasExpired(); first += kCloseBatch) {
    std::vector<std::unique_ptr<QProcess>> exits;
    for (int i = first; i < std::min<int>(paths.size(), first + kCloseBatch); ++i) {
      auto process = std::make_unique<QProcess>();
      process->setProcessChannelMode(QProcess::MergedChannels);
      // The literal socket path: no host name, no configuration file, no network.
      process->start(SshPrograms::locate().ssh, {QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                                             QStringLiteral("ControlPath=") + paths[i], QStringLiteral("-O"),
                                             QStringLiteral("exit"), QStringLiteral("orvane-master")});
      exits.push_back(std::move(process));
    }
    for (auto& process : exits) {
      if (!process->waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 1)))) process->kill();
      process->waitForFinished(200);
    }
  }
  QDir(m_dir).removeRecursively();
  m_dir.clear();
}

}  // namespace orvane
