// Native open and save dialogs, called from a blocking-pool thread; the desktop shell runs them on the
// GTK main thread. Anything but an accepted choice (cancel, close, a dialog that failed) gives nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qor::platform {

struct OpenDialog {
  std::string title;
  std::string filter_label;      // one filter: "Ethereum Keystore"
  std::string filter_extension;  // without the dot: "json"
};

struct SaveDialog {
  std::string title;
  std::string preset_name;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual std::optional<std::filesystem::path> choose_open(const OpenDialog&) = 0;
  virtual std::optional<std::filesystem::path> choose_save(const SaveDialog&) = 0;
};

}  // namespace qor::platform
