/*
 * Supplies the default service addresses, the cloud one from its own function.
 */
#include "app/services.h"

namespace pendrel::app {

std::string default_service_base() { return "https://cloud.pendrel.app"; }

// Filled by position: strings swapped against the field order would still compile.
ServiceAddresses ServiceAddresses::defaults() {
  return {"https://www.courtlistener.com", "https://storage.courtlistener.com", default_service_base()};
}

}  // namespace pendrel::app
