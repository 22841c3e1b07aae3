#include "remote/ssh_multiplexer.h"

#include "common/log.h"
#include "remote/native_ssh.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace orvane {

namespace {

// At most this many `ssh -O exit` children at once while closing.
constexpr int kCloseBatch = 64;

// OpenSSH's multiplexing protocol (PROTOCOL.mux): length-prefixed big-endian packets.
constexpr quint32 kMuxHello = 0x00000001;
constexpr quint32 kMuxVersion = 4;
constexpr quint32 kMuxTerminate = 0x10000005;
constexpr quint32 kMuxOk = 0x80000001;

void putU32(QByteArray& out, quint32 value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(char((value >> shift) & 0xff));
}

quint32 getU32(const char* in) {
  quint32 value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | quint8(in[i]);
  return value;
}

enum class Terminated { yes, noMaster, failed };

// One control connection asking its master to exit.
struct TerminateRequest {
  int fd = -1;
  QByteArray received;
  bool greeted = false;
  bool done = false;
  Terminated outcome = Terminated::failed;

  // Reads what the master sent; false once the exchange is over.
  void read() {
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
      // The master's answer to the request may never come: it often exits before sending it,
      // and then the connection just ends.
      finish(greeted ? Terminated::yes : Terminated::failed);
      return;
    }
    received.append(buffer, int(got));
    while (!done && received.size() >= 4) {
      const quint32 length = getU32(received.constData());
      if (length < 4 || length > 65536) return finish(Terminated::failed);
      if (quint32(received.size()) < 4 + length) return;
      const quint32 type = getU32(received.constData() + 4);
      received.remove(0, int(4 + length));
      if (type == kMuxHello) {
        greeted = true;
        continue;
      }
      finish(type == kMuxOk ? Terminated::yes : Terminated::failed);
    }
  }
  void finish(Terminated result) {
    outcome = result;
    done = true;
  }
};

// Asks the masters behind `paths` to exit, all at once, speaking the control protocol
// directly: an `ssh -O exit` child per node costs tens of milliseconds of start-up each, this
// costs one round trip for all of them. Returns the paths whose master did not confirm.
QStringList terminateMasters(const QStringList& paths) {
  QByteArray request;
  putU32(request, 8);
  putU32(request, kMuxHello);
  putU32(request, kMuxVersion);
  putU32(request, 8);
  putU32(request, kMuxTerminate);
  putU32(request, 1);
  std::vector<TerminateRequest> requests(size_t(paths.size()));
  for (int i = 0; i < paths.size(); ++i) {
    TerminateRequest& r = requests[size_t(i)];
    const QByteArray name = QFile::encodeName(paths[i]);
    sockaddr_un address{};
    if (size_t(name.size()) >= sizeof address.sun_path) {
      r.finish(Terminated::failed);
      continue;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    r.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (r.fd < 0) {
      r.finish(Terminated::failed);
    } else if (::connect(r.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // A socket left by a master that died: nothing listens any more.
      r.finish(errno == ECONNREFUSED || errno == ENOENT ? Terminated::noMaster : Terminated::failed);
    } else if (::send(r.fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
      r.finish(Terminated::failed);
    }
  }
  const QDeadlineTimer deadline(1000);
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<TerminateRequest*> owners;
    for (TerminateRequest& r : requests) {
      if (r.done) continue;
      waiting.push_back({r.fd, POLLIN, 0});
      owners.push_back(&r);
    }
    if (waiting.empty() || deadline.hasExpired()) break;
    const int ready = ::poll(waiting.data(), nfds_t(waiting.size()), int(std::max<qint64>(deadline.remainingTime(), 1)));
    if (ready < 0 && errno != EINTR) break;
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents != 0) owners[i]->read();
    }
  }
  QStringList unconfirmed;
  for (int i = 0; i < paths.size(); ++i) {
    const TerminateRequest& r = requests[size_t(i)];
    if (r.fd >= 0) ::close(r.fd);
    if (!r.done || r.outcome == Terminated::failed) unconfirmed << paths[i];
  }
  return unconfirmed;
}

constexpr char kControlDirPrefix[] = "orvane-ssh-";

}  // namespace

void removeStaleControlDirs() {
  const QRegularExpression pattern(QStringLiteral("^%1(\\d+)-[A-Za-z0-9]{6}$").arg(QLatin1String(kControlDirPrefix)));
  const QStringList names =
      QDir(QStringLiteral("/tmp")).entryList({QLatin1String(kControlDirPrefix) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden);
  for (const QString& name : names) {
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) continue;
    bool ok = false;
    const qint64 pid = match.captured(1).toLongLong(&ok);
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid()) continue;
    const QByteArray path = QFile::encodeName(QStringLiteral("/tmp/") + name);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    ::rmdir(path.constData());
  }
}

QString makePrivateControlDir() {
  static bool swept = false;
  if (!std::exchange(swept, true)) removeStaleControlDirs();
  // Not $TMPDIR: a long one would push the socket names past the limit. The pid in the name
  // lets a later process see that the owner is gone.
  QByteArray pattern = QByteArray("/tmp/") + kControlDirPrefix + QByteArray::number(qint64(::getpid())) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  ::chmod(pattern.constData(), 0700);
  return QString::fromLocal8Bit(pattern);
}

SshMultiplexer::SshMultiplexer(std::chrono::seconds persist) : m_persist(persist) {}

SshMultiplexer::~SshMultiplexer() { closeAll(); }

QString controlSocketName(const ResolvedSshTarget& target) {
  const QByteArray key = (target.user + QLatin1Char('@') + target.host + QLatin1Char(':') +
                          QString::number(target.port > 0 ? target.port : 22))
                             .toUtf8();
  return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
}

bool SshMultiplexer::hasLiveMaster(const ResolvedSshTarget& target) const {
  if (m_dir.isEmpty()) return false;
  const QByteArray name = QFile::encodeName(m_dir + QLatin1Char('/') + controlSocketName(target));
  sockaddr_un address{};
  if (size_t(name.size()) >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return listening;
}

QStringList SshMultiplexer::options(const ResolvedSshTarget& target) {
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
          QStringLiteral("ControlPath=%1/%2").arg(m_dir, controlSocketName(target)), QStringLiteral("-o"),
          // OpenSSH reads 0 as "for ever".
          m_persist.count() > 0 ? QStringLiteral("ControlPersist=%1").arg(m_persist.count()) : QStringLiteral("ControlPersist=no"),
          // A master on a link that died ends within seconds, and the next call probes again.
          QStringLiteral("-o"), QStringLiteral("ServerAliveInterval=2"), QStringLiteral("-o"),
          QStringLiteral("ServerAliveCountMax=2")};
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
  // Whatever did not take the direct request gets the client's own.
  const QStringList paths = terminateMasters(sockets());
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
