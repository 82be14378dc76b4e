#include "domain/development_link.hpp"

namespace korvel::domain {

std::string_view as_str(DevelopmentLinkState state) {
  switch (state) {
    case DevelopmentLinkState::Active: return "active";
    case DevelopmentLinkState::Inactive: return "inactive";
    case DevelopmentLinkState::Broken: return "broken";
  }
  return "inactive";
}

}  // namespace korvel::domain
