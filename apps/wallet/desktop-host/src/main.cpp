// The QOR Wallet desktop host.
#include <exception>

#include "host/run.h"

int main(int argc, char** argv) {
  qor::shell::set_process_arguments(argc, argv);
  // Exceptions end here with a message; one that left main would terminate the process without it.
  try {
    qor::host::run();
  } catch (const std::exception& error) {
    qor::shell::fatal(error.what());
  } catch (...) {
    qor::shell::fatal("unexpected failure");
  }
}
