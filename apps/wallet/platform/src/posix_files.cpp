// Backup files over POSIX calls: a new file is written unnamed in its folder (O_TMPFILE, or a temporary
// name where the file system has none) and linked in under its name only when committed, so a failed
// export never removes anything by name; writes survive short and interrupted calls; reads are bounded
// and refuse anything but a regular file, opened without blocking and without following links.
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qor/platform/durable_files.h"

namespace qor::platform {
namespace {

int retry_open(const auto& open_once) {
  int fd;
  do {
    fd = open_once();
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixFile : public OpenFile {
 public:
  PosixFile(int fd, bool regular) : fd_(fd), regular_(regular) {}
  ~PosixFile() override { PosixFile::close(); }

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
    return {};
  }

  FileResult<void> rewind() override {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(FileFailure::failed);
    return {};
  }

  FileResult<Bytes> read_up_to(std::size_t limit) override {
    if (!regular_) return fail(FileFailure::failed);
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

 protected:
  int fd_;
  bool regular_;
};

// The new file and its folder's descriptor; `temporary` is empty for an O_TMPFILE file.
class PosixNewFile final : public NewFile {
 public:
  PosixNewFile(int fd, int dir, std::string name, std::string temporary)
      : file_(fd, true), fd_(fd), dir_(dir), name_(std::move(name)), temporary_(std::move(temporary)) {}
  ~PosixNewFile() override {
    PosixNewFile::close();
    ::close(dir_);
  }

  FileResult<void> write_all(std::span<const std::uint8_t> bytes) override { return file_.write_all(bytes); }
  FileResult<void> flush() override { return file_.flush(); }
  FileResult<void> rewind() override { return file_.rewind(); }
  FileResult<Bytes> read_up_to(std::size_t limit) override { return file_.read_up_to(limit); }

  FileResult<void> commit() override {
    if (committed_ || fd_ < 0) return fail(FileFailure::failed);
    int linked;
    if (temporary_.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      linked = ::linkat(AT_FDCWD, self.c_str(), dir_, name_.c_str(), AT_SYMLINK_FOLLOW);
    } else {
      linked = ::linkat(dir_, temporary_.c_str(), dir_, name_.c_str(), 0);  // never replaces a name
    }
    if (linked != 0) return fail(FileFailure::failed);
    committed_ = true;
    drop_temporary();
    // The new name lives in the folder; syncing it makes the name as durable as the data (best effort:
    // not every file system can sync a folder).
    while (::fsync(dir_) != 0 && errno == EINTR) {
    }
    return {};
  }

  void close() override {
    if (fd_ < 0) return;
    if (!committed_) drop_temporary();
    file_.close();
    fd_ = -1;
  }

 private:
  // Removes the temporary name only while it is still this file's: nothing else is ever unlinked.
  void drop_temporary() {
    if (temporary_.empty()) return;
    struct stat mine {}, named {};
    if (::fstat(fd_, &mine) == 0 && ::fstatat(dir_, temporary_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      ::unlinkat(dir_, temporary_.c_str(), 0);
    }
    temporary_.clear();
  }

  PosixFile file_;
  int fd_;
  int dir_;
  std::string name_;
  std::string temporary_;
  bool committed_ = false;
};

class PosixFiles final : public DurableFiles {
 public:
  FileResult<std::unique_ptr<OpenFile>> open_existing(const std::filesystem::path& path) override {
    // Non-blocking, so a FIFO or a device cannot hold the thread; the link is not followed.
    const int fd = retry_open([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return fail(FileFailure::failed);
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::unique_ptr<OpenFile>(std::make_unique<PosixFile>(fd, regular));
  }

  FileResult<std::unique_ptr<NewFile>> create_new(const std::filesystem::path& path) override {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename();
    if (name.empty() || name == "." || name == "..") return fail(FileFailure::failed);
    const int dir = retry_open([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (dir < 0) return fail(FileFailure::failed);
    struct stat st {};
    // Anything of that name, a dangling link included, refuses the creation; the link step refuses
    // a name that appears later.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
      ::close(dir);
      return fail(FileFailure::failed);
    }
    int fd = retry_open([&] { return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR); });
    std::string temporary;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        unsigned char noise[6];
        if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) break;
        temporary = "." + name + ".";
        for (unsigned char b : noise) temporary += "0123456789abcdef"[b & 0x0f];
        temporary += ".part";
        fd = retry_open([&] {
          return ::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        });
        if (fd < 0 && errno != EEXIST) break;
      }
    }
    if (fd < 0) {
      ::close(dir);
      return fail(FileFailure::failed);
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);  // O_TMPFILE takes the mode through the umask like any creation
    return std::unique_ptr<NewFile>(std::make_unique<PosixNewFile>(fd, dir, name, temporary));
  }
};

}  // namespace

std::unique_ptr<DurableFiles> make_posix_files() { return std::make_unique<PosixFiles>(); }

}  // namespace qor::platform
