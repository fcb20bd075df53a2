// The summaries of recent reports, kept per open connection, so that the next page of a report
// the lawyer scrolls through reads only its own rows. A summary is served only while the data
// it was counted from is unchanged: no row written through the connection since (its count of
// changed rows) and no commit by another connection (the file's data version). Summaries go
// with their connection: one opened later, even at the same address, starts with none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/reports/report.h"

namespace pendrel::reports {

// Where a row of the report begins in its order (opened_at, then session id).
struct RowAnchor {
  std::string opened_at;
  std::string session_id;
};

// Every kAnchorStep-th row is anchored, so that a page is found after at most that many rows.
inline constexpr std::int64_t kAnchorStep = 256;

// What does not change from one page of a report to the next: the totals, groups, corrections
// and adjusted rows (no rows), and the rows at 0, kAnchorStep, 2 x kAnchorStep, ... of the
// period (the rows of no period that follow are few, and read by their position)
struct ReportSummary {
  ReportResult totals;
  std::vector<RowAnchor> anchors;  // of the rows of the period
  std::int64_t timed_rows = 0;     // the rows of the period; those of no period follow
};

// The state of the data a connection reads. Two equal states of one connection mean that no
// row has changed between them.
struct DataState {
  std::int64_t changes = 0;  // rows written through the connection since it was opened
  std::int64_t version = 0;  // the file's data version as the connection sees it
  bool operator==(const DataState&) const = default;
};

// The connection's state now; nothing inside an open transaction, whose writes may yet be
// undone (nothing is served or kept then). Throws db::Error.
std::optional<DataState> data_state(db::Db& db);

// The summary kept for `key` when it was counted at `state`, else null.
std::shared_ptr<const ReportSummary> cached_summary(db::Db& db, const std::string& key, const DataState& state);

// Keeps `summary` for `key` counted at `state`, in place of any other summary of `key`; the
// oldest of more than kCachedSummaries summaries of the connection is dropped.
void keep_summary(db::Db& db, const std::string& key, const DataState& state,
                  std::shared_ptr<const ReportSummary> summary);

inline constexpr std::size_t kCachedSummaries = 4;

}  // namespace pendrel::reports
