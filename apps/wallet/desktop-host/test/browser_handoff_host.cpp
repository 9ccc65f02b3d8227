// A test-tree host for the desktop-window navigation tests: the real program, with the desktop's URI
// launcher replaced by one that appends every address it is given, one a line, to the file named by
// "--handoff-log=PATH" (so no browser starts, and the test sees what would have opened).
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/run.h"
#include "qor/shell/uri_launcher.h"

namespace {

class RecordingLauncher final : public qor::shell::UriLauncher {
 public:
  explicit RecordingLauncher(std::string path) : path_(std::move(path)) {}
  void open(const std::string& address, void*) override {
    std::lock_guard lock(mutex_);
    if (std::FILE* log = std::fopen(path_.c_str(), "a")) {
      std::fprintf(log, "%s\n", address.c_str());
      std::fclose(log);
    }
  }

 private:
  std::mutex mutex_;
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  qor::shell::set_process_arguments(argc, argv);
  constexpr std::string_view kFlag = "--handoff-log=";
  std::string log;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.substr(0, kFlag.size()) == kFlag) log = std::string(arg.substr(kFlag.size()));
  }
  if (log.empty()) {
    std::fprintf(stderr, "usage: qor-browser-handoff-host --handoff-log=PATH [--automation]\n");
    return 2;
  }
  qor::host::RunHooks hooks;
  hooks.uri_launcher = std::make_shared<RecordingLauncher>(log);
  qor::host::run_with(std::move(hooks));
}
