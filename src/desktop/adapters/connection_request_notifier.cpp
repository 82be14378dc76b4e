#include "desktop/adapters/connection_request_notifier.hpp"

#include <utility>

namespace korvel::desktop::adapters {

FrontendConnectionRequestNotifier::FrontendConnectionRequestNotifier(std::shared_ptr<domain::FrontendEvents> frontend)
    : frontend_(std::move(frontend)) {}

void FrontendConnectionRequestNotifier::notify(const std::string& request_id, const std::string& name) {
  domain::JsonValue payload = domain::JsonValue::object();
  payload["name"] = name;
  payload["uuid"] = request_id;
  (void)frontend_->emit("client-connection-request", payload);
}

std::shared_ptr<server::session::ConnectionRequestNotifier> make_connection_request_notifier(
    std::shared_ptr<domain::FrontendEvents> frontend) {
  return std::make_shared<FrontendConnectionRequestNotifier>(std::move(frontend));
}

}  // namespace korvel::desktop::adapters
