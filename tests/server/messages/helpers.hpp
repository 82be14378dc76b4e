#pragma once
// Small helpers of the message tests.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/json/canonical.hpp"
#include "support/json/parse.hpp"
#include "support/json/printers.hpp"

namespace korvel::server::messages::test_frames {

// A carried value as a reader holds it: parsed and in canonical form.
inline support::json::Value carried(std::string_view text) {
  auto value = support::json::parse(text);
  EXPECT_TRUE(value) << text;
  if (!value) {
    return {};
  }
  support::json::canonicalize(*value);
  return *value;
}

// `levels` arrays nested inside one another: "[[...]]".
inline std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A frame that reads, and the message it reads as.
template <class Message>
struct Good {
  std::string frame;
  Message expected;
};

// A frame that is refused, and the text of its read error.
struct Bad {
  std::string frame;
  std::string error;
};

template <class Message>
std::string written(const Message& message) {
  auto text = message.to_json();
  if constexpr (std::is_same_v<decltype(text), std::string>) {
    return text;
  } else {
    EXPECT_TRUE(text);
    return text.value_or("");
  }
}

// Reads every frame as its expected message, and reads what that message writes back as the same.
template <class Message>
void expect_reads(std::span<const Good<Message>> cases) {
  for (const auto& c : cases) {
    auto read = Message::from_json(c.frame);
    ASSERT_TRUE(read) << c.frame << "\n" << read.error().to_string();
    EXPECT_EQ(*read, c.expected) << c.frame;
    const std::string text = written(*read);
    EXPECT_EQ(Message::from_json(text), *read) << text;
  }
}

// A message, and the exact text it is written as.
template <class Message>
struct Written {
  Message message;
  std::string text;
};

template <class Message>
void expect_writes(std::span<const Written<Message>> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.message), c.text);
  }
}

template <class Message>
void expect_refuses(std::span<const Bad> cases) {
  for (const auto& c : cases) {
    auto read = Message::from_json(c.frame);
    ASSERT_FALSE(read) << c.frame;
    EXPECT_EQ(read.error().to_string(), c.error) << c.frame;
  }
}

}  // namespace korvel::server::messages::test_frames
