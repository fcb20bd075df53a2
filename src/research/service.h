// The case-law service as the research commands see it, for the whole run: its addresses and
// HTTP client joined with the research client's request limiter and opinion cache. The backend
// makes it and hands it to the commands in the Services.
#pragma once

#include <memory>
#include <string>

#include "app/services.h"
#include "platform/http/http_client.h"
#include "research/limiter.h"
#include "research/opinion.h"

namespace pendrel::research {

struct ResearchService final : app::FeatureState {
  std::string site;
  std::string storage;
  std::shared_ptr<http::Client> client;
  // The minimum rate of a PDF download (which has no total time limit).
  http::MinRate pdf_rate;
  // One request window and pause, and one cache of opinions, for the whole run.
  std::shared_ptr<Limiter> limiter;
  std::shared_ptr<OpinionCache> opinions;
};

// The research service the backend put in `services`.
inline ResearchService& service(const app::Services& services) {
  return dynamic_cast<ResearchService&>(*services.research);
}

}  // namespace pendrel::research
