#include "workflow/run/before_step_sync.h"

#include "common/errors.h"
#include "workflow/actions/result_maps.h"

namespace orvane {

namespace {

QString textOr(const Json& map, const char* key, const QString& fallback) {
  if (map.is_object() && map.contains(key) && map[key].is_string()) return toQ(map[key].get<std::string>());
  return fallback;
}

bool everyImageSkipped(const Json& images) {
  if (images.empty()) return false;
  for (const Json& image : images) {
    for (const Json& node : listOf(image, "nodes")) {
      if (!isTrue(node, "skipped")) return false;
    }
  }
  return true;
}

}  // namespace

BeforeStepSync::BeforeStepSync(OrvaneApi& api, Output output, std::optional<QString> localModelRoot,
                               std::optional<QString> nfsServerIp)
    : m_api(api),
      m_out(std::move(output)),
      m_localModelRoot(std::move(localModelRoot)),
      m_nfsServerIp(std::move(nfsServerIp)) {}

OrvaneApi::BeforeStep BeforeStepSync::callback(std::shared_ptr<BeforeStepSync> sync) {
  return [sync](const ReverseStep& step) -> QCoro::Task<bool> {
    return [](std::shared_ptr<BeforeStepSync> s, ReverseStep st) -> QCoro::Task<bool> {
      co_await s->run(std::move(st));
      co_return true;
    }(sync, step);
  };
}

ProgressCallback BeforeStepSync::indentedProgress(bool asStatus) const {
  Output out = m_out;
  return [out, asStatus](const QString& text) {
    if (asStatus) out.setStatus(text);
    out.appendLog(QStringLiteral("  ") + text);
  };
}

QCoro::Task<> BeforeStepSync::run(ReverseStep step) {
  if (ended()) co_return;
  if (step.skillId == QStringLiteral("container-workload") && !m_containersSynced) co_await syncContainers(step.id);
  if (ended()) co_return;
  QStringList needed;
  for (const QString& model : modelsRequiredByStep(step)) {
    if (!m_syncedModels.contains(model)) needed << model;
  }
  if (!needed.isEmpty()) co_await syncModels(step.id, needed);
  if (ended()) co_return;
  m_out.setStatus(QStringLiteral("[2/2] Running %1: %2...").arg(step.id, step.name));
}

QCoro::Task<> BeforeStepSync::syncContainers(QString stepId) {
  m_out.setStatus(QStringLiteral("Syncing containers before %1...").arg(stepId));
  m_out.appendLog(QStringLiteral("Syncing container images before %1...").arg(stepId));
  try {
    const Json result = co_await m_api.deployContainersFromCloud(indentedProgress(false));
    if (!isTrue(result, "success")) {
      const bool hasError = result.is_object() && result.contains("error") && !result["error"].is_null();
      m_out.appendLog(QStringLiteral("Container sync warning") +
                      (hasError ? QStringLiteral(": ") + plainText(result["error"]) : QString()) + QStringLiteral("."));
    } else if (everyImageSkipped(listOf(result, "images"))) {
      m_out.appendLog(QStringLiteral("Container images already loaded (cached)."));
    } else {
      m_out.appendLog(QStringLiteral("Container images deployed to nodes."));
    }
  } catch (...) {
    m_out.appendLog(QStringLiteral("Container sync failed: %1. Proceeding anyway...").arg(currentErrorText()));
  }
  m_containersSynced = true;
}

QCoro::Task<> BeforeStepSync::syncModels(QString stepId, QStringList needed) {
  m_out.setStatus(QStringLiteral("Syncing models for %1...").arg(stepId));
  m_out.appendLog(QStringLiteral("Syncing models for %1: %2...").arg(stepId, needed.join(QStringLiteral(", "))));
  try {
    const Json result =
        co_await m_api.syncModelsToCloud(m_localModelRoot.value_or(QString()), needed, indentedProgress(true));
    for (const Json& entry : listOf(result, "models")) {
      const QString id = textOr(entry, "model_id", QStringLiteral("?"));
      if (isTrue(entry, "ready"))
        m_out.appendLog(QStringLiteral("  %1 — ready (%2)").arg(id, textOr(entry, "source", QStringLiteral("cloud"))));
      else
        m_out.appendLog(QStringLiteral("  %1 — not available: %2").arg(id, valueText(entry, "error")));
    }
  } catch (...) {
    m_out.appendLog(QStringLiteral("Model sync error: %1. Proceeding anyway...").arg(currentErrorText()));
  }
  if (ended()) co_return;

  m_out.setStatus(QStringLiteral("Transferring models for %1...").arg(stepId));
  m_out.appendLog(QStringLiteral("Transferring models for %1 to nodes...").arg(stepId));
  try {
    const Json result = co_await m_api.transferModels(m_localModelRoot.value_or(QString()), needed, m_nfsServerIp,
                                                      indentedProgress(true));
    for (const Json& entry : listOf(result, "models")) {
      const QString id = textOr(entry, "model_id", QStringLiteral("?"));
      if (isTrue(entry, "skipped")) {
        m_out.appendLog(QStringLiteral("  %1 — already on nodes, skipped.").arg(id));
      } else if (isTrue(entry, "success")) {
        const QString source = textOr(entry, "source", QString()) == QStringLiteral("local") ? QStringLiteral("local")
                                                                                             : QStringLiteral("cloud");
        m_out.appendLog(QStringLiteral("  %1 — transferred from %2 (%3 files).")
                            .arg(id, source, valueText(entry, "files")));
      } else {
        m_out.appendLog(QStringLiteral("  %1 — SKIPPED: %2").arg(id, valueText(entry, "error")));
      }
    }
  } catch (...) {
    m_out.appendLog(QStringLiteral("Model transfer error: %1. Proceeding anyway...").arg(currentErrorText()));
  }
  for (const QString& model : needed) m_syncedModels.insert(model);
}

}  // namespace orvane
