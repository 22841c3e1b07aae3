#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <httplib.h>

#include <memory>
#include <string>

namespace orvane::test {

// The real helvo-cloud binary, started on a free loopback port ("--port 0" plus `arguments`)
// and stopped with SIGTERM when the object goes away.
class CloudProcess {
 public:
  explicit CloudProcess(const QStringList& arguments = {});
  ~CloudProcess();
  CloudProcess(const CloudProcess&) = delete;
  CloudProcess& operator=(const CloudProcess&) = delete;

  int port() const { return m_port; }
  QString baseUrl() const;
  qint64 pid() const { return m_process.processId(); }
  // A raw HTTP client for what CloudClient cannot show (status codes of GETs, refused paths).
  std::unique_ptr<httplib::Client> http() const;

 private:
  QProcess m_process;
  int m_port = 0;
};

struct ProgramRun {
  int exitCode = -1;
  QString stdOut;
  QString stdErr;
};

// Runs helvo-cloud with `arguments` until it exits by itself (bad arguments, port taken).
ProgramRun runCloudProgram(const QStringList& arguments);

// Polls `condition` every 20 ms for up to `timeoutMs`; true once it holds.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = 5000);

}  // namespace orvane::test

#include <chrono>
#include <thread>

template <typename Condition>
bool orvane::test::eventually(Condition condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
