/*
 * Turns a catalogue body into domain records by walking down the parsed JSON: catalogue, package,
 * version, then artifact and details. Each level first collects the members it knows with
 * named_members, as pointers into the parsed document, then checks and copies them by their
 * position in its own names array. A failure is handed up unchanged through the levels, so no
 * partial catalogue comes out; a message from these readers names the member but not which package
 * or version held it. Plugin and iconset catalogues share the templates and differ in their
 * overload of details.
 */
#include "packages/registry/wire.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "support/json/nlohmann.hpp"
#include "support/json/parse.hpp"

namespace korvel::packages::registry {

namespace {

namespace json = support::json;
using Fail = std::unexpected<std::string>;

template <class T>
using Read = std::expected<T, std::string>;

// The members of one object that a record names, each found at most once; others are passed over.
template <std::size_t N>
Read<std::array<const json::Value*, N>> named_members(const json::Value& value, const std::array<std::string_view, N>& names,
                                                      std::string_view what) {
  if (!value.is_object()) return Fail(fmt::format("{} is not an object", what));
  std::array<const json::Value*, N> found{};
  for (const auto& member : value.object()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (member.key != names[i]) continue;
      // A slot that is already filled means the key came before, even if its value was null,
      // because the slot holds the address of the value. So {"size":1,"size":null} fails instead
      // of letting the last one win.
      if (found[i]) return Fail(fmt::format("duplicate member `{}` in {}", names[i], what));
      found[i] = &member.value;
    }
  }
  // A null slot means the member is absent, while a JSON null gives a pointer to a null value. The
  // pointers lead into the given value, which must outlive them.
  return found;
}

// Absent and null fail differently here: no member gives "missing member", a null gives "is not a
// string".
Read<std::string> required_text(const json::Value* value, std::string_view name) {
  if (!value) return Fail(fmt::format("missing member `{}`", name));
  if (!value->is_string()) return Fail(fmt::format("member `{}` is not a string", name));
  return value->string();
}

// Absent and null both read as no text, but a value of another type is still an error and not
// treated as absent. An empty string stays a present, empty text.
Read<std::optional<std::string>> optional_text(const json::Value* value, std::string_view name) {
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return Fail(fmt::format("member `{}` is not a string", name));
  return std::optional<std::string>(value->string());
}

// Integers as written: a fraction or an exponent is refused even when the value is whole.
Read<std::int64_t> integer(const json::Value& value, std::string_view name) {
  if (value.kind() == json::Value::Kind::negative_integer) return value.negative_integer();
  // The upper bound keeps the cast below from wrapping: 9223372036854775807 is accepted,
  // 9223372036854775808 is refused although it fits the unsigned type.
  if (value.kind() == json::Value::Kind::unsigned_integer &&
      value.unsigned_integer() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.unsigned_integer());
  }
  return Fail(fmt::format("member `{}` is not a 64-bit integer", name));
}

Read<std::int64_t> required_integer(const json::Value* value, std::string_view name) {
  if (!value) return Fail(fmt::format("missing member `{}`", name));
  return integer(*value, name);
}

// Cannot fail, since a manifest may be any JSON value. Absent and null both give nullopt, so a
// written null cannot be told from a missing manifest afterwards.
std::optional<domain::JsonValue> manifest(const json::Value* value) {
  if (!value || value->is_null()) return std::nullopt;
  return json::to_nlohmann(*value);
}

Read<std::optional<domain::RegistryArtifact>> artifact(const json::Value* value) {
  if (!value || value->is_null()) return std::optional<domain::RegistryArtifact>{};
  // The indexes below follow this order, so a name put in the middle shifts those after it.
  static constexpr std::array<std::string_view, 5> names{"objectKey", "checksum", "size", "sourceCommit", "publishedAt"};
  auto m = named_members(*value, names, "artifact");
  if (!m) return Fail(std::move(m.error()));
  domain::RegistryArtifact out;
  auto object_key = required_text((*m)[0], names[0]);
  auto checksum = required_text((*m)[1], names[1]);
  auto size = required_integer((*m)[2], names[2]);
  auto commit = required_text((*m)[3], names[3]);
  auto published = required_text((*m)[4], names[4]);
  // All five members are read before the first check, so when several are bad the one earliest in
  // the names array is reported.
  if (!object_key) return Fail(std::move(object_key.error()));
  if (!checksum) return Fail(std::move(checksum.error()));
  if (!size) return Fail(std::move(size.error()));
  if (!commit) return Fail(std::move(commit.error()));
  if (!published) return Fail(std::move(published.error()));
  out.object_key = std::move(*object_key);
  out.checksum = std::move(*checksum);
  out.size = *size;
  out.source_commit = std::move(*commit);
  out.published_at = std::move(*published);
  return std::optional<domain::RegistryArtifact>(std::move(out));
}

// The second parameter carries no data; its type picks the overload for the Details wanted. Both
// overloads must stay above the template version, because argument-dependent lookup does not
// search this namespace for these argument types and would not find one declared later.
Read<domain::RegistryPluginDetails> details(const json::Value& version, std::type_identity<domain::RegistryPluginDetails>) {
  static constexpr std::array<std::string_view, 1> names{"icon"};
  auto m = named_members(version, names, "version");
  if (!m) return Fail(std::move(m.error()));
  auto icon = optional_text((*m)[0], names[0]);
  if (!icon) return Fail(std::move(icon.error()));
  return domain::RegistryPluginDetails{std::move(*icon)};
}

Read<domain::RegistryIconsetDetails> details(const json::Value& version, std::type_identity<domain::RegistryIconsetDetails>) {
  static constexpr std::array<std::string_view, 2> names{"preview", "iconCount"};
  auto m = named_members(version, names, "version");
  if (!m) return Fail(std::move(m.error()));
  domain::RegistryIconsetDetails out;
  if (const auto* preview = (*m)[0]) {
    // An absent preview leaves the list empty, but a null is refused here, unlike the null of an
    // optional text.
    if (!preview->is_array()) return Fail("member `preview` is not an array");
    for (const auto& entry : preview->array()) {
      if (!entry.is_string()) return Fail("an entry of `preview` is not a string");
      out.preview.push_back(entry.string());
    }
  }
  // Here too absent is allowed and keeps the record's default, while null fails as not an integer.
  if (const auto* count = (*m)[1]) {
    auto n = integer(*count, names[1]);
    if (!n) return Fail(std::move(n.error()));
    out.icon_count = *n;
  }
  return out;
}

template <class Details>
Read<domain::RegistryVersion<Details>> version(const json::Value& value) {
  static constexpr std::array<std::string_view, 5> names{"version", "status", "reason", "manifest", "artifact"};
  auto m = named_members(value, names, "version");
  if (!m) return Fail(std::move(m.error()));
  domain::RegistryVersion<Details> out;
  auto text = required_text((*m)[0], names[0]);
  if (!text) return Fail(std::move(text.error()));
  auto status = required_text((*m)[1], names[1]);
  if (!status) return Fail(std::move(status.error()));
  auto reason = optional_text((*m)[2], names[2]);
  if (!reason) return Fail(std::move(reason.error()));
  auto art = artifact((*m)[4]);
  if (!art) return Fail(std::move(art.error()));
  // Goes through the same version object a second time with the names of the extra members. Each
  // pass ignores what the other reads, but both refuse duplicates of their own names.
  auto extra = details(value, std::type_identity<Details>{});
  if (!extra) return Fail(std::move(extra.error()));
  out.version = std::move(*text);
  out.status = std::move(*status);
  out.reason = std::move(*reason);
  out.manifest = manifest((*m)[3]);
  out.artifact = std::move(*art);
  out.details = std::move(*extra);
  return out;
}

template <class Details>
Read<domain::RegistryPackage<Details>> package(const json::Value& value) {
  static constexpr std::array<std::string_view, 5> names{"name", "recommendedVersion", "downloadCount", "manifest",
                                                         "versions"};
  auto m = named_members(value, names, "package");
  if (!m) return Fail(std::move(m.error()));
  domain::RegistryPackage<Details> out;
  auto name = required_text((*m)[0], names[0]);
  if (!name) return Fail(std::move(name.error()));
  auto recommended = optional_text((*m)[1], names[1]);
  if (!recommended) return Fail(std::move(recommended.error()));
  auto downloads = required_integer((*m)[2], names[2]);
  if (!downloads) return Fail(std::move(downloads.error()));
  const auto* versions = (*m)[4];
  // The list must be present, yet it may be empty: a package without versions is read as one.
  if (!versions) return Fail("missing member `versions`");
  if (!versions->is_array()) return Fail("member `versions` is not an array");
  for (const auto& entry : versions->array()) {
    auto read = version<Details>(entry);
    if (!read) return Fail(std::move(read.error()));
    out.versions.push_back(std::move(*read));
  }
  out.name = std::move(*name);
  out.recommended_version = std::move(*recommended);
  out.download_count = *downloads;
  out.manifest = manifest((*m)[3]);
  return out;
}

template <class Details>
Read<domain::RegistryCatalogue<Details>> catalogue(std::string_view body) {
  json::ParseOptions options;
  // The limit holds for the whole body, so the levels inside a manifest count together with those
  // of the records around it.
  options.max_depth = 127;
  auto parsed = json::parse(body, options);
  if (!parsed) return Fail(parsed.error().to_string());
  static constexpr std::array<std::string_view, 1> names{"packages"};
  // Everything below points into parsed, which lives until this function returns; the records copy
  // their texts out, so the result does not depend on it or on body.
  auto m = named_members(*parsed, names, "catalogue");
  if (!m) return Fail(std::move(m.error()));
  const auto* packages = (*m)[0];
  if (!packages) return Fail("missing member `packages`");
  if (!packages->is_array()) return Fail("member `packages` is not an array");
  domain::RegistryCatalogue<Details> out;
  out.packages.reserve(packages->array().size());
  for (const auto& entry : packages->array()) {
    auto read = package<Details>(entry);
    if (!read) return Fail(std::move(read.error()));
    out.packages.push_back(std::move(*read));
  }
  return out;
}

}  // namespace

std::expected<domain::RegistryPluginCatalogue, std::string> read_plugin_catalogue(std::string_view body) {
  return catalogue<domain::RegistryPluginDetails>(body);
}

std::expected<domain::RegistryIconsetCatalogue, std::string> read_iconset_catalogue(std::string_view body) {
  return catalogue<domain::RegistryIconsetDetails>(body);
}

}  // namespace korvel::packages::registry
