// Read-only files over POSIX calls: lstat for the path itself, and O_NOFOLLOW | O_NONBLOCK opens that are
// checked with fstat, so neither a link nor a FIFO swapped in after the metadata check is ever used.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qor/platform/read_only_files.h"

namespace qor::platform {
namespace {

PathKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::regular;
  if (S_ISDIR(mode)) return PathKind::directory;
  if (S_ISLNK(mode)) return PathKind::symlink;
  return PathKind::other;
}

class PosixReadOnlyFile final : public ReadOnlyFile {
 public:
  explicit PosixReadOnlyFile(int fd) : fd_(fd) {}
  ~PosixReadOnlyFile() override { ::close(fd_); }
  PosixReadOnlyFile(const PosixReadOnlyFile&) = delete;
  PosixReadOnlyFile& operator=(const PosixReadOnlyFile&) = delete;

  Result<std::size_t, ReadFailure> read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return fail(errno == EPIPE ? ReadFailure::broken_pipe : ReadFailure::failed);
    }
  }

 private:
  int fd_;
};

class PosixReadOnlyFiles final : public ReadOnlyFiles {
 public:
  Result<PathMetadata, MetadataFailure> metadata(const std::filesystem::path& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // A missing name or a missing directory on the way (also a file where a directory should be).
      if (errno == ENOENT || errno == ENOTDIR) return fail(MetadataFailure::not_found);
      return fail(MetadataFailure::failed);
    }
    return PathMetadata{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
  }

  Result<std::unique_ptr<ReadOnlyFile>, OpenFailure> open_for_reading(const std::filesystem::path& path) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(OpenFailure::failed);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail(OpenFailure::failed);
    }
    return std::unique_ptr<ReadOnlyFile>(std::make_unique<PosixReadOnlyFile>(fd));
  }
};

}  // namespace

std::shared_ptr<ReadOnlyFiles> make_posix_read_only_files() { return std::make_shared<PosixReadOnlyFiles>(); }

}  // namespace qor::platform
