// The document export command's one outside seam.
#pragma once

#include <functional>
#include <stop_token>

namespace pendrel::commands {

// For tests: called by each document export on the blocking pool once its target is chosen and
// listed among the running exports, before the document is read, with the export's stop; it
// may block to hold the export there (and should end when the stop is requested).
void set_document_export_probe(std::function<void(const std::stop_token&)> probe);

}  // namespace pendrel::commands
