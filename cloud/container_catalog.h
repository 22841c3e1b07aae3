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

// The container images the service offers: one per "orvane-<vendor>.tar" in the tars
// directory, addressed by the vendor name. Each must be synced (fetched on the service side)
// before it can be downloaded. Thread-safe.
class ContainerCatalog {
 public:
  ContainerCatalog(const std::optional<std::filesystem::path>& tarsDir, Seconds syncDelay);

  // Entries end with "sha256" (lowercase hex of the tar), null when the tar cannot be read.
  Json catalog();                      // {"containers": [entry...]} in vendor order
  Json status(const std::string& id);  // an entry; an unknown id carries "error"
  Json sync(const std::string& id);    // starts the fetch, then answers like status()
  // The tar to stream, once synced; nothing for an unknown or not yet available container.
  std::optional<std::filesystem::path> downloadable(const std::string& id);

 private:
  struct Entry {
    std::filesystem::path tar;
    DelayedSync sync;
  };
  static Json describe(const std::string& vendor, const Entry& entry, SteadyTime now);
  // Adds "sha256"; called without the lock held, as hashing reads the whole tar once.
  Json withDigest(Json entry, const std::optional<std::filesystem::path>& tar);

  DigestCache m_digests;
  std::mutex m_mutex;
  std::map<std::string, Entry> m_entries;
};

}  // namespace orvane::cloud
