#include "qor/miner/mining_manager.h"

namespace qor::miner {

MiningManager::~MiningManager() { drop_mining_manager(*this); }

MiningManagerHandle make_mining_manager() { return std::make_shared<MiningManager>(); }

void suspend_mining(MiningManager& manager) {
  // Both atomics change before the lock is taken, so a start holding the lock either finishes first (and is
  // flagged below) or sees the suspension when it takes the lock.
  manager.suspended.store(true);
  manager.generation.fetch_add(1);
  if (auto state = manager.state.lock()) {
    if ((*state)->running_session) (*state)->running_session->signals->stop_flag.store(true);
  }
}

void lift_mining_suspension(MiningManager& manager) { manager.suspended.store(false); }

void drop_mining_manager(MiningManager& manager) {
  std::optional<RunningSession> session;
  {
    auto state = manager.state.lock();
    if (!state) {
      // Unusable state: nothing can be trusted to stop the thread, so it runs to its own end.
      auto& held = manager.state.unguarded().running_session;
      if (held && held->thread_handle.joinable()) held->thread_handle.detach();
      return;
    }
    session = std::move((*state)->running_session);
    (*state)->running_session.reset();
    if (!session) return;
    session->signals->stop_flag.store(true);
    (*state)->stop_in_progress = true;
  }
  if (session->thread_handle.joinable()) session->thread_handle.join();
  if (auto state = manager.state.lock()) (*state)->stop_in_progress = false;
}

}  // namespace qor::miner
