#pragma once
// How the alternatives that many frames share are described: those of the envelopes, tagged by
// "type",
//   {"type":"event","event":<inner object>}
//   {"type":"request","requestId":"<id>","event":<inner object>}   (and "response" alike)
// and the inner objects, tagged by "event", that carry one value as their "payload".

#include <string_view>
#include <tuple>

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

}  // namespace korvel::server::messages
