// Stopping a render between two lines or pages: the render thread checks at each stop point
// whether the render it runs was given up by its caller or the process is exiting, and leaves
// the render by throwing RenderStopped, which the engine turns into a stopped outcome.
#pragma once

#include <atomic>
#include <stop_token>

namespace pendrel::typeset {

// Thrown at a stop point of a render that is to stop; caught where the render began.
struct RenderStopped {};

// The exits in progress (see stop_renders in engine.h); while any is, no render goes on.
inline std::atomic<int> g_exits{0};
// The stop of the render that runs, set on the render thread for the render's length.
inline std::stop_token g_render_stop;

inline bool render_stopping() {
  return g_exits.load(std::memory_order_relaxed) > 0 || g_render_stop.stop_requested();
}

// Called between two lines or pages.
inline void stop_point() {
  if (render_stopping()) throw RenderStopped{};
}

}  // namespace pendrel::typeset
