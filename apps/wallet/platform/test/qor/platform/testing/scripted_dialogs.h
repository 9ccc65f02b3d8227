// Test double: file dialogs that answer from a script and record what they were asked.
#pragma once

#include <vector>

#include "qor/platform/file_dialogs.h"

namespace qor::platform::testing {

class ScriptedDialogs final : public FileDialogs {
 public:
  std::optional<std::filesystem::path> open_answer;  // nothing: the user cancelled
  std::optional<std::filesystem::path> save_answer;
  std::vector<OpenDialog> opened;
  std::vector<SaveDialog> saved;

  std::optional<std::filesystem::path> choose_open(const OpenDialog& d) override {
    opened.push_back(d);
    return open_answer;
  }
  std::optional<std::filesystem::path> choose_save(const SaveDialog& d) override {
    saved.push_back(d);
    return save_answer;
  }
};

}  // namespace qor::platform::testing
