// The states the backend gives a Services beside the app's own, for tests that build their
// Services without the backend: the research request limiter and opinion cache, and the cloud
// state around a service client with no address.
#pragma once

#include <memory>

#include "app/services.h"
#include "cloud/cloud_state.h"
#include "research/service.h"

namespace pendrel::testing {

inline void add_feature_states(app::Services& services) {
  auto research = std::make_shared<research::ResearchService>();
  research->limiter = std::make_shared<research::Limiter>();
  research->opinions = std::make_shared<research::OpinionCache>();
  services.research = std::move(research);
  services.cloud_state = std::make_shared<cloud::Cloud>(cloud::ServiceClient{});
}

}  // namespace pendrel::testing
