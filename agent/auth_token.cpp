#include "auth_token.h"

#include "log.h"
#include "text_util.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::agent {

namespace {

constexpr size_t kMaxTokenFileBytes = 4096;

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool TokenFile::Stamp::operator==(const Stamp& o) const {
  return device == o.device && inode == o.inode && size == o.size && sameTime(modified, o.modified) &&
         sameTime(changed, o.changed);
}

TokenFile::TokenFile(std::string path) : m_path(std::move(path)) {}

std::optional<std::string> TokenFile::load() {
  std::lock_guard lock(m_mutex);
  m_stamp.reset();
  return refreshLocked();
}

std::optional<std::string> TokenFile::refreshLocked() {
  struct stat st {};
  if (::stat(m_path.c_str(), &st) != 0) {
    m_stamp.reset();
    m_token.clear();
    const std::string problem = std::string("cannot read the token file ") + m_path + ": " + std::strerror(errno);
    if (problem != m_problem) logLine(problem + "; every request that needs the token is refused");
    m_problem = problem;
    return problem;
  }
  const Stamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  if (m_stamp && *m_stamp == stamp) return m_token.empty() ? std::optional(m_problem) : std::nullopt;

  m_stamp = stamp;
  m_token.clear();
  std::string problem;
  const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    problem = std::string("cannot read the token file ") + m_path + ": " + std::strerror(errno);
  } else {
    std::string text;
    char buffer[1024];
    ssize_t n = 0;
    while (text.size() < kMaxTokenFileBytes && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError) {
      problem = std::string("cannot read the token file ") + m_path + ": " + std::strerror(readError);
    } else {
      m_token = trim(text.substr(0, text.find('\n')));
      if (m_token.empty()) problem = "the token file " + m_path + " holds no token on its first line";
    }
  }
  if (!problem.empty()) {
    if (problem != m_problem) logLine(problem + "; every request that needs the token is refused");
    m_problem = problem;
    return problem;
  }
  logLine("token read from " + m_path);
  if (st.st_mode & 077) logLine("warning: the token file " + m_path + " can be read by other users than its owner");
  m_problem.clear();
  return std::nullopt;
}

bool TokenFile::accepts(std::string_view presented) {
  std::lock_guard lock(m_mutex);
  refreshLocked();
  return !m_token.empty() && constantTimeEquals(m_token, presented);
}

bool constantTimeEquals(std::string_view expected, std::string_view presented) {
  // Every byte of the expected value is compared; a shorter or longer presented value
  // differs in the length term, never by leaving the loop early.
  volatile unsigned char difference = expected.size() == presented.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char other = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference = difference | (static_cast<unsigned char>(expected[i]) ^ other);
  }
  return difference == 0;
}

std::optional<std::string_view> bearerCredentials(std::string_view authorization) {
  constexpr std::string_view scheme = "bearer";
  size_t at = authorization.find_first_not_of(" \t");
  if (at == std::string_view::npos || authorization.size() - at <= scheme.size()) return std::nullopt;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(authorization[at + i])) != scheme[i]) return std::nullopt;
  at += scheme.size();
  if (authorization[at] != ' ' && authorization[at] != '\t') return std::nullopt;
  at = authorization.find_first_not_of(" \t", at);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t end = authorization.find_last_not_of(" \t");
  return authorization.substr(at, end + 1 - at);
}

}  // namespace orvane::agent
