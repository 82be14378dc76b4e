#pragma once
// Texts inside debug forms are quoted, with quotes and backslashes escaped.

#include <string>
#include <string_view>

namespace korvel::persistence {

inline std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace korvel::persistence
