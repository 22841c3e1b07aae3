#include "container_catalog.h"

#include <regex>
#include <utility>
#include <vector>

namespace orvane::cloud {

namespace fs = std::filesystem;

namespace {

Json unknown(const std::string& id) {
  return Json{{"container_id", id},
              {"available", false},
              {"downloading", false},
              {"error", "No container image for " + id + " on helvo-cloud"}};
}

}  // namespace

ContainerCatalog::ContainerCatalog(const std::optional<fs::path>& tarsDir, Seconds syncDelay) {
  if (!tarsDir) return;
  static const std::regex tarName(R"(orvane-([A-Za-z0-9][A-Za-z0-9_.-]*)\.tar)");
  std::error_code ec;
  for (const fs::directory_entry& file : fs::directory_iterator(*tarsDir, ec)) {
    std::smatch match;
    const std::string name = file.path().filename().string();
    if (!std::regex_match(name, match, tarName) || !file.is_regular_file(ec)) continue;
    m_entries.emplace(match[1].str(), Entry{file.path(), DelayedSync(syncDelay)});
  }
}

Json ContainerCatalog::describe(const std::string& vendor, const Entry& entry, SteadyTime now) {
  const DelayedSync::State state = entry.sync.state(now);
  std::error_code ec;
  const auto size = fs::file_size(entry.tar, ec);
  return Json{{"vendor", vendor},
              {"container_id", vendor},
              {"image", "helvo/orvane:" + vendor},
              {"tar_name", entry.tar.filename().string()},
              {"size_bytes", ec ? Json(nullptr) : Json(size)},
              {"available", state.ready},
              {"downloading", state.fetching},
              {"progress", state.progress}};
}

Json ContainerCatalog::withDigest(Json entry, const std::optional<fs::path>& tar) {
  if (!tar) return entry;
  const std::optional<std::string> digest = m_digests.sha256(*tar);
  entry["sha256"] = digest ? Json(*digest) : Json(nullptr);
  return entry;
}

Json ContainerCatalog::catalog() {
  std::vector<std::pair<Json, fs::path>> described;
  {
    std::lock_guard lock(m_mutex);
    const SteadyTime now = steadyNow();
    for (const auto& [vendor, entry] : m_entries) described.emplace_back(describe(vendor, entry, now), entry.tar);
  }
  Json containers = Json::array();
  for (auto& [entry, tar] : described) containers.push_back(withDigest(std::move(entry), tar));
  return Json{{"containers", std::move(containers)}};
}

Json ContainerCatalog::status(const std::string& id) {
  Json entry;
  std::optional<fs::path> tar;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return unknown(id);
    entry = describe(id, it->second, steadyNow());
    tar = it->second.tar;
  }
  return withDigest(std::move(entry), tar);
}

Json ContainerCatalog::sync(const std::string& id) {
  Json entry;
  std::optional<fs::path> tar;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return unknown(id);
    const SteadyTime now = steadyNow();
    it->second.sync.request(now);
    entry = describe(id, it->second, now);
    tar = it->second.tar;
  }
  return withDigest(std::move(entry), tar);
}

std::optional<fs::path> ContainerCatalog::downloadable(const std::string& id) {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(id);
  if (it == m_entries.end() || !it->second.sync.state(steadyNow()).ready) return std::nullopt;
  return it->second.tar;
}

}  // namespace orvane::cloud
