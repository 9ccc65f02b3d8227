// A test-tree host for the desktop-window update tests: the real program, with its `Updates` arranged
// once the window is open by flags of this test program. "--selected-update" stores a selection (no
// command of the program ever does); "--broken-operation-lock" marks the operation lock broken the way a
// holder that ends abnormally does.
#include <stdexcept>
#include <string_view>

#include "host/run.h"
#include "state/managed_state.h"

int main(int argc, char** argv) {
  qor::shell::set_process_arguments(argc, argv);
  bool selected = false;
  bool broken = false;
  for (int i = 1; i < argc; ++i) {
    selected = selected || std::string_view(argv[i]) == "--selected-update";
    broken = broken || std::string_view(argv[i]) == "--broken-operation-lock";
  }
  qor::host::RunHooks hooks;
  hooks.builder.on_window_open = [selected, broken](const qor::shell::App& app) {
    auto& updates = app.state<qor::host::Updates>();
    if (selected) **updates.selection.lock() = qor::host::UpdateSelection{"9.9.9"};
    if (broken) {
      try {
        auto held = updates.operation_lock.lock();
        throw std::runtime_error("update work ended half-way");
      } catch (const std::runtime_error&) {
      }
    }
  };
  qor::host::run_with(std::move(hooks));
}
