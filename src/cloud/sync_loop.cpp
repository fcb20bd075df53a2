#include "cloud/sync_loop.h"

#include "cloud/cloud_state.h"
#include "cloud/sync_pass.h"

namespace pendrel::cloud_sync {

void spawn_auto_sync_loop(app::Services& services) {
  services.cloud_state->spawn([&services] {
    auto& cloud = *services.cloud_state;
    for (;;) {
      if (!cloud.stopping().wait_for(cloud.client().seconds(120))) return;
      {
        auto guard = services.state.lock();
        if (guard->open_session_id) continue;
      }
      if (cloud.busy()) continue;
      run_sync_and_notify(services, true, true);
    }
  });
}

}  // namespace pendrel::cloud_sync
