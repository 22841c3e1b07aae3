#include "cluster/container_entries.h"

namespace orvane {

Json imageEntry(const QString& name, const QString& tar, const QString& vendor, Json nodes) {
  return Json{{"name", name}, {"tar", tar}, {"vendor", vendor}, {"nodes", std::move(nodes)}};
}

Json untriedNodeEntry(const QString& host, const QString& error) {
  return Json{{"hostname", host}, {"loaded", false}, {"error", error}};
}

Json untriedNodeEntries(const QStringList& hosts, const QString& error) {
  Json nodes = Json::array();
  for (const QString& host : hosts) nodes.push_back(untriedNodeEntry(host, error));
  return nodes;
}

Json failedNodeEntry(const QString& host, const QString& vendor, const QString& error) {
  return Json{{"hostname", host}, {"vendor", vendor}, {"loaded", false}, {"error", error}};
}

Json failedNodeEntries(const QStringList& hosts, const QString& vendor, const QString& error) {
  Json nodes = Json::array();
  for (const QString& host : hosts) nodes.push_back(failedNodeEntry(host, vendor, error));
  return nodes;
}

Json skippedNodeEntry(const QString& host, const QString& vendor, const QString& imageId) {
  return Json{{"hostname", host}, {"vendor", vendor}, {"loaded", true}, {"skipped", true}, {"image_id", imageId}};
}

Json loadedNodeEntry(const QString& host, const QString& vendor, const std::optional<QString>& imageId,
                     const QString& output) {
  Json entry{{"hostname", host}, {"vendor", vendor}, {"loaded", true}};
  if (imageId) entry["image_id"] = *imageId;
  entry["output"] = output;
  return entry;
}

QString digestMismatchError(const QString& image, const QString& expected, const std::optional<QString>& found) {
  return QStringLiteral("Loaded image digest mismatch for %1 (expected %2, got %3)")
      .arg(image, expected, found.value_or(QStringLiteral("unknown")));
}

bool allNodesLoaded(const Json& nodes) {
  for (const Json& node : nodes) {
    if (node.value("loaded", Json()) != Json(true)) return false;
  }
  return true;
}

}  // namespace orvane
