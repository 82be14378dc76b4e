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

bool is_valid_package_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos) return false;
  // A drive prefix ("C:", "c:name") makes the id a path rooted elsewhere on some systems.
  const auto letter = static_cast<unsigned char>(id[0]);
  const bool ascii_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  if (id.size() >= 2 && ascii_letter && id[1] == ':') return false;
  // A NUL byte would cut the name short in the system's calls.
  return id.find('\0') == std::string_view::npos;
}

}  // namespace korvel::domain
