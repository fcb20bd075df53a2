/*
 * Waits 120 of the client's seconds, returns if the wait reports a stop, and otherwise runs a pass
 * unless a session is open or the slot is busy.
 */
#include "cloud/sync_loop.h"

#include "cloud/cloud_state.h"
#include "cloud/sync_pass.h"

namespace pendrel::cloud {

void spawn_auto_sync_loop(app::Services& services) {
  cloud_state(services).spawn([&services] {
    auto& cloud = cloud_state(services);
    for (;;) {
      if (!cloud.stopping().wait_for(cloud.client().seconds(120))) return;
      {
        auto guard = services.state.lock();
        if (guard->open_session_id) continue;
      }
      if (cloud.busy()) continue;
      run_sync_and_notify(services);
    }
  });
}

}  // namespace pendrel::cloud
