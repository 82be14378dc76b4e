/*
 * Checks random version 4 ids, drawn singly and in batches, and the two ways of reading an id from
 * text. The strict check accepts only the canonical lower-case form, while the parser takes
 * several written forms and returns that canonical one.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/uuid.hpp"

namespace {

using korvel::support::is_canonical_uuid;
using korvel::support::new_uuid_v4;

// Index 14 is the first digit of the third group and holds the version. Index 19 opens the fourth
// group, whose top two bits are 10, so the digit is 8, 9, a or b. A repeated id would leave the
// set smaller than 200.
TEST(Uuid, NewUuidsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = new_uuid_v4();
    ASSERT_TRUE(is_canonical_uuid(u)) << u;
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Past the end of one draw of random bytes the batch draws again rather than repeat or run dry.
TEST(Uuid, BatchedUuidsAreVersionFourAndDistinctAcrossDraws) {
  korvel::support::UuidBatch batch;
  // Two whole batches and three ids more, so the loop passes the end of a batch twice.
  const std::size_t count = 2 * korvel::support::UuidBatch::batch + 3;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < count; ++i) {
    auto u = batch.next();
    // Asserted first, since the fixed indexes below rely on the canonical length.
    ASSERT_TRUE(is_canonical_uuid(u)) << u;
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), count);
}

// Refused here are upper case, missing hyphens, one digit too few or too many, and text that is no
// id at all.
TEST(Uuid, CanonicalFormOnly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"123e4567-e89b-42d3-a456-426614174000", true},
      {"123E4567-E89B-42D3-A456-426614174000", false},
      {"123e4567e89b42d3a456426614174000", false},
      {"123e4567-e89b-42d3-a456-42661417400", false},
      {"../../../../etc/passwd-aaaaaaaaaaaaa", false},
      {"123e4567-e89b-42d3-a456-4266141740000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_canonical_uuid(c.text), c.ok) << c.text;
}

}  // namespace

namespace korvel::support {
namespace {

TEST(ParseUuid, EveryWrittenFormGivesTheLowerCaseId) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (std::string_view text : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                                "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-A165-70867728950e}",
                                "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    // A refusal becomes the text "refused", so it shows as a mismatch instead of ending the loop.
    EXPECT_EQ(parse_uuid(text).value_or("refused"), id) << text;
  }
  for (std::string_view text : {"", "0f8fad5b", "0f8fad5b-d9cb-469f-a165-70867728950x",
                                "0f8fad5b_d9cb-469f-a165-70867728950e", "(0f8fad5b-d9cb-469f-a165-70867728950e)",
                                "urn:uuix:0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5bd9cb469fa16570867728950g"}) {
    EXPECT_FALSE(parse_uuid(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace korvel::support
