#pragma once

#include "cluster/orvane_api.h"
#include "engine/reverse_plan.h"

#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvane {

// Brings container images (once per run) and the models a step needs onto the nodes right
// before the coordinator runs that step. Never fails: every failure becomes a log line, so
// the coordinator's wait always ends.
class BeforeStepSync {
 public:
  // Where the sync reports: the one-line status and the event log.
  struct Output {
    std::function<void(const QString&)> setStatus;
    std::function<void(const QString&)> appendLog;
  };

  BeforeStepSync(OrvaneApi& api, Output output, std::optional<QString> localModelRoot,
                 std::optional<QString> nfsServerIp);

  // Once `ended` answers true the sync starts no further operation (its run is over).
  void stopWhen(std::function<bool()> ended) { m_ended = std::move(ended); }

  QCoro::Task<> run(ReverseStep step);
  // The coordinator's before-step callback; `sync` must outlive the round.
  static OrvaneApi::BeforeStep callback(std::shared_ptr<BeforeStepSync> sync);

  bool containersSynced() const { return m_containersSynced; }
  const QSet<QString>& syncedModels() const { return m_syncedModels; }

 private:
  QCoro::Task<> syncContainers(QString stepId);
  QCoro::Task<> syncModels(QString stepId, QStringList needed);
  ProgressCallback indentedProgress(bool asStatus) const;
  bool ended() const { return m_ended && m_ended(); }

  OrvaneApi& m_api;
  Output m_out;
  std::optional<QString> m_localModelRoot;
  std::optional<QString> m_nfsServerIp;
  bool m_containersSynced = false;
  QSet<QString> m_syncedModels;
  std::function<bool()> m_ended;
};

}  // namespace orvane
