#include "remote/ssh_multiplexer.h"

#include "common/log.h"
#include "remote/native_ssh.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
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

bool readFully(int fd, char* buffer, size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got <= 0) return false;
    buffer += got;
    size -= size_t(got);
  }
  return true;
}

enum class Terminated { yes, noMaster, failed };

// Asks the master behind `path` to exit, speaking the control protocol directly: an `ssh -O
// exit` child per node costs tens of milliseconds of start-up each, this costs a round trip.
Terminated terminateMaster(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un address{};
  if (size_t(name.size()) >= sizeof address.sun_path) return Terminated::failed;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Terminated::failed;
  const timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    // A socket left by a master that died: nothing listens any more.
    return error == ECONNREFUSED || error == ENOENT ? Terminated::noMaster : Terminated::failed;
  }
  QByteArray request;
  putU32(request, 8);
  putU32(request, kMuxHello);
  putU32(request, kMuxVersion);
  putU32(request, 8);
  putU32(request, kMuxTerminate);
  putU32(request, 1);
  Terminated outcome = Terminated::failed;
  if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
    // The master's hello comes first. Its answer to the request may never come: it often
    // exits before sending it, and then the connection just ends.
    bool greeted = false;
    for (int packet = 0; packet < 4; ++packet) {
      char header[4];
      if (!readFully(fd, header, 4)) {
        if (greeted) outcome = Terminated::yes;
        break;
      }
      const quint32 length = getU32(header);
      if (length < 4 || length > 65536) break;
      QByteArray body(int(length), '\0');
      if (!readFully(fd, body.data(), length)) break;
      const quint32 type = getU32(body.constData());
      if (type == kMuxHello) {
        greeted = true;
        continue;
      }
      if (type == kMuxOk) outcome = Terminated::yes;
      break;
    }
  }
  ::close(fd);
  return outcome;
}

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
          QStringLiteral("ControlPersist=%1").arg(m_persist.count()),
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
  QStringList paths;
  for (const QString& socket : sockets()) {
    if (terminateMaster(socket) == Terminated::failed) paths << socket;
  }
  // Whatever did not take the direct request gets the client's own.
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
