#include "remote/libssh_session.h"

#include "common/errors.h"
#include "remote/home_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace orvane {

namespace {

constexpr int kReadSliceMs = 100;
constexpr size_t kSftpSlice = 32 * 1024;

// libssh adds the seconds and microsecond options, and reads 0 as its 10 s default.
void setBlockingTimeout(ssh_session session, std::chrono::milliseconds limit) {
  const long ms = std::max<long>(1, static_cast<long>(limit.count()));
  const long seconds = ms / 1000;
  const long usec = (ms % 1000) * 1000;
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

constexpr std::chrono::hours kNoLimit{24};

std::vector<QByteArray> pemBlocks(const QByteArray& text) {
  static const QRegularExpression block(
      QStringLiteral("-----BEGIN [A-Z0-9 ]+-----[\\s\\S]*?-----END [A-Z0-9 ]+-----"));
  std::vector<QByteArray> blocks;
  auto it = block.globalMatch(QString::fromUtf8(text));
  while (it.hasNext()) blocks.push_back(it.next().captured(0).toUtf8());
  return blocks;
}

}  // namespace

struct LibsshSession::Handles {
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  sftp_session sftp = nullptr;
  sftp_file file = nullptr;
  QString where;  // user@host:port, for messages

  ~Handles() {
    if (file) sftp_close(file);
    if (sftp) sftp_free(sftp);
    if (channel) ssh_channel_free(channel);
    if (session) {
      if (ssh_is_connected(session)) ssh_disconnect(session);
      ssh_free(session);
    }
  }
};

LibsshSession::LibsshSession(const ResolvedSshTarget& target, Millis connectTimeout,
                             std::optional<QString> knownHostsFile)
    : m_h(std::make_unique<Handles>()), m_connectTimeout(connectTimeout), m_host(target.host) {
  const QString user = target.user.isEmpty() ? QStringLiteral("root") : target.user;
  const int port = target.port > 0 ? target.port : 22;
  m_h->where = QStringLiteral("%1@%2:%3").arg(user, target.host).arg(port);
  m_h->session = ssh_new();
  if (!m_h->session) throw SshError(QStringLiteral("cannot create an SSH session"));

  const QByteArray host = target.host.toUtf8();
  const QByteArray userBytes = user.toUtf8();
  const unsigned int portValue = static_cast<unsigned int>(port);
  const long timeoutUsec = static_cast<long>(std::chrono::microseconds(connectTimeout).count());
  const bool no = false;
  ssh_options_set(m_h->session, SSH_OPTIONS_HOST, host.constData());
  ssh_options_set(m_h->session, SSH_OPTIONS_PORT, &portValue);
  ssh_options_set(m_h->session, SSH_OPTIONS_USER, userBytes.constData());
  ssh_options_set(m_h->session, SSH_OPTIONS_TIMEOUT_USEC, &timeoutUsec);
  // The user's ~/.ssh/config has no block for this host (else the native path runs).
  ssh_options_set(m_h->session, SSH_OPTIONS_PROCESS_CONFIG, &no);
  // Every SFTP write waits for its acknowledgement; Nagle's delay would cap uploads at ~1 MiB/s.
  const int noDelay = 1;
  ssh_options_set(m_h->session, SSH_OPTIONS_NODELAY, &noDelay);

  if (ssh_connect(m_h->session) != SSH_OK) fail(QStringLiteral("connection failed"));
  m_socket = ssh_get_fd(m_h->session);
  verifyHostKey(target.host, knownHostsFile);
  authenticate(target);
  // The connect limit bounds only the connection; transfers run without one, and each
  // command brings its own.
  setBlockingTimeout(m_h->session, kNoLimit);
}

LibsshSession::~LibsshSession() = default;

void LibsshSession::fail(const QString& what) const {
  throw SshError(QStringLiteral("%1 (%2): %3")
                     .arg(what, m_h->where, QString::fromUtf8(ssh_get_error(m_h->session))));
}

void LibsshSession::verifyHostKey(const QString& host, const std::optional<QString>& knownHostsFile) {
  if (knownHostsFile) {
    ensurePrivateDir(QFileInfo(*knownHostsFile).absolutePath());
    const QByteArray path = QFile::encodeName(*knownHostsFile);
    ssh_options_set(m_h->session, SSH_OPTIONS_KNOWNHOSTS, path.constData());
  }
  switch (ssh_session_is_known_server(m_h->session)) {
    case SSH_KNOWN_HOSTS_OK:
      return;
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
      // Accept a host seen for the first time and remember it, as OpenSSH's accept-new does.
      ssh_session_update_known_hosts(m_h->session);
      return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      throw SshError(QStringLiteral("host key for %1 has changed and differs from the key in %2; refusing to "
                                    "connect (remove the old key if the change is expected)")
                         .arg(host, knownHostsFile.value_or(QStringLiteral("known_hosts"))));
    case SSH_KNOWN_HOSTS_ERROR:
      fail(QStringLiteral("host key check failed"));
  }
}

void LibsshSession::authenticate(const ResolvedSshTarget& target) {
  std::vector<ssh_key> keys;
  if (target.identityFile && !target.identityFile->isEmpty()) {
    QFile file(*target.identityFile);
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
      for (const QByteArray& pem : pemBlocks(file.readAll())) {
        ssh_key key = nullptr;
        if (ssh_pki_import_privkey_base64(pem.constData(), nullptr, nullptr, nullptr, &key) == SSH_OK)
          keys.push_back(key);
      }
    }
  }
  if (!keys.empty()) {
    bool accepted = false;
    for (ssh_key key : keys) {
      if (!accepted && ssh_userauth_publickey(m_h->session, nullptr, key) == SSH_AUTH_SUCCESS) accepted = true;
      ssh_key_free(key);
    }
    if (!accepted) fail(QStringLiteral("authentication with the key in %1 failed").arg(*target.identityFile));
    return;
  }
  const QByteArray password = target.password.value_or(QString()).toUtf8();
  if (ssh_userauth_password(m_h->session, nullptr, password.constData()) != SSH_AUTH_SUCCESS)
    fail(QStringLiteral("password authentication failed"));
}

LibsshSession::Exec LibsshSession::exec(const QString& command, Deadline deadline, Millis limit) {
  using namespace std::chrono;
  const auto timedOut = [&] {
    closeChannel();
    throw TimeoutError(duration_cast<microseconds>(limit));
  };
  const auto remaining = [&] { return duration_cast<milliseconds>(deadline - steady_clock::now()); };
  if (remaining().count() <= 0) timedOut();
  // Opening the channel blocks on the server too: bound it by what is left of the limit.
  setBlockingTimeout(m_h->session, remaining());
  m_h->channel = ssh_channel_new(m_h->session);
  if (!m_h->channel) fail(QStringLiteral("cannot open a channel"));
  if (ssh_channel_open_session(m_h->channel) != SSH_OK) {
    if (remaining().count() <= 0) timedOut();
    fail(QStringLiteral("cannot open a session channel"));
  }
  const QByteArray text = command.toUtf8();
  if (ssh_channel_request_exec(m_h->channel, text.constData()) != SSH_OK) {
    if (remaining().count() <= 0) timedOut();
    fail(QStringLiteral("exec request failed"));
  }

  Exec result;
  char buffer[16384];
  while (true) {
    int got = 0;
    for (int isStderr : {0, 1}) {
      const auto left = remaining().count();
      if (left <= 0) timedOut();
      const int slice = static_cast<int>(std::min<qint64>(left, kReadSliceMs));
      const int n = ssh_channel_read_timeout(m_h->channel, buffer, sizeof buffer, isStderr, slice);
      if (n == SSH_ERROR) fail(QStringLiteral("reading the command output failed"));
      if (n > 0) result.output.append(buffer, n), got += n;
    }
    if (got == 0 && (ssh_channel_is_eof(m_h->channel) || ssh_channel_is_closed(m_h->channel))) break;
  }
  ssh_channel_send_eof(m_h->channel);
  // The exit status may trail the output; wait for it a little past the deadline at most.
  setBlockingTimeout(m_h->session, std::max<milliseconds>(remaining(), seconds(1)));
  result.exitStatus = ssh_channel_get_exit_status(m_h->channel);
  closeChannel();
  return result;
}

void LibsshSession::closeChannel() {
  if (!m_h->channel) return;
  // A command past its limit is asked to end; servers without signal support ignore this.
  if (ssh_channel_is_open(m_h->channel) && !ssh_channel_is_eof(m_h->channel))
    ssh_channel_request_send_signal(m_h->channel, "TERM");
  ssh_channel_close(m_h->channel);
  ssh_channel_free(m_h->channel);
  m_h->channel = nullptr;
  // Later blocking steps (SFTP transfers) run without a limit again.
  setBlockingTimeout(m_h->session, kNoLimit);
}

void LibsshSession::sftpOpen() {
  m_h->sftp = sftp_new(m_h->session);
  if (!m_h->sftp) fail(QStringLiteral("cannot start SFTP"));
  if (sftp_init(m_h->sftp) != SSH_OK) fail(QStringLiteral("SFTP initialisation failed"));
}

void LibsshSession::sftpMkdirRecursive(const QString& dir) {
  QString prefix;
  for (const QString& part : dir.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    prefix += QLatin1Char('/') + part;
    sftp_mkdir(m_h->sftp, prefix.toUtf8().constData(), 0755);
  }
}

void LibsshSession::sftpCreateFile(const QString& path) {
  m_h->file = sftp_open(m_h->sftp, path.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!m_h->file) fail(QStringLiteral("cannot open %1 for writing over SFTP").arg(path));
}

void LibsshSession::abortTransport() {
  const int fd = m_socket.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void LibsshSession::sftpWrite(const QByteArray& bytes, const std::function<void()>& onProgress) {
  size_t offset = 0;
  const auto total = static_cast<size_t>(bytes.size());
  while (offset < total) {
    const size_t slice = std::min(kSftpSlice, total - offset);
    const ssize_t n = sftp_write(m_h->file, bytes.constData() + offset, slice);
    if (n <= 0) fail(QStringLiteral("SFTP write failed"));
    offset += static_cast<size_t>(n);
    if (onProgress) onProgress();
  }
}

void LibsshSession::sftpCloseFile() {
  const int rc = sftp_close(m_h->file);
  m_h->file = nullptr;
  if (rc != SSH_NO_ERROR) fail(QStringLiteral("closing the remote file failed"));
}

void LibsshSession::sftpDiscard(const QString& path) {
  if (m_h->file) sftp_close(m_h->file);
  m_h->file = nullptr;
  sftp_unlink(m_h->sftp, path.toUtf8().constData());
}

}  // namespace orvane
