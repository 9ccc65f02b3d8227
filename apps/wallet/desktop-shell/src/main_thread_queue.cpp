/*
 * Hands closures from other threads to the GLib loop as idle sources. A posted job sits both in
 * the pending list and in its source's ticket; whichever of dispatch and end_loop first sets
 * claimed decides its fate, so run and dropped are never both called.
 */
#include "main_thread_queue.h"

#include <glib.h>

#include "guarded.h"

namespace qor::shell {

GlibMainThread::GlibMainThread() : id_(std::this_thread::get_id()) {}

bool GlibMainThread::is_current() const { return std::this_thread::get_id() == id_; }

bool GlibMainThread::post(std::function<void()> run, std::function<void()> dropped) {
  auto job = std::make_shared<Job>();
  job->run = std::move(run);
  job->dropped = std::move(dropped);
  {
    std::lock_guard lock(mutex_);
    // A refused job gets neither callback; false is the only sign.
    if (ended_) return false;
    pending_.push_back(job);
  }
  // Outside the mutex, so end_loop may claim the job first; dispatch then skips it.
  g_idle_add_full(G_PRIORITY_DEFAULT, &GlibMainThread::dispatch, new Ticket{this, job},
                  [](gpointer p) { delete static_cast<Ticket*>(p); });
  return true;
}

void GlibMainThread::end_loop() {
  std::list<std::shared_ptr<Job>> left;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    left.swap(pending_);
  }
  for (auto& job : left) {
    if (!job->claimed.exchange(true) && job->dropped) job->dropped();
  }
}

int GlibMainThread::dispatch(void* p) {
  auto* ticket = static_cast<Ticket*>(p);
  {
    std::lock_guard lock(ticket->owner->mutex_);
    ticket->owner->pending_.remove(ticket->job);
  }
  if (!ticket->job->claimed.exchange(true)) guarded([&] { ticket->job->run(); });
  return G_SOURCE_REMOVE;
}

}  // namespace qor::shell
