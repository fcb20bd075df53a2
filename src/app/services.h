// The states that the backend shares with every command for the whole run, made once at
// start and never replaced. Command code reaches them through the Services it is handed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/work_gate.h"
#include "ports/host.h"
#include "ports/pending.h"
#include "app/pending_restore.h"
#include "app/running_exports.h"
#include "platform/http/http_client.h"

namespace pendrel::app {

// Base addresses of the outside services, without a trailing "/".
struct ServiceAddresses {
  std::string research_site;     // the case-law service's web site (its REST API lies under it)
  std::string research_storage;  // the case-law service's file storage
  std::string cloud_base;        // the maker's cloud service

  // The program's own addresses.
  static ServiceAddresses defaults();
};

// The maker's cloud service, without trailing "/".
std::string default_service_base();

// A feature's own state for the whole run (the research client's, the cloud's): the backend
// makes it and the Services only carry it, since this layer knows no feature. The feature's
// folder reaches it through its own accessor (research::service, cloud::cloud_state).
class FeatureState {
 public:
  virtual ~FeatureState() = default;
};

// The cloud service as the cloud commands see it. The transfer status and the cancel flag join
// it with the cloud features.
struct CloudService {
  std::string base;
  std::optional<std::string> machine_id;  // absent when the system gives none
  bool loopback = false;                  // base begins with "http://127.0.0.1"
  std::shared_ptr<http::Client> api;
  std::shared_ptr<http::Client> transfer;
  // How long one second of the cloud waits and loops lasts (tests shorten it).
  std::chrono::nanoseconds second = std::chrono::seconds(1);
};

struct Services {
  Services(AppState s, ports::Host& h)
      : state(std::move(s)), host(h) {}

  AppState state;
  ports::Host& host;
  // The loopback media server's base address "http://127.0.0.1:{port}/{token}"; absent until
  // the media server is started at setup.
  std::optional<std::string> media_base;
  // The staged batch of picked or dropped files; the window's drop handler shares it.
  std::shared_ptr<ports::Pending> pending = std::make_shared<ports::Pending>();
  // The case-law service with the research client's request limiter and opinion cache.
  std::shared_ptr<FeatureState> research;
  CloudService cloud;
  // The backup archive chosen for a restore.
  PendingRestore pending_restore;
  // The exports writing a file the lawyer chose, for the close of the window.
  RunningExports running_exports;
  // The transfer slot, the status event's throttle and the cloud background tasks, around the
  // service client.
  std::shared_ptr<FeatureState> cloud_state;
  // The work that runs beside the commands and holds the state meanwhile (the documents'
  // upkeep); shared, since such work may outlive these Services and must find the gate closed.
  std::shared_ptr<WorkGate> background = std::make_shared<WorkGate>();
};

}  // namespace pendrel::app
