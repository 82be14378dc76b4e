#pragma once
// How the alternatives that many frames share are described: those of the envelopes, tagged by
// "type",
//   {"type":"event","event":<inner object>}
//   {"type":"request","requestId":"<id>","event":<inner object>}   (and "response" alike)
// and the inner objects, tagged by "event", that carry one value as their "payload".

#include <array>
#include <string_view>
#include <tuple>
#include <variant>

#include "support/json/record_traits.hpp"

namespace korvel::server::messages {

// The event alternative: the inner object alone.
template <class R>
struct EventAlternative {
  static constexpr std::string_view name = "Event";
  static constexpr std::string_view tag = "event";
  static constexpr auto fields() { return std::make_tuple(support::json::field("event", &R::event)); }
};

// A request or a response: the request's id, then the inner object.
template <class R, support::json::Key Tag>
struct RequestAlternative {
  static constexpr std::string_view name = Tag.view();
  static constexpr std::string_view tag = Tag.view();
  static constexpr auto fields() {
    return std::make_tuple(support::json::field("requestId", &R::request_id), support::json::field("event", &R::event));
  }
};

// An inner object whose one member is its "payload".
template <class R, support::json::Key Tag>
struct PayloadAlternative {
  static constexpr std::string_view name = Tag.view();
  static constexpr std::string_view tag = Tag.view();
  static constexpr auto fields() { return std::make_tuple(support::json::field("payload", &R::payload)); }
};

// The tags of a union's alternatives in declaration order, as their descriptions give them: the
// names a reader knows them by.
template <class Variant>
struct alternative_tags;
template <class... A>
struct alternative_tags<std::variant<A...>> {
  static constexpr std::array<std::string_view, sizeof...(A)> value{support::json::RecordTraits<A>::tag...};
};

}  // namespace korvel::server::messages
