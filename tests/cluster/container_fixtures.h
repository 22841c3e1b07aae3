// Image tars and a container-capable test node for the container distribution tests.
#pragma once

#include "remote/shell_quote.h"
#include "support/ssh_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace orvane::test {

inline void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
  f.close();
  if (executable) f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Runs a local program to its end; its standard output.
inline QString runLocal(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(60000);
  EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A tar made by the local tar program holding exactly these members (parents get their own entries).
inline void makeTar(const QString& tarPath, const std::vector<std::pair<QString, QByteArray>>& members) {
  QTemporaryDir staging;
  QStringList tops;
  for (const auto& [name, bytes] : members) {
    writeFile(staging.filePath(name), bytes);
    const QString top = name.section(QLatin1Char('/'), 0, 0);
    if (!tops.contains(top)) tops << top;
  }
  QDir().mkpath(QFileInfo(tarPath).path());
  runLocal(QStringLiteral("tar"),
           QStringList{QStringLiteral("-cf"), tarPath, QStringLiteral("-C"), staging.path()} + tops);
}

// 64 hex digits made of one repeated digit, e.g. hexDigest('a').
inline QString hexDigest(char digit) {
  return QString(64, QLatin1Char(digit));
}

inline QByteArray dockerManifest(const QString& config, const QString& tag,
                                 const QString& layer = QStringLiteral("layer/layer.tar")) {
  return QStringLiteral(R"([{"Config":"%1","RepoTags":["%2"],"Layers":["%3"]}])").arg(config, tag, layer).toUtf8();
}

// A Docker image archive whose image id is "sha256:" + hex.
inline void makeDockerArchive(const QString& tarPath, const QString& hex, const QString& tag, int layerBytes = 4096) {
  makeTar(tarPath, {{QStringLiteral("manifest.json"), dockerManifest(hex + QStringLiteral(".json"), tag)},
                    {hex + QStringLiteral(".json"), QByteArray(R"({"architecture":"amd64"})")},
                    {QStringLiteral("layer/layer.tar"), QByteArray(layerBytes, 'l')}});
}

// The node of support/ssh_server.h made container-capable: a fake `docker` with one image store
// per SSH client address (so aliases bound to other loopback addresses act as separate nodes),
// and GPU tools on the PATH of the addresses given a vendor through setVendor().
class ContainerNode {
 public:
  // Other loopback addresses of the same node, reached through ~/.ssh/config aliases.
  static constexpr const char* kNodeB = "node-b";  // from 127.0.0.2
  static constexpr const char* kNodeC = "node-c";  // from 127.0.0.3

  explicit ContainerNode(SshServer& server) : m_server(server) {
    writeFile(server.nodeBinDir() + QStringLiteral("/docker"), kFakeDocker, true);
    writeFile(server.nodePath(QStringLiteral("/opt/fake-gpu/nvidia/nvidia-smi")), "#!/bin/sh\necho fake\n", true);
    writeFile(server.nodePath(QStringLiteral("/opt/fake-gpu/amd/rocm-smi")), "#!/bin/sh\necho fake\n", true);
    writeFile(server.nodePath(QStringLiteral("/root/.bashrc")),
              "addr=${SSH_CONNECTION%% *}\n"
              "if [ -f /tmp/fake-gpu/$addr ]; then PATH=/opt/fake-gpu/$(cat /tmp/fake-gpu/$addr):$PATH; fi\n");
    const QString config = server.home() + QStringLiteral("/.ssh/config");
    if (!readFile(config).contains("Host node-b")) {
      QFile f(config);
      if (!f.open(QIODevice::Append)) ADD_FAILURE() << "cannot extend " << config.toStdString();
      for (const auto& [alias, address] : {std::pair{"node-b", "127.0.0.2"}, std::pair{"node-c", "127.0.0.3"}}) {
        f.write(QStringLiteral(
                    "Host %1\n  HostName 127.0.0.1\n  BindAddress %2\n  UserKnownHostsFile %3/.ssh/known_hosts\n")
                    .arg(QLatin1String(alias), QLatin1String(address), server.home())
                    .toUtf8());
      }
    }
    QDir(server.nodePath(QStringLiteral("/tmp/fake-docker"))).removeRecursively();
    QDir(server.nodePath(QStringLiteral("/tmp/fake-gpu"))).removeRecursively();
  }

  // The node seen from `address` reports this GPU vendor ("nvidia" or "amd").
  void setVendor(const QString& address, const QString& vendor) {
    writeFile(m_server.nodePath(QStringLiteral("/tmp/fake-gpu/") + address), vendor.toUtf8());
  }

  // Tar paths `docker load` was given on the node seen from `address`.
  QStringList loads(const QString& address) const {
    const QString text = QString::fromUtf8(readFile(store(address) + QStringLiteral("/loads")));
    return text == QStringLiteral("<missing>") ? QStringList() : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  void setImageId(const QString& address, const QString& image, const QString& id) {
    writeFile(store(address) + QLatin1Char('/') + storeName(image), id.toUtf8() + '\n');
  }
  // Every later `docker load` records this id instead of the archive's.
  void forceLoadedId(const QString& id) {
    writeFile(m_server.nodePath(QStringLiteral("/tmp/fake-docker/load-id")), id.toUtf8());
  }

  // Mounts a tmpfs whose source reads `source` (like "127.0.0.1:/export") on the node's /mnt/shared.
  // (The node's mounts are its own: the namespace does not propagate them to this machine.)
  static QString mountShared(const QString& source) {
    return QStringLiteral(
               "umount /mnt/shared 2>/dev/null; mountpoint -q /mnt || mount -t tmpfs tmpfs /mnt; mkdir -p /mnt/shared; "
               "mount -t tmpfs %1 /mnt/shared && echo MOUNTED")
        .arg(shellQuote(source));
  }
  static QString unmountShared() {
    return QStringLiteral("umount /mnt/shared 2>/dev/null; umount /mnt 2>/dev/null; true");
  }

 private:
  QString store(const QString& address) const {
    return m_server.nodePath(QStringLiteral("/tmp/fake-docker/") + address);
  }
  static QString storeName(QString image) {
    return image.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
  }

  // load: reads the archive's manifest.json like Docker does and records the image's id under its
  // tag; image inspect: answers for recorded images only, the id after a warning line.
  static constexpr const char* kFakeDocker = R"SH(#!/bin/sh
store="/tmp/fake-docker/${SSH_CONNECTION%% *}"
mkdir -p "$store"
case "$1 $2" in
  "load -i")
    m=$(tar -xOf "$3" manifest.json 2>/dev/null) || { echo "open $3: not a docker archive" >&2; exit 1; }
    tag=$(printf '%s' "$m" | sed -n 's/.*"RepoTags":\["\([^"]*\)".*/\1/p')
    cfg=$(printf '%s' "$m" | sed -n 's/.*"Config":"\([^"]*\)".*/\1/p'); cfg=${cfg##*/}
    id=sha256:${cfg%.json}
    [ -f /tmp/fake-docker/load-id ] && id=$(cat /tmp/fake-docker/load-id)
    printf '%s\n' "$id" > "$store/$(printf '%s' "$tag" | tr '/:' '__')"
    echo "$3" >> "$store/loads"
    echo "Loaded image: $tag" ;;
  "image inspect")
    f="$store/$(printf '%s' "$3" | tr '/:' '__')"
    [ -f "$f" ] || { echo "Error: No such image: $3" >&2; exit 1; }
    if [ "$4" = "--format" ]; then echo "WARNING: fake docker"; cat "$f"; fi ;;
  *) echo "fake docker: unsupported $*" >&2; exit 2 ;;
esac
)SH";

  SshServer& m_server;
};

}  // namespace orvane::test
