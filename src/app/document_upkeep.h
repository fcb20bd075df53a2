// The documents' upkeep: what is kept of the stored bodies (their facts, their texts' trigram
// index; documents::BodyUpkeep) brought in step with them beside the commands, in short parts
// under the state lock, whenever the open data may hold bodies whose facts are not known: after
// an unlock, after a sync pass merged rows, and when a list or a search meets such a body while
// no upkeep runs. One upkeep runs at a time: a newer one ends the one before at its next part.
// Each part is background work of the Services (Services::background): a shutdown waits for the
// part that runs, and no part begins after it. Progress goes out as the `documents-preparing`
// event ({done, total}) whenever there is work.
#pragma once

#include "app/app_state.h"
#include "app/services.h"

namespace pendrel::app {

enum class UpkeepStart {
  Opened,   // the data was just opened: its connection's page cache is empty
  Changed,  // rows were written that may have dropped bodies' facts
};

// Starts the upkeep of the open data (nothing while locked), ending the one that runs. The
// caller holds the state lock (`record` is what it holds), so the first part runs once the
// caller has let it go. `services` must outlive the call only: the upkeep keeps what it needs.
void start_document_upkeep(const Services& services, const StateRecord& record, UpkeepStart start);

// Starts the upkeep as a change does, unless one runs: for a list or a search that met bodies
// whose facts are not known. Either way the upkeep tells its progress at its next part (and at
// its end, as always), so that the interface learns that such an answer was made from what is
// ready, also when it missed the upkeep's first event. Same contract as start_document_upkeep.
void resume_document_upkeep(const Services& services, const StateRecord& record);

}  // namespace pendrel::app
