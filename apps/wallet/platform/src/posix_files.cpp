// Backup files over POSIX calls: O_EXCL creation with mode 0600, write loops that survive short and
// interrupted writes, fsync, and reads bounded by the caller's limit.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qor/platform/durable_files.h"

namespace qor::platform {
namespace {

class PosixFile final : public OpenFile {
 public:
  PosixFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { close(); }

  FileResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(FileFailure::failed);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  FileResult<void> flush() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return fail(FileFailure::failed);
    }
    sync_parent_directory();
    return {};
  }

  FileResult<void> rewind() override {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(FileFailure::failed);
    return {};
  }

  FileResult<Bytes> read_up_to(std::size_t limit) override {
    Bytes out(limit);
    std::size_t got = 0;
    while (got < limit) {
      const ssize_t n = ::read(fd_, out.data() + got, limit - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(FileFailure::failed);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }

  void close() override {
    if (fd_ >= 0) {
      ::close(fd_);  // after fsync there is nothing left that close could lose
      fd_ = -1;
    }
  }

 private:
  // A new file's name lives in its directory; syncing it makes the name as durable as the data.
  // Not every file system can sync a directory, so this is best effort.
  void sync_parent_directory() {
    const auto dir = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    while (::fsync(dfd) != 0 && errno == EINTR) {
    }
    ::close(dfd);
  }

  int fd_;
  std::filesystem::path path_;
};

class PosixFiles final : public DurableFiles {
 public:
  FileResult<std::unique_ptr<OpenFile>> open_existing(const std::filesystem::path& path) override {
    return open_with(path, O_RDONLY | O_CLOEXEC, 0);
  }

  FileResult<std::unique_ptr<OpenFile>> create_new(const std::filesystem::path& path) override {
    return open_with(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  }

  void remove(const std::filesystem::path& path) override { ::unlink(path.c_str()); }

 private:
  static FileResult<std::unique_ptr<OpenFile>> open_with(const std::filesystem::path& path, int flags,
                                                         mode_t mode) {
    int fd;
    do {
      fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(FileFailure::failed);
    return std::unique_ptr<OpenFile>(std::make_unique<PosixFile>(fd, path));
  }
};

}  // namespace

std::unique_ptr<DurableFiles> make_posix_files() { return std::make_unique<PosixFiles>(); }

}  // namespace qor::platform
