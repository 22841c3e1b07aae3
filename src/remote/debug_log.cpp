#include "remote/debug_log.h"

#include <QDateTime>

#include <fcntl.h>
#include <unistd.h>

namespace orvane {

void appendDebugBlock(const char* path, const QByteArray& block) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, block.constData(), static_cast<size_t>(block.size()));
  ::close(fd);
}

QByteArray debugTimestamp() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUtf8();
}

}  // namespace orvane
