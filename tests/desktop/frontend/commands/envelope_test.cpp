// The result envelope's exact texts.

#include <gtest/gtest.h>

#include "desktop/frontend/commands/envelope.hpp"
#include "domain/domain_error.hpp"

namespace korvel::desktop::frontend::commands {
namespace {

// Compares whole texts, so member order, spacing and the explicit nulls all count.
TEST(CommandEnvelope, WritesAllThreeMembersInOrder) {
  using domain::DomainError;
  struct Case {
    Answer answer;
    std::string text;
  };
  const std::vector<Case> cases{
      {respond(domain::Result<void>{}), R"({"success":true,"data":null,"error":null})"},
      {respond(domain::Result<void>(std::unexpected(DomainError::profile_not_found(3)))),
       R"({"success":false,"data":null,"error":"Profile not found: 3"})"},
      {respond(domain::Result<std::vector<std::string>>{}), R"({"success":true,"data":[],"error":null})"},
      {respond(domain::Result<std::optional<std::int32_t>>{std::nullopt}), R"({"success":true,"data":null,"error":null})"},
      {respond(domain::Result<std::uint16_t>{std::uint16_t{8723}}), R"({"success":true,"data":8723,"error":null})"},
      {respond(domain::Result<bool>(std::unexpected(DomainError::infrastructure(std::string("a \"b\"\\\n\x01 é"))))),
       "{\"success\":false,\"data\":null,\"error\":\"Infrastructure error: a \\\"b\\\"\\\\\\n\\u0001 é\"}"},
      {respond(domain::Result<double>{std::numeric_limits<double>::infinity()}),
       R"({"success":true,"data":null,"error":null})"},
  };
  // A domain failure is still an Answer holding a value: the error sits inside the envelope text
  // and is not a rejection.
  for (const Case& c : cases) EXPECT_EQ(c.answer, Answer(c.text));
}

}  // namespace
}  // namespace korvel::desktop::frontend::commands
