#pragma once
// Asks the user, in the desktop window, to approve a client device: the front-end event
// "client-connection-request" with {"name", "uuid"} (the request's id), "address" (where the
// device connects from: two devices of one kind share a name, rarely an address) and "clientUuid"
// (the client the device becomes once approved, whose short id the Devices list then shows). The window is the only place
// an answer can come from, so when the event cannot be delivered there is no one to tell: the failure
// is dropped and the device keeps waiting. A request stands until it is answered or withdrawn: a
// window that opens later is given every one still waiting (connection_requests_waiting).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/frontend_events.hpp"
#include "server/session/approval.hpp"
#include "shell/shell.hpp"

namespace korvel::desktop::adapters {

class FrontendConnectionRequestNotifier final : public server::session::ConnectionRequestNotifier {
 public:
  explicit FrontendConnectionRequestNotifier(std::shared_ptr<domain::FrontendEvents> frontend);

  void notify(const std::string& request_id, const std::string& name, const std::string& address,
              const std::string& client_uuid) override;

 private:
  std::shared_ptr<domain::FrontendEvents> frontend_;
};

inline constexpr std::string_view connection_request_event = "client-connection-request";

domain::JsonValue connection_request_payload(const std::string& request_id, const std::string& name,
                                             const std::string& address, const std::string& client_uuid);

// The event of every request still waiting, oldest first.
std::vector<shell::Emitter::Event> connection_requests_waiting(
    const server::session::ApprovalRegistry& registry);

std::shared_ptr<server::session::ConnectionRequestNotifier> make_connection_request_notifier(
    std::shared_ptr<domain::FrontendEvents> frontend);

}  // namespace korvel::desktop::adapters
