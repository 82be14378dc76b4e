#include "server/messages/link_request.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "server/messages/reading.hpp"

namespace korvel::server::messages {

namespace {

using namespace detail;
using Kind = LinkRequestError::Kind;

constexpr std::string_view fields[] = {"packageId", "sourcePath", "builtPath", "type"};
// "packageId" and "sourcePath" are required; an array form may leave out the type.
constexpr Shape shape{"struct LinkRequest", fields, 0b0011, 3, Unknown::ignore};
constexpr std::string_view package_types[] = {"plugin", "iconset"};

LinkRequestError failure(Kind kind, ReadError error) { return LinkRequestError{kind, std::move(error)}; }

// An error met inside a member names it and points at the place in the body.
ReadError in_member(std::string_view field, json::Position where, std::string message) {
  return error_at(where, fmt::format("{}: {}", field, message));
}

// The package type: a string naming it, or an object with one member named after it whose value is
// null. A value of any other kind, and an object with more than one member, is no JSON the reader
// expects there at all: a syntax fault.
std::expected<PackageType, LinkRequestError> read_type(const json::Value& value) {
  auto named = [&](std::string_view name, json::Position where) -> std::expected<PackageType, LinkRequestError> {
    const auto* found = std::find(std::begin(package_types), std::end(package_types), name);
    if (found == std::end(package_types)) {
      return std::unexpected(failure(Kind::data, in_member("type", where, json::unknown_variant(name, package_types))));
    }
    return static_cast<PackageType>(found - std::begin(package_types));
  };
  if (value.is_string()) {
    return named(value.string(), value.end());
  }
  if (value.is_object() && !value.object().empty()) {
    const auto& members = value.object();
    auto type = named(members[0].key, members[0].key_position);
    if (!type) {
      return type;
    }
    if (!members[0].value.is_null()) {
      return std::unexpected(
          failure(Kind::data, in_member("type", members[0].value.end(), json::invalid_type(members[0].value, "unit"))));
    }
    if (members.size() > 1) {
      return std::unexpected(failure(Kind::syntax, in_member("type", members[1].key_position, "expected value")));
    }
    return type;
  }
  const auto where = value.is_object() ? value.end() : value.position();
  return std::unexpected(failure(Kind::syntax, in_member("type", where, "expected value")));
}

}  // namespace

// application/json, or an application type with a "+json" suffix, parameters and letter case aside.
bool is_json_content_type(std::string_view header) {
  std::string essence(header.substr(0, header.find(';')));
  const auto first = essence.find_first_not_of(" \t");
  const auto last = essence.find_last_not_of(" \t");
  if (first == std::string::npos) {
    return false;
  }
  essence = essence.substr(first, last - first + 1);
  std::transform(essence.begin(), essence.end(), essence.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const auto slash = essence.find('/');
  if (slash == std::string::npos || essence.substr(0, slash) != "application") {
    return false;
  }
  const std::string_view subtype = std::string_view(essence).substr(slash + 1);
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

std::expected<LinkRequest, LinkRequestError> LinkRequest::from_json(std::string_view body) {
  auto value = parse_frame(body, max_link_request_bytes);
  if (!value) {
    return std::unexpected(failure(Kind::syntax, std::move(value.error())));
  }
  auto content = record_content(*value, shape.description, true);
  if (!content) {
    return std::unexpected(failure(Kind::data, std::move(content.error())));
  }
  // The array form takes four values at most; a fifth is where the reader expected the array to end.
  const json::Value* fifth = nullptr;
  if (content->array && content->elements.size() > std::size(fields)) {
    fifth = &content->elements[std::size(fields)];
    content->elements = content->elements.first(std::size(fields));
  }

  LinkRequest request;
  std::optional<LinkRequestError> failed;
  auto r = read_struct(*content, shape, true, [&](std::size_t field, json::Value& v) -> Result {
    const std::string_view name = fields[field];
    std::expected<void, ReadError> stored;
    switch (field) {
      case 0:
        stored = store(request.package_id, read_string(v));
        break;
      case 1:
        stored = store(request.source_path, read_string(v));
        break;
      case 2:
        stored = store(request.built_path, read_optional_string(v));
        break;
      default: {
        auto type = read_type(v);
        if (!type) {
          failed = std::move(type.error());
          return std::unexpected(failed->error);
        }
        request.type = *type;
      }
    }
    if (!stored) {
      return std::unexpected(in_member(name, v.end(), std::move(stored.error().message)));
    }
    return {};
  });
  if (!r) {
    return std::unexpected(failed ? std::move(*failed) : failure(Kind::data, std::move(r.error())));
  }
  if (fifth != nullptr) {
    return std::unexpected(failure(Kind::syntax, error_at(fifth->position(), "trailing characters")));
  }
  return request;
}

std::expected<LinkRequest, BodyRejection> read_link_request(std::optional<std::string_view> content_type,
                                                            std::string_view body) {
  if (!content_type || !is_json_content_type(*content_type)) {
    return std::unexpected(BodyRejection{415, "Expected request with `Content-Type: application/json`"});
  }
  auto request = LinkRequest::from_json(body);
  if (!request) {
    if (request.error().kind == Kind::syntax) {
      return std::unexpected(
          BodyRejection{400, "Failed to parse the request body as JSON: " + request.error().to_string()});
    }
    return std::unexpected(
        BodyRejection{422, "Failed to deserialize the JSON body into the target type: " + request.error().to_string()});
  }
  return std::move(*request);
}

}  // namespace korvel::server::messages
