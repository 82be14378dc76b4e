#pragma once
// The body that a development tool posts to the control channel's "/development-links" to link a
// package from a developer's folder:
//   {"packageId":"clock","sourcePath":"D:\\dev\\clock","builtPath":"D:\\dev\\clock\\dist","type":"plugin"}
// or the same values as an array, the type left out or not: ["clock","D:\\dev\\clock",null].

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enumerations.hpp"
#include "server/messages/errors.hpp"

namespace korvel::server::messages {

using domain::PackageType;

// A body that could not be read. A syntax fault (malformed JSON, more than one value, a fifth array
// element, a "type" that is neither a string nor an object) is answered 400; a body that is JSON but
// no LinkRequest (wrong kind, missing, repeated or ill-typed member, unknown package type) 422. The
// error names the member in which reading failed and ends with its position:
// "packageId: invalid type: integer `1`, expected a string at line 1 column 14".
struct LinkRequestError {
  enum class Kind : std::uint8_t { syntax, data };

  Kind kind = Kind::data;
  ReadError error;

  std::string to_string() const { return error.to_string(); }
  friend bool operator==(const LinkRequestError&, const LinkRequestError&) = default;
};

struct LinkRequest {
  std::string package_id;  // a plugin's id is its manifest name
  std::string source_path;
  std::optional<std::string> built_path;   // null and absence mean the same
  PackageType type = PackageType::Plugin;  // absent means plugin

  // Other members of the object are ignored; a member given twice is refused.
  static std::expected<LinkRequest, LinkRequestError> from_json(std::string_view body);

  friend bool operator==(const LinkRequest&, const LinkRequest&) = default;
};

// The longest body read, in bytes.
inline constexpr std::size_t max_link_request_bytes = std::size_t{2} * 1024 * 1024;

// How the control channel answers a body it cannot read, before its handler runs: the status and a
// plain-text body ("text/plain; charset=utf-8").
struct BodyRejection {
  unsigned status = 0;
  std::string text;

  friend bool operator==(const BodyRejection&, const BodyRejection&) = default;
};

// application/json, or an application type with a "+json" suffix; parameters (a charset) and letter
// case do not matter.
bool is_json_content_type(std::string_view header);

// Reads a request body given with its Content-Type header (none when the request has no such
// header). A type other than application/json (or a "+json" subtype) is refused with 415
// "Expected request with `Content-Type: application/json`"; an unreadable body with 400 "Failed to
// parse the request body as JSON: ..." or 422 "Failed to deserialize the JSON body into the target
// type: ..." followed by the error's text.
std::expected<LinkRequest, BodyRejection> read_link_request(std::optional<std::string_view> content_type,
                                                            std::string_view body);

}  // namespace korvel::server::messages
