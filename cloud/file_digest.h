#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orvane::cloud {

// SHA-256 of a file as lowercase hex, read in small chunks (memory stays flat whatever the
// size). Nothing when the file cannot be read.
std::optional<std::string> sha256OfFile(const std::filesystem::path& path);

// The digests of served files, each computed once and kept while the file's size and
// modification time stay the same. Hashing runs outside the lock. Thread-safe.
class DigestCache {
 public:
  std::optional<std::string> sha256(const std::filesystem::path& path);

 private:
  struct Stamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const Stamp&) const = default;
  };
  std::mutex m_mutex;
  std::map<std::filesystem::path, std::pair<Stamp, std::string>> m_digests;
};

}  // namespace orvane::cloud
