#include "remote/debug_log.h"

#include <QDateTime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

void appendDebugBlock(const char* path, const QByteArray& block) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  // A file another user placed here first is theirs to read, and a FIFO or device (O_NONBLOCK
  // kept the open from hanging on one) is no log: write nothing to either.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  [[maybe_unused]] const ssize_t written = ::write(fd, block.constData(), static_cast<size_t>(block.size()));
  ::close(fd);
}

QByteArray debugTimestamp() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUtf8();
}

}  // namespace orvane
