#include "cloud_process.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvane::test {

CloudProcess::CloudProcess(const QStringList& arguments) {
  m_process.start(QStringLiteral(HELVO_CLOUD_PATH),
                  QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
  if (!m_process.waitForStarted(10000)) throw std::runtime_error("helvo-cloud did not start");
  static const QRegularExpression line(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)\\n"));
  QByteArray out;
  while (m_process.waitForReadyRead(10000)) {
    out += m_process.readAllStandardOutput();
    if (auto match = line.match(QString::fromUtf8(out)); match.hasMatch()) {
      m_port = match.captured(1).toInt();
      return;
    }
  }
  throw std::runtime_error("helvo-cloud printed no listening line: " + out.toStdString() +
                           m_process.readAllStandardError().toStdString());
}

CloudProcess::~CloudProcess() {
  m_process.terminate();
  if (!m_process.waitForFinished(10000)) {
    ADD_FAILURE() << "helvo-cloud ignored SIGTERM";
    m_process.kill();
    m_process.waitForFinished(5000);
  }
}

QString CloudProcess::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

std::unique_ptr<httplib::Client> CloudProcess::http() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
  client->set_read_timeout(30, 0);
  return client;
}

ProgramRun runCloudProgram(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(HELVO_CLOUD_PATH), arguments);
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished(5000);
    ADD_FAILURE() << "helvo-cloud kept running with " << arguments.join(' ').toStdString();
  }
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace orvane::test
