#include "remote/home_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

namespace orvane {

namespace {

bool isDir(const QString& path) { return QFileInfo(path).isDir(); }

std::optional<QString> runQuietly(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args, QIODevice::ReadOnly);
  if (!p.waitForStarted(2000) || !p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(1000);
    return std::nullopt;
  }
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

std::optional<QString> homeFromAccountName(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  for (const QString& root : {QStringLiteral("/Users/"), QStringLiteral("/home/")}) {
    if (isDir(root + name)) return root + name;
  }
  return std::nullopt;
}

std::optional<QString> homeFromDirectoryService() {
  const auto id = runQuietly(QStringLiteral("/usr/bin/id"), {QStringLiteral("-un")});
  const QString name = id.value_or(QString()).trimmed();
  if (name.isEmpty()) return std::nullopt;
  if (isDir(QStringLiteral("/Users/") + name)) return QStringLiteral("/Users/") + name;
  const auto record = runQuietly(QStringLiteral("/usr/bin/dscl"),
                                 {QStringLiteral("."), QStringLiteral("-read"), QStringLiteral("/Users/") + name,
                                  QStringLiteral("NFSHomeDirectory")});
  if (!record) return std::nullopt;
  static const QRegularExpression pattern(QStringLiteral("NFSHomeDirectory:\\s*(.+)$"),
                                          QRegularExpression::MultilineOption);
  const QString dir = pattern.match(*record).captured(1).trimmed();
  if (!dir.isEmpty() && isDir(dir)) return dir;
  return std::nullopt;
}

}  // namespace

std::optional<QString> resolveHomeDir() {
  for (const char* var : {"HOME", "USERPROFILE"}) {
    const QString value = qEnvironmentVariable(var);
    // macOS gives sandboxed apps a private container as HOME; its ~/.ssh is not the user's.
    if (!value.isEmpty() && !value.contains(QStringLiteral("/Library/Containers/")) && isDir(value)) return value;
  }
  for (const char* var : {"USER", "LOGNAME"}) {
    if (auto home = homeFromAccountName(qEnvironmentVariable(var))) return home;
  }
  return homeFromDirectoryService();
}

std::optional<QString> sshConfigPath(const std::optional<QString>& home) {
  if (!home || home->isEmpty()) return std::nullopt;
  const QString path = *home + QStringLiteral("/.ssh/config");
  if (QFileInfo(path).isFile()) return path;
  return std::nullopt;
}

bool ensurePrivateDir(const QString& path) {
  if (isDir(path)) return true;
  const QString parent = QFileInfo(path).absolutePath();
  if (!isDir(parent)) QDir().mkpath(parent);
  // mkdir's mode, not a chmod afterwards: the directory is never open, not even briefly.
  ::mkdir(QFile::encodeName(path).constData(), 0700);
  return isDir(path);
}

QString expandHome(const QString& path, const std::optional<QString>& home) {
  if (path.startsWith(QStringLiteral("~/")) && home && !home->isEmpty()) return *home + path.mid(1);
  return path;
}

}  // namespace orvane
