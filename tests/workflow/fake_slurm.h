#pragma once
// salloc, scontrol, sbcast, srun and scancel stand-ins on PATH, for the desktop's Slurm mode.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace orvane::test {

// salloc, scontrol, sbcast, srun and scancel as one script: each logs its argv, answers as
// Slurm 22.05 does for a two-node job 42, and fails when a file "fail-NAME" exists. The
// agents' step sleeps until `scancel --signal=TERM` ends it, as srun's agents do.
constexpr char kFakeSlurm[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
name=$(basename "$0")
echo "$name $*" >> "$dir/log"
if [ -e "$dir/fail-$name" ]; then cat "$dir/fail-$name" >&2; exit 1; fi
case "$name" in
  salloc) echo "salloc: Granted job allocation 42" >&2 ;;
  scontrol)
    case "$*" in
      "-o show job 42") echo "JobId=42 JobName=orvane-x UserId=root(0) NodeList=sn[1-2] BatchHost=sn1" ;;
      "show hostnames sn[1-2]") printf 'sn1\nsn2\n' ;;
      "-o show node sn[1-2]")
        echo "NodeName=sn2 Arch=x86_64 CoresPerSocket=1 NodeAddr=10.9.0.2 NodeHostName=sn2 State=ALLOCATED"
        echo "NodeName=sn1 Arch=x86_64 CoresPerSocket=1 NodeAddr=10.9.0.1 NodeHostName=sn1 State=ALLOCATED" ;;
      *) exit 1 ;;
    esac ;;
  sbcast)
    # Without --force sbcast refuses a file the nodes hold already.
    target="$dir/bcast-$(basename "$4")"
    if [ -e "$target" ]; then echo "sbcast: error: $4: File exists" >&2; exit 1; fi
    cp "$3" "$target" ;;
  srun)
    case "$*" in
      *--overlap*) ;;
      *) echo $$ > "$dir/agents.pid"; exec sleep 300 ;;
    esac ;;
  scancel)
    case "$1" in --signal=*) [ -e "$dir/agents.pid" ] && kill "$(cat "$dir/agents.pid")" ;; esac ;;
esac
exit 0
)sh";

// Puts the script on PATH under the five names for this object's life.
struct FakeSlurmCommands {
  QTemporaryDir bin;
  QByteArray savedPath = qgetenv("PATH");

  FakeSlurmCommands() {
    const QString script = bin.filePath(QStringLiteral("fake-slurm"));
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kFakeSlurm) > 0);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const char* name : {"salloc", "scontrol", "sbcast", "srun", "scancel"})
      EXPECT_TRUE(QFile::link(script, bin.filePath(QString::fromLatin1(name))));
    qputenv("PATH", bin.path().toUtf8() + ':' + savedPath);
  }
  ~FakeSlurmCommands() { qputenv("PATH", savedPath); }

  // The commands run so far, one "name args" line each.
  QStringList log() const {
    QFile file(bin.filePath(QStringLiteral("log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  void fail(const char* name, const QByteArray& message) {
    QFile file(bin.filePath(QStringLiteral("fail-") + QLatin1String(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(message) >= 0);
  }
};

// Lets the event loop (and detached processes) run until `done` holds, for up to 15 s.
template <typename Done>
bool eventually(Done done) {
  QDeadlineTimer deadline(15000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(10);
  }
  return true;
}

}  // namespace orvane::test
