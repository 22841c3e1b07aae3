#include "file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace orvane::cloud {

namespace {

constexpr size_t kChunk = 256 * 1024;

struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor), buffer(kChunk) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
  std::vector<char> buffer;  // one response reads one chunk at a time
};

}  // namespace

bool streamFile(httplib::Response& response, const std::filesystem::path& path, const std::string& contentType) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto file = std::make_shared<OpenFile>(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;

  // pread keeps each call independent of the others (range requests come with offsets).
  response.set_content_provider(
      size_t(info.st_size), contentType, [file](size_t offset, size_t length, httplib::DataSink& sink) {
        const ssize_t got = ::pread(file->fd, file->buffer.data(), std::min(length, kChunk), off_t(offset));
        // A file that shrank under us ends the connection: the client sees a cut-off body.
        if (got <= 0) return false;
        return sink.write(file->buffer.data(), size_t(got));
      });
  return true;
}

}  // namespace orvane::cloud
