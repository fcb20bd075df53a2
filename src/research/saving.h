// A saved research item made of a hit the interface sent back: the bounds on what one item
// may carry, the citations joined into one text, the site path kept only when it is one, and
// the snapshot of the hit (and of an opinion's texts) that lets the item read offline.
#pragma once

#include <cstddef>
#include <vector>

#include "core/research/save.h"
#include "research/hits.h"
#include "research/opinion.h"

namespace pendrel::research {

inline constexpr std::size_t kMaxSavedOpinions = 12;
inline constexpr std::size_t kMaxSavedDocuments = 200;

// The hit's own id, then its size: validation "invalid id", "too many opinions" (more than
// kMaxSavedOpinions) / "too many documents" (more than kMaxSavedDocuments).
void check_opinion_to_save(const OpinionHit& hit);
void check_docket_to_save(const DocketHit& hit);

// The item to store: `texts` are the hit's opinions, fetched in its order. The snapshot keeps
// the hit without its search snippet.
NewResearchItem opinion_item(const OpinionHit& hit, const std::vector<OpinionText>& texts);
NewResearchItem docket_item(const DocketHit& hit);

}  // namespace pendrel::research
