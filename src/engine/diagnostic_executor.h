#pragma once

#include "common/json.h"
#include "engine/check_deadline.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>

namespace orvane {

class A2aClient;
class CloudClient;

// Polls the cloud for diagnostic requests of a session, runs each on the agent of the
// named node and posts the outcome back. Borrows both clients; they must outlive it.
// Executions still running when it is destroyed are abandoned without posting.
class DiagnosticExecutor : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultPollInterval{2000};

  DiagnosticExecutor(A2aClient& a2aClient, CloudClient& cloudClient, QMap<QString, QString> nodeUrls,
                     std::chrono::milliseconds pollInterval = kDefaultPollInterval, QObject* parent = nullptr);
  ~DiagnosticExecutor() override;

  // Does nothing when already polling.
  void startPolling(QString sessionId);
  // Executions already started run to their end and still post their results.
  void stopPolling();
  bool isPolling() const { return m_polling; }
  // Replaces the deadline of the requests started afterwards, as for every other check
  // (`--check-timeout`); without it they wait the host-check deadline.
  void setCheckTimeout(std::optional<Millis> limit) { m_deadlines.override = limit; }

 private:
  void tick();
  QCoro::Task<> poll(QString sessionId);
  void start(QString sessionId, Json request);
  QCoro::Task<> executeDiagnostic(QString sessionId, Json request);

  A2aClient& m_a2aClient;
  CloudClient& m_cloudClient;
  QMap<QString, QString> m_nodeUrls;
  QTimer m_timer;
  QString m_sessionId;
  bool m_polling = false;
  QSet<QString> m_inFlight;
  CheckDeadlines m_deadlines;
};

}  // namespace orvane
