#pragma once

#include "remote/ssh_client.h"
#include "support/await.h"
#include "support/ssh_server.h"

#include <QFile>
#include <QString>

#include <stdexcept>

namespace orvane::test {

// The sshd node shares this machine's /mnt and /etc. Scripts that write there (the shared
// model directory, /etc/exports) get a private tmpfs /mnt and a private copy of /etc inside
// the node's own mount namespace, so nothing reaches this machine. Package managers on the
// node are replaced by ones that refuse, so no script ever installs anything here.
// Idempotent; throws unless both are private afterwards.
inline void isolateNodeFilesystems(SshServer& server) {
  for (const char* tool : {"apt-get", "yum", "dnf"}) {
    const QString path = server.nodeBinDir() + QLatin1Char('/') + QLatin1String(tool);
    QFile fake(path);
    if (!fake.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        fake.write("#!/bin/sh\necho \"$0: no package installs on the test node\" >&2\nexit 100\n") < 0)
      throw std::runtime_error("cannot write " + path.toStdString());
    fake.close();
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                        QFileDevice::ExeOther);
  }
  const QString script = QStringLiteral(
      "set -e\n"
      "if [ ! -e /tmp/.node-filesystems-private ]; then\n"
      "  mount -t tmpfs tmpfs /mnt\n"
      "  rm -rf /tmp/node-etc && cp -a /etc /tmp/node-etc && mount --bind /tmp/node-etc /etc\n"
      "  touch /tmp/.node-filesystems-private\n"
      "fi\n"
      "mountpoint -q /mnt && mountpoint -q /etc\n"
      "command -v apt-get\n");
  SshClient ssh;
  const SshResult r = await(ssh.runCommand(script, QStringLiteral("127.0.0.1"), server.keySettings(), Millis(30000)));
  if (!r.success) throw std::runtime_error("cannot isolate the node: " + r.error.value_or(QString()).toStdString());
  if (r.stdOut.trimmed() != QStringLiteral("/usr/local/bin/apt-get"))
    throw std::runtime_error("the node would run the real apt-get: " + r.stdOut.toStdString());
}

}  // namespace orvane::test
