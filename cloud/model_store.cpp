#include "model_store.h"

#include <algorithm>

namespace orvane::cloud {

namespace fs = std::filesystem;

namespace {

bool isInside(const fs::path& base, const fs::path& path) {
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return b == base.end();
}

// A relative path made of ordinary names only.
bool plainRelativePath(const std::string& text) {
  if (text.empty() || text.front() == '/' || text.find('\0') != std::string::npos) return false;
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find('/', begin);
    const std::string part = text.substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

// `relative` below `dir` (canonical), if it names a regular file that stays inside `dir`.
std::optional<fs::path> fileInside(const fs::path& dir, const fs::path& relative, bool& refused) {
  std::error_code ec;
  const fs::path target = fs::canonical(dir / relative, ec);
  if (ec) return std::nullopt;
  if (!isInside(dir, target)) {
    refused = true;
    return std::nullopt;
  }
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  return target;
}

Json unknown(const std::string& id) {
  return Json{{"model_id", id},
              {"downloaded", false},
              {"downloading", false},
              {"progress", 0.0},
              {"error", "Model " + id + " is not available on helvo-cloud"}};
}

}  // namespace

ModelStore::ModelStore(const std::optional<fs::path>& modelsDir, Seconds syncDelay) : m_syncDelay(syncDelay) {
  if (modelsDir) m_root = fs::canonical(*modelsDir);
}

ModelStore::Resolved ModelStore::modelDir(const std::string& id) const {
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos || id.find('\0') != std::string::npos)
    return {Lookup::refused, {}};
  if (!m_root) return {Lookup::missing, {}};
  std::error_code ec;
  const fs::path dir = fs::canonical(*m_root / id, ec);
  if (ec) return {Lookup::missing, {}};
  if (!isInside(*m_root, dir) || dir == *m_root) return {Lookup::refused, {}};
  if (!fs::is_directory(dir, ec)) return {Lookup::missing, {}};
  return {Lookup::found, dir};
}

fs::path ModelStore::requireModelDir(const std::string& id) const {
  const Resolved dir = modelDir(id);
  if (dir.lookup == Lookup::refused) throw HttpError(403, "Model id " + id + " is not allowed");
  if (dir.lookup == Lookup::missing) throw HttpError(404, "Model " + id + " is not available on helvo-cloud");
  return dir.path;
}

bool ModelStore::synced(const std::string& id) {
  std::lock_guard lock(m_mutex);
  auto it = m_syncs.find(id);
  return it != m_syncs.end() && it->second.state(steadyNow()).ready;
}

Json ModelStore::describe(const std::string& id, const fs::path& dir) {
  const Json listing = listFiles(dir);
  long long bytes = 0;
  for (const Json& f : listing) bytes += f["size_bytes"].get<long long>();
  DelayedSync::State state;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_syncs.find(id);
    if (it != m_syncs.end()) state = it->second.state(steadyNow());
  }
  return Json{{"model_id", id},
              {"downloaded", state.ready},
              {"downloading", state.fetching},
              {"progress", state.progress},
              {"file_count", listing.size()},
              {"size_bytes", bytes}};
}

Json ModelStore::status(const std::string& id) {
  const Resolved dir = modelDir(id);
  return dir.lookup == Lookup::found ? describe(id, dir.path) : unknown(id);
}

Json ModelStore::sync(const std::string& id) {
  const Resolved dir = modelDir(id);
  if (dir.lookup != Lookup::found) return unknown(id);
  {
    std::lock_guard lock(m_mutex);
    m_syncs.try_emplace(id, m_syncDelay).first->second.request(steadyNow());
  }
  return describe(id, dir.path);
}

Json ModelStore::listFiles(const fs::path& dir) {
  Json listing = Json::array();
  std::vector<std::pair<std::string, std::uintmax_t>> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    const fs::path relative = it->path().lexically_relative(dir);
    bool refused = false;
    if (auto file = fileInside(dir, relative, refused)) {
      std::error_code sizeError;
      const auto size = fs::file_size(*file, sizeError);
      found.emplace_back(relative.generic_string(), sizeError ? 0 : size);
    }
  }
  std::sort(found.begin(), found.end());
  for (const auto& [name, size] : found) listing.push_back({{"filename", name}, {"size_bytes", size}});
  return listing;
}

Json ModelStore::files(const std::string& id) {
  const fs::path dir = requireModelDir(id);
  if (!synced(id)) throw HttpError(404, "Model " + id + " is not downloaded on helvo-cloud; request a sync first");
  Json listing = listFiles(dir);
  for (Json& file : listing) {
    const std::optional<std::string> digest = m_digests.sha256(dir / file["filename"].get<std::string>());
    file["sha256"] = digest ? Json(*digest) : Json(nullptr);
  }
  return Json{{"model_id", id}, {"files", std::move(listing)}};
}

fs::path ModelStore::file(const std::string& id, const std::string& relativePath) {
  const fs::path dir = requireModelDir(id);
  if (!plainRelativePath(relativePath)) throw HttpError(403, "File path " + relativePath + " is not allowed");
  bool refused = false;
  const auto target = fileInside(dir, relativePath, refused);
  if (refused) throw HttpError(403, "File path " + relativePath + " leads outside model " + id);
  if (!synced(id)) throw HttpError(404, "Model " + id + " is not downloaded on helvo-cloud; request a sync first");
  if (!target) throw HttpError(404, "No file " + relativePath + " in model " + id);
  return *target;
}

}  // namespace orvane::cloud
