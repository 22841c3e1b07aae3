#pragma once

#include "delayed_sync.h"
#include "file_digest.h"
#include "json_http.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::cloud {

// Model weights served from a models directory: one subdirectory per model id. A model must
// be synced before its files can be listed or fetched. No request may reach a file outside
// the models directory: "." and ".." components, absolute paths and symbolic links that lead
// out are refused (HttpError 403). Thread-safe.
class ModelStore {
 public:
  ModelStore(const std::optional<std::filesystem::path>& modelsDir, Seconds syncDelay);

  Json status(const std::string& id);  // an unknown id carries "error"
  Json sync(const std::string& id);    // starts the fetch, then answers like status()
  // {"model_id", "files": [{"filename", "size_bytes", "sha256"}]} sorted by file name; "sha256"
  // is lowercase hex, null when the file cannot be read.
  Json files(const std::string& id);
  // The file to stream; raises HttpError 403 (refused) or 404 (missing or not synced).
  std::filesystem::path file(const std::string& id, const std::string& relativePath);

 private:
  enum class Lookup { found, missing, refused };
  struct Resolved {
    Lookup lookup;
    std::filesystem::path path;  // canonical when found
  };

  Resolved modelDir(const std::string& id) const;
  std::filesystem::path requireModelDir(const std::string& id) const;
  bool synced(const std::string& id);
  Json describe(const std::string& id, const std::filesystem::path& dir);
  static Json listFiles(const std::filesystem::path& dir);

  std::optional<std::filesystem::path> m_root;  // canonical
  DigestCache m_digests;
  Seconds m_syncDelay;
  std::mutex m_mutex;
  std::map<std::string, DelayedSync> m_syncs;
};

}  // namespace orvane::cloud
