#include "desktop/adapters/connection_request_notifier.hpp"

#include <utility>

namespace korvel::desktop::adapters {

FrontendConnectionRequestNotifier::FrontendConnectionRequestNotifier(std::shared_ptr<domain::FrontendEvents> frontend)
    : frontend_(std::move(frontend)) {}

domain::JsonValue connection_request_payload(const std::string& request_id, const std::string& name,
                                             const std::string& address, const std::string& client_uuid) {
  domain::JsonValue payload = domain::JsonValue::object();
  payload["name"] = name;
  payload["uuid"] = request_id;
  payload["address"] = address;
  // None for a request whose client is not made yet.
  if (!client_uuid.empty()) payload["clientUuid"] = client_uuid;
  return payload;
}

void FrontendConnectionRequestNotifier::notify(const std::string& request_id, const std::string& name,
                                               const std::string& address, const std::string& client_uuid) {
  (void)frontend_->emit(connection_request_event, connection_request_payload(request_id, name, address, client_uuid));
}

std::vector<shell::Emitter::Event> connection_requests_waiting(const server::session::ApprovalRegistry& registry) {
  std::vector<shell::Emitter::Event> events;
  for (const server::session::ApprovalRegistry::Waiting& waiting : registry.waiting()) {
    events.push_back({std::string(connection_request_event),
                      connection_request_payload(waiting.request_id, waiting.name, waiting.address, waiting.client_uuid)});
  }
  return events;
}

std::shared_ptr<server::session::ConnectionRequestNotifier> make_connection_request_notifier(
    std::shared_ptr<domain::FrontendEvents> frontend) {
  return std::make_shared<FrontendConnectionRequestNotifier>(std::move(frontend));
}

}  // namespace korvel::desktop::adapters
