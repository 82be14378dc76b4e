#pragma once
// Who is on the other end of a WebSocket connection, and the connection's identity.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::server::state {

enum class Role : std::uint8_t { Client, Plugin, Editor };

// "Client", "Plugin", "Editor": how a role appears in log fields.
std::string_view role_name(Role role);
// "client", "plugin", "editor": the label used inside serialization failure texts.
std::string_view role_label(Role role);

// A connection's identity: a random version-4 uuid drawn when its socket task starts, kept and
// printed in its 36-character lower-case hyphenated form.
class ConnectionId {
 public:
  static ConnectionId generate();
  // Only the canonical lower-case hyphenated form is accepted.
  static std::optional<ConnectionId> parse(std::string_view text);

  const std::string& to_string() const noexcept { return text_; }

  friend bool operator==(const ConnectionId&, const ConnectionId&) = default;
  friend auto operator<=>(const ConnectionId&, const ConnectionId&) = default;

 private:
  explicit ConnectionId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace korvel::server::state

template <>
struct std::hash<korvel::server::state::ConnectionId> {
  std::size_t operator()(const korvel::server::state::ConnectionId& id) const noexcept {
    return std::hash<std::string>{}(id.to_string());
  }
};
