#pragma once
// A window that writes down "<event> <payload>" for each event it is sent, and fails every emit
// while `failure` is set.

#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/frontend_events.hpp"

namespace korvel::test_support {

class RecordingFrontend final : public domain::FrontendEvents {
 public:
  domain::Result<void> emit(std::string_view event, const domain::JsonValue& payload) override {
    emitted.push_back(std::string(event) + " " + payload.dump());
    if (failure) return std::unexpected(domain::DomainError::infrastructure(std::string("window gone")));
    return {};
  }
  std::vector<std::string> emitted;
  bool failure = false;
};

}  // namespace korvel::test_support
