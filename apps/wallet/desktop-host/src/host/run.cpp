/*
 * Assembles the application and runs its event loop. run_with registers the managed state, the
 * plug-in and the handlers on a builder, then obtains the context from a separate thread and
 * builds the application with it. Hooks replace single parts of this, and run passes none. A
 * failed context or build ends in shell::fatal.
 */
#include "host/run.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "build_context.h"
#include "host/close_wait.h"
#include "host/dispatcher.h"
#include "host/events.h"
#include "state/managed_state.h"

namespace qor::host {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Lives on the stack of the waiting caller; the join keeps it alive for as long as the thread uses
// it.
struct ContextJob {
  std::function<shell::Context()> build;
  std::optional<shell::Context> context;
};

void* build_context_thread(void* p) {
  pthread_setname_np(pthread_self(), "qor-context");
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->context = job->build();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
shell::Context context_on_own_thread(std::function<shell::Context()> build) {
  ContextJob job{std::move(build), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) shell::fatal("the generated application context failed during its creation");
  return std::move(*job.context);
}

}  // namespace

bool device_plugin_setup(const shell::App&, shell::PluginApi plugin, miner::MiningManagerHandle& reference) {
  (void)plugin;
  reference.reset();  // never the last reference: the managed state keeps its own
  return true;
}

void run() { run_with({}); }

void run_with(RunHooks hooks) {
  auto manager = miner::make_mining_manager();
  auto builder = shell::Builder::with_defaults();
  // This copy must be taken before the next statement moves manager into the builder.
  miner::MiningManagerHandle plugin_reference = manager;
  builder.manage(std::move(manager)).manage_new<Vault>().manage_new<Updates>().manage_new<CloseWait>();

  builder.plugin(shell::PluginBuilder("qor-device")
                     .setup([reference = std::move(plugin_reference)](const shell::App& app,
                                                                      shell::PluginApi plugin) mutable {
                       return device_plugin_setup(app, std::move(plugin), reference);
                     })
                     .build());
  builder.invoke_handler(handle_invoke);
  builder.on_window_event(on_window_event);
  builder.hooks(std::move(hooks.builder));
  if (hooks.uri_launcher) builder.uri_launcher(std::move(hooks.uri_launcher));

  // A context builder from the hooks takes precedence over the generated one.
  auto context = context_on_own_thread(hooks.build_context ? std::move(hooks.build_context)
                                                           : std::function<shell::Context()>(build_context));
  auto built = builder.build(std::move(context));
  if (!built.app) shell::fatal("error while building QOR Wallet: " + built.error);
  built.app->run(on_run_event);
}

}  // namespace qor::host
