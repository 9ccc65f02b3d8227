// The per-user registration record over POSIX calls: each value a regular file read without following a
// link or blocking; /proc/self/exe for the running program; O_PATH and its /proc/self/fd link for the
// canonical form of a path.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qor/platform/installed_registration.h"

namespace qor::platform {
namespace {

// readlink adds no terminator and cuts a long target without an error, so only a result strictly
// shorter than the buffer counts as complete. A 5000-byte target first fills all 4096 bytes, then
// fits after one doubling to 8192.
std::optional<std::string> read_link(const char* link) {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink(link, buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    // A target that still fills a 1 MiB buffer is given up as unreadable, which bounds the
    // doubling.
    if (buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// Value names are the check's own constants; anything that could leave the folder is refused anyway.
bool plain_value_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // Letters alone rule out '/', '.' and embedded NUL bytes, so neither ".." nor "a/b" reaches
    // the path join in read_value.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

class UserRegistration final : public InstalledRegistration {
 public:
  explicit UserRegistration(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

  Result<std::size_t, RegistrationFailure> read_value(std::string_view name, std::span<std::uint8_t> buffer) override {
    if (!folder_ || !plain_value_name(name)) return fail(RegistrationFailure::failed);
    const auto path = *folder_ / std::string(name);
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(RegistrationFailure::failed);
    struct stat st {};
    // The check is made on the open descriptor, so the file tested is the very one read below,
    // whatever happens to its name meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail(RegistrationFailure::failed);
    }
    // One byte past the buffer tells a value that does not fit from one that fills it exactly.
    std::vector<std::uint8_t> data(buffer.size() + 1);
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        return fail(RegistrationFailure::failed);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // With a 32-byte buffer, up to 33 bytes are read: a 32-byte value ends at got = 32 and passes,
    // while a 40-byte one stops at 33 and fails. The caller's buffer is untouched on every
    // failure.
    if (got > buffer.size()) return fail(RegistrationFailure::failed);
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(got), buffer.begin());
    return got;
  }

  std::optional<std::filesystem::path> running_executable() override {
    auto path = read_link("/proc/self/exe");
    if (!path) return std::nullopt;
    return std::filesystem::path(*path);
  }

  // The path must exist, since the kernel resolves it by opening it, links included. O_PATH needs
  // no read permission on the file itself.
  std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) override {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto link = "/proc/self/fd/" + std::to_string(fd);
    // The link has to be read before the close, because its /proc entry lasts only as long as the
    // descriptor.
    auto final_path = read_link(link.c_str());
    ::close(fd);
    if (!final_path) return std::nullopt;
    return std::filesystem::path(*final_path);
  }

 private:
  // Empty when no base folder was found; read_value then always fails, while the other two methods
  // still work.
  std::optional<std::filesystem::path> folder_;
};

}  // namespace

std::optional<std::filesystem::path> user_registration_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // A relative or empty XDG_DATA_HOME is ignored and HOME is tried instead, so the result never
  // depends on the working directory.
  if (data_home != nullptr && data_home[0] == '/') {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::nullopt;
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / "network.qor.wallet" / "registration";
}

// The environment is consulted once, here; later changes to it do not move the folder.
std::unique_ptr<InstalledRegistration> make_user_registration() {
  return std::make_unique<UserRegistration>(user_registration_folder());
}

std::unique_ptr<InstalledRegistration> make_user_registration(std::filesystem::path folder) {
  return std::make_unique<UserRegistration>(std::move(folder));
}

}  // namespace qor::platform
