// The billing report commands' one outside seam.
#pragma once

#include <functional>

namespace pendrel::commands {

// For tests: called by each report export on the blocking pool once its report is read and the
// state lock released, before its file is made; it may block to hold the export there.
void set_report_export_probe(std::function<void()> probe);

}  // namespace pendrel::commands
