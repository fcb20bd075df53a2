// The periodic sync pass: 120 s after start and then 120 s after the end of each pass, a full
// pass unless a work session is current in this run or another cloud transfer runs.
#pragma once

#include "app/services.h"

namespace pendrel::cloud {

// Starts the loop as a cloud background task; it ends when the cloud state shuts down.
void spawn_auto_sync_loop(app::Services& services);

}  // namespace pendrel::cloud
