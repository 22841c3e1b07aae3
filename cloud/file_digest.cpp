#include "file_digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace orvane::cloud {

namespace fs = std::filesystem;

std::optional<std::string> sha256OfFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(256 * 1024);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    if (in.gcount() > 0 && EVP_DigestUpdate(context.get(), buffer.data(), size_t(in.gcount())) != 1)
      return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  static const char* const hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0xF];
  }
  return text;
}

std::optional<std::string> DigestCache::sha256(const fs::path& path) {
  std::error_code sizeError, timeError;
  const Stamp stamp{fs::file_size(path, sizeError), fs::last_write_time(path, timeError)};
  if (sizeError || timeError) return std::nullopt;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_digests.find(path);
    if (it != m_digests.end() && it->second.first == stamp) return it->second.second;
  }
  std::optional<std::string> digest = sha256OfFile(path);
  if (!digest) return std::nullopt;
  // A file changed while it was read is hashed again on the next request.
  std::error_code ec;
  if (fs::file_size(path, ec) != stamp.size || fs::last_write_time(path, ec) != stamp.modified) return digest;
  std::lock_guard lock(m_mutex);
  m_digests[path] = {stamp, *digest};
  return digest;
}

}  // namespace orvane::cloud
