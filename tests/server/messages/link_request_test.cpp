/*
 * Checks how read_link_request turns a content type and a body into a LinkRequest or a
 * BodyRejection. The tables cover accepted bodies, bodies refused with status 400 or 422, and
 * content types refused with 415. The first two tests hold the content type fixed and vary the
 * body, and the last does the reverse, so a failure points at one input. Texts are compared in
 * full, so a change of wording or column in the reader shows up here.
 */
#include "server/messages/link_request.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace korvel::server::messages {
// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// BodyRejection; moved into the unnamed namespace below, it would no longer be picked up and a
// failed comparison would lose this readable form.
inline void PrintTo(const BodyRejection& r, std::ostream* os) { *os << r.status << " " << r.text; }
}  // namespace korvel::server::messages

namespace {

using namespace korvel::server::messages;

TEST(LinkRequestBody, ReadsObjectAndArrayForms) {
  struct Case {
    std::string body;
    LinkRequest expected;
  };
  // Without a type the result is Plugin, a null builtPath equals an absent one, and unknown
  // members are skipped. The type may also be an object with one key and a null value, as in
  // {"iconset":null}. In array form the last element may be left out but builtPath may not:
  // ["clock",path,null] reads, while the next test refuses ["p","s"].
  const Case cases[] = {
      {R"({"packageId":"clock","sourcePath":"D:\\dev\\clock"})",
       {"clock", R"(D:\dev\clock)", std::nullopt, PackageType::Plugin}},
      {R"({"packageId":"clock","sourcePath":"D:\\dev\\clock","type":"iconset"})",
       {"clock", R"(D:\dev\clock)", std::nullopt, PackageType::Iconset}},
      {R"({"packageId":"clock","sourcePath":"D:\\dev\\clock","builtPath":null,"type":"iconset","extra":[1,2]})",
       {"clock", R"(D:\dev\clock)", std::nullopt, PackageType::Iconset}},
      {R"({"type":"plugin","builtPath":"D:\\dev\\clock\\dist","sourcePath":"s","packageId":"p"})",
       {"p", "s", R"(D:\dev\clock\dist)", PackageType::Plugin}},
      {R"({"packageId":"p","sourcePath":"s","type":{"iconset":null}})", {"p", "s", std::nullopt, PackageType::Iconset}},
      {R"(["clock","D:\\dev\\clock",null])", {"clock", R"(D:\dev\clock)", std::nullopt, PackageType::Plugin}},
      {R"(["p","s","b","iconset"])", {"p", "s", "b", PackageType::Iconset}},
  };
  for (const auto& c : cases) {
    auto read = read_link_request("application/json", c.body);
    // This has to be an ASSERT, because the next line dereferences the result and must not run
    // when there is no value.
    ASSERT_TRUE(read) << c.body << "\n" << read.error().text;
    EXPECT_EQ(*read, c.expected) << c.body;
  }
}

TEST(LinkRequestBody, AnswersAnUnreadableBodyWithStatusAndText) {
  const std::string parse = "Failed to parse the request body as JSON: ";
  const std::string deserialize = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string body;
    BodyRejection expected;
  };
  // Status 400 goes with text the parser cannot accept, 422 with well-formed JSON of the wrong
  // shape. The division is not always obvious: a fifth array element counts as trailing characters
  // and a null type as a missing value, so both give 400. A fault inside a member is prefixed with
  // the member's name, as in "packageId: invalid type", and one about the whole body is not.
  const Case cases[] = {
      {R"({"packageId":"p")", {400, parse + "EOF while parsing an object at line 1 column 17"}},
      {R"({"packageId":"p","sourcePath":"s"} [])", {400, parse + "trailing characters at line 1 column 36"}},
      {R"(["p","s",null,"plugin",5])", {400, parse + "trailing characters at line 1 column 24"}},
      {R"({"packageId":"p","sourcePath":"s","type":null})", {400, parse + "type: expected value at line 1 column 42"}},
      {R"({"packageId":"p","sourcePath":"s","type":["plugin"]})",
       {400, parse + "type: expected value at line 1 column 42"}},
      {R"({"packageId":"p","sourcePath":"s","type":{"plugin":null,"iconset":null}})",
       {400, parse + "type: expected value at line 1 column 57"}},
      {R"({"packageId":"p","sourcePath":"s","type":"Plugin"})",
       {422, deserialize + "type: unknown variant `Plugin`, expected `plugin` or `iconset` at line 1 column 49"}},
      {R"({"packageId":"p","sourcePath":"s","type":{"app":null}})",
       {422, deserialize + "type: unknown variant `app`, expected `plugin` or `iconset` at line 1 column 43"}},
      {R"({"packageId":"p","sourcePath":"s","type":{"plugin":1}})",
       {422, deserialize + "type: invalid type: integer `1`, expected unit at line 1 column 52"}},
      {R"({"packageId":"a","packageId":"b","sourcePath":"s"})",
       {422, deserialize + "duplicate field `packageId` at line 1 column 18"}},
      {R"({"sourcePath":"s"})", {422, deserialize + "missing field `packageId` at line 1 column 18"}},
      {R"({"packageId":"p"})", {422, deserialize + "missing field `sourcePath` at line 1 column 17"}},
      {R"({"packageId":1,"sourcePath":"s"})",
       {422, deserialize + "packageId: invalid type: integer `1`, expected a string at line 1 column 14"}},
      {R"({"packageId":"p","sourcePath":"s","builtPath":false})",
       {422, deserialize + "builtPath: invalid type: boolean `false`, expected a string at line 1 column 51"}},
      {R"("clock")",
       {422, deserialize + "invalid type: string \"clock\", expected struct LinkRequest at line 1 column 7"}},
      {R"(["p","s"])",
       {422, deserialize + "invalid length 2, expected struct LinkRequest with 4 elements at line 1 column 9"}},
  };
  for (const auto& c : cases) {
    auto read = read_link_request("application/json", c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error(), c.expected) << c.body << "\n" << read.error().text;
  }
}

TEST(LinkRequestBody, TakesOnlyAJsonContentType) {
  // The body is readable on its own, so a refusal below can come only from the content type.
  const std::string body = R"({"packageId":"p","sourcePath":"s"})";
  // Letter case and parameters after the semicolon do not matter, and a subtype ending in +json is
  // accepted too.
  for (const char* type : {"application/json", "Application/JSON; charset=utf-8", "application/vnd.dev+json"}) {
    EXPECT_TRUE(read_link_request(type, body)) << type;
  }
  const BodyRejection refused{415, "Expected request with `Content-Type: application/json`"};
  EXPECT_EQ(read_link_request(std::nullopt, body).error(), refused);
  // Near misses: a longer subtype, a +json suffix with nothing before it, a bare word without a
  // slash, and an empty header, which is refused just like the absent one above.
  for (const char* type : {"text/plain", "application/jsonx", "application/+json", "json", ""}) {
    auto read = read_link_request(type, body);
    ASSERT_FALSE(read) << type;
    EXPECT_EQ(read.error(), refused) << type;
  }
}

}  // namespace
