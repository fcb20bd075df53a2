// Copying, moving and deleting saved items. An item never leaves its archive: the target is a
// case of the item's own archive, or none (the archive's general research). None of these
// needs an open work session; the current one is recorded when it is on the item's archive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/cases/access.h"
#include "core/research/items.h"

namespace pendrel::research {

// A new item with the source's columns and snapshot, and a copy of each live quote in the
// source's order, each starting with one revision holding its current note. research_copied.
ResearchItemDetail copy_research_item(const cases::Access& access, std::string_view id,
                                      const std::optional<std::string>& case_id);
// Changes the item's case; a move to its own place answers it unchanged. research_moved.
ResearchItemDetail move_research_item(const cases::Access& access, std::string_view id,
                                      const std::optional<std::string>& case_id);
// Soft-deletes the item (its quotes stay, unreachable). research_deleted.
void delete_research_item(const cases::Access& access, std::string_view id);

}  // namespace pendrel::research
