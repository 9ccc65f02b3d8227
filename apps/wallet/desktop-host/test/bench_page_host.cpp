// A test-tree host for the browser benchmarks: the real program, whose window also shows the pages of the
// one origin named by "--show-origin=ORIGIN" (the benchmark's loopback site). Those pages get no bridge.
#include <cstdio>
#include <string>
#include <string_view>

#include "host/run.h"

int main(int argc, char** argv) {
  qor::shell::set_process_arguments(argc, argv);
  constexpr std::string_view kFlag = "--show-origin=";
  std::string origin;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.substr(0, kFlag.size()) == kFlag) origin = std::string(arg.substr(kFlag.size()));
  }
  if (origin.empty()) {
    std::fprintf(stderr, "usage: qor-bench-page-host --show-origin=ORIGIN [--automation]\n");
    return 2;
  }
  qor::host::RunHooks hooks;
  hooks.builder.shown_origin = origin;
  qor::host::run_with(std::move(hooks));
}
