// The states that the backend shares with every command for the whole run, made once at
// start and never replaced. Command code reaches them through the Services it is handed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "ports/host.h"
#include "ports/pending.h"
#include "app/pending_restore.h"
#include "platform/http/http_client.h"

// The features' own states are only carried here: the backend makes them when it builds the
// Services.
namespace pendrel::research {
class Limiter;
class OpinionCache;
}  // namespace pendrel::research
namespace pendrel::cloud_backup {
class Cloud;
}  // namespace pendrel::cloud_backup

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

// The case-law service as the research commands see it. The request limiter and the opinion
// cache join it with the research client.
struct ResearchService {
  std::string site;
  std::string storage;
  std::shared_ptr<http::Client> client;
  // The minimum rate of a PDF download (which has no total time limit).
  http::MinRate pdf_rate;
  // One request window and pause, and one cache of opinions, for the whole run.
  std::shared_ptr<research::Limiter> limiter;
  std::shared_ptr<research::OpinionCache> opinions;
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
  Services(AppState s, Host& h)
      : state(std::move(s)), host(h) {}

  AppState state;
  Host& host;
  // The loopback media server's base address "http://127.0.0.1:{port}/{token}"; absent until
  // the media server is started at setup.
  std::optional<std::string> media_base;
  // The staged batch of picked or dropped files; the window's drop handler shares it.
  std::shared_ptr<Pending> pending = std::make_shared<Pending>();
  ResearchService research;
  CloudService cloud;
  // The backup archive chosen for a restore.
  PendingRestore pending_restore;
  // The transfer slot, the status event's throttle and the cloud background tasks. The start
  // replaces it with one around the service client.
  std::shared_ptr<cloud_backup::Cloud> cloud_state;
};

}  // namespace pendrel::app
