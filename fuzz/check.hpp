#pragma once
// What every fuzz target checks besides the sanitizers: a frame that reads writes a text that reads
// back as the same message and is written again as the same text.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json/canonical.hpp"

namespace korvel::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

template <class Message>
std::string written(const Message& message) {
  auto text = message.to_json();
  if constexpr (std::is_same_v<decltype(text), std::string>) {
    return text;
  } else {
    if (!text) {
      fail("a read message could not be written", text.error().message);
    }
    return *text;
  }
}

template <class Message>
void round_trip(std::string_view frame) {
  auto read = Message::from_json(frame);
  if (!read) {
    if (read.error().message.empty()) {
      fail("a refusal without a text", frame);
    }
    return;
  }
  const std::string text = written(*read);
  auto again = Message::from_json(text);
  if (!again) {
    fail("a written frame does not read back", text + "\n" + again.error().to_string());
  }
  if (!(*again == *read)) {
    fail("a written frame reads back as another message", text);
  }
  if (written(*again) != text) {
    fail("writing the same message twice gives two texts", text);
  }
}

inline void expect_canonical(const support::json::Value& value, std::string_view frame) {
  if (!support::json::is_canonical(value)) {
    fail("a carried value is not held in canonical form", frame);
  }
}

}  // namespace korvel::fuzz
