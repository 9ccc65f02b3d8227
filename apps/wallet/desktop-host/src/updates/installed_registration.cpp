/*
 * Checks that the running executable is the one an installation registered.
 * verify_installed_registration reads three registered values, each through read_uninstall_value
 * and decode_uninstall_value, and compares them with the running version, file name and directory.
 * The first mismatch or failed read returns its own error; success returns the directory of the
 * executable.
 */
#include "updates/installed_registration.h"

#include <vector>

#include "qor/updater/install_path.h"

namespace qor::host {
namespace {

// Writes one to four bytes by size of the code point: 0x20AC takes the three-byte branch and gives
// E2 82 AC. Surrogates are not checked here, so the caller must have paired or refused them.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

Result<std::string> decode_uninstall_value(std::span<const std::uint8_t> written) {
  // A wrong size counts as not registered, while wrong content below counts as invalid. The
  // smallest accepted value is two bytes, a lone terminator.
  if (written.size() < 2 || written.size() > kRegistryValueBuffer || written.size() % 2 != 0) return fail(kNotRegistered);
  const std::size_t n = written.size() / 2;
  // Units are stored low byte first: the bytes AC 20 give 0x20AC.
  auto unit = [&](std::size_t i) { return static_cast<std::uint16_t>(written[2 * i] | (written[2 * i + 1] << 8)); };
  if (unit(n - 1) != 0) return fail(kRegistrationInvalid);
  std::string out;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::uint16_t u = unit(i);
    // The loop stops before the terminator, so a zero found here lies inside the text.
    if (u == 0) return fail(kRegistrationInvalid);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= n) return fail(kRegistrationInvalid);  // the final NUL is no low surrogate
      const std::uint16_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return fail(kRegistrationInvalid);
      // The pair D83D DE00 gives 0x3D << 10 = 0xF400, joined with 0x200 to 0xF600, plus 0x10000 =
      // 0x1F600.
      append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(u - 0xD800) << 10) | (low - 0xDC00)));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return fail(kRegistrationInvalid);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

Result<std::string> read_uninstall_value(platform::InstalledRegistration& registration, std::string_view name) {
  std::vector<std::uint8_t> buffer(kRegistryValueBuffer, 0);
  auto size = registration.read_value(name, buffer);
  if (!size) return fail(kNotRegistered);
  // The reported size must be checked before first(), which requires a count within the buffer.
  if (size.value() > buffer.size()) return fail(kNotRegistered);
  return decode_uninstall_value(std::span(buffer).first(size.value()));
}

// Strips all quotes at both ends but keeps inner ones; text made of quotes alone becomes empty.
std::string trim_quotes(std::string_view text) {
  const auto first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of('"');
  return std::string(text.substr(first, last - first + 1));
}

bool has_registry_breaking_char(std::string_view path) {
  // The explicit length 4 keeps the leading NUL in the set; without it the literal would end there
  // and match nothing.
  return path.find_first_of(std::string_view("\0\n\r\"", 4)) != std::string_view::npos;
}

Result<std::filesystem::path> verify_installed_registration(platform::InstalledRegistration& registration,
                                                            std::string_view running_version) {
  auto version = read_uninstall_value(registration, "DisplayVersion");
  if (!version) return fail(version.error());
  if (version.value() != running_version) return fail(kRegistrationDiffers);
  auto binary = read_uninstall_value(registration, "MainBinaryName");
  if (!binary) return fail(binary.error());
  if (binary.value() != kMainBinaryName) return fail(kRegistrationDiffers);

  const auto executable = registration.running_executable();
  if (!executable) return fail(kRunningPathUnavailable);
  const auto directory = executable->parent_path();
  // A bare file name has an empty parent, and a root path is its own parent; neither names a
  // usable directory.
  if (directory.empty() || directory == *executable) return fail(kRunningDirectoryUnavailable);

  auto location = read_uninstall_value(registration, "InstallLocation");
  if (!location) return fail(location.error());
  const std::string install_location = trim_quotes(location.value());
  if (!updater::is_absolute_path(updater::kNativePathStyle, install_location)) return fail(kStartFromInstalled);
  if (executable->filename() != kMainBinaryName) return fail(kStartFromInstalled);

  const auto installed = registration.canonical_path(install_location);
  if (!installed) return fail(kInstalledDirectoryUnavailable);
  const auto running = registration.canonical_path(directory);
  if (!running) return fail(kRunningDirectoryUnavailable);
  // Both sides are canonical here, so different spellings of one directory can match. The returned
  // directory keeps the spelling of the executable's path, which is why the character check below
  // looks at that one.
  if (!updater::same_path(updater::kNativePathStyle, installed->native(), running->native())) return fail(kStartFromInstalled);
  if (has_registry_breaking_char(directory.native())) return fail(kStartFromInstalled);
  return directory;
}

}  // namespace qor::host
