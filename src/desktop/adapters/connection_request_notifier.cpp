/*
 * Turns a client's approval request into one front-end event, on two paths: notify emits it at
 * once, and connection_requests_waiting builds the same event for each request the registry still
 * holds. Both use connection_request_payload, so a window that opens late gets the same fields.
 * The payload is a local record whose JSON keys are laid down by its RecordTraits.
 */
#include "desktop/adapters/connection_request_notifier.hpp"

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "support/json/writers.hpp"

namespace korvel::desktop::adapters {

namespace {

struct ConnectionRequestDto {
  std::string name;
  std::string uuid;  // the request's id
  std::string address;
  // None for a request whose client is not made yet.
  std::optional<std::string> client_uuid;
};

}  // namespace

}  // namespace korvel::desktop::adapters

namespace korvel::support::json {

// A specialization has to stand in the template's own namespace, and before the record is first
// written, hence the closed and reopened namespaces.
template <>
struct RecordTraits<desktop::adapters::ConnectionRequestDto> {
  using R = desktop::adapters::ConnectionRequestDto;
  static constexpr std::string_view name = "ConnectionRequestDto";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &R::name), field("uuid", &R::uuid), field("address", &R::address),
                           omitted_when_absent("clientUuid", &R::client_uuid));
  }
};

}  // namespace korvel::support::json

namespace korvel::desktop::adapters {

FrontendConnectionRequestNotifier::FrontendConnectionRequestNotifier(std::shared_ptr<domain::FrontendEvents> frontend)
    : frontend_(std::move(frontend)) {}

domain::JsonValue connection_request_payload(const std::string& request_id, const std::string& name,
                                             const std::string& address, const std::string& client_uuid) {
  // The record takes the name first and the id second, the reverse of the parameters. Both are
  // strings, so a mix-up would still compile.
  ConnectionRequestDto payload{name, request_id, address, std::nullopt};
  // An empty id leaves the field unset, and the "clientUuid" key is then left out.
  if (!client_uuid.empty()) payload.client_uuid = client_uuid;
  return domain::JsonValue::parse(support::json::to_json_text(payload));
}

void FrontendConnectionRequestNotifier::notify(const std::string& request_id, const std::string& name,
                                               const std::string& address, const std::string& client_uuid) {
  (void)frontend_->emit(connection_request_event, connection_request_payload(request_id, name, address, client_uuid));
}

// Only collects the events, in the registry's order; sending them is up to the caller.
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
