#pragma once

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace orvane::agent {

// The campaign's bearer token, read from the first line of a file. The file is checked on
// every use (stat) and read again when it changed, so a running agent takes a new token
// without a restart; a file that became unreadable or empty denies every caller.
class TokenFile {
 public:
  explicit TokenFile(std::string path);
  // Reads the file; an empty optional when the token is usable, else why not.
  std::optional<std::string> load();
  bool accepts(std::string_view presented);
  const std::string& path() const { return m_path; }

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};
    bool operator==(const Stamp& o) const;
  };
  std::optional<std::string> refreshLocked();

  std::string m_path;
  std::mutex m_mutex;
  std::optional<Stamp> m_stamp;
  std::string m_token;  // empty: deny
  std::string m_problem;
};

// Equal without an early exit: the time depends on the expected token's length only.
bool constantTimeEquals(std::string_view expected, std::string_view presented);

// The credentials of an "Authorization: Bearer X" value (scheme in any letter case).
std::optional<std::string_view> bearerCredentials(std::string_view authorization);

}  // namespace orvane::agent
