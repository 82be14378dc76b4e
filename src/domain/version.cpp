#include "domain/version.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

namespace korvel::domain {
namespace {

struct ParsedVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::optional<std::string_view> pre;
};

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An optional "+", then one or more ASCII digits, within 64 bits.
std::optional<std::uint64_t> parse_component(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<ParsedVersion> parse(std::string_view text) {
  // The first "-" anywhere starts the pre-release, even inside what looks like a build part; the
  // build part is what follows the first "+" after it (or in the core when there is no "-").
  std::string_view core;
  ParsedVersion version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    version.pre = pre.substr(0, pre.find('+'));
  } else {
    core = text.substr(0, text.find('+'));
  }

  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto value = parse_component(core.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    core = last ? std::string_view{} : core.substr(dot + 1);
  }
  return version;
}

// Pre-release identifiers: numeric ones (the empty one included, as 0; one too large for 64 bits
// also as 0) compare by value and sort before the others, which compare as byte strings.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    const auto value = [](std::string_view t) {
      std::uint64_t v = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      return ec == std::errc{} && end == t.data() + t.size() ? v : 0;
    };
    return value(a) <=> value(b);
  }
  if (a_numeric != b_numeric) return b_numeric <=> a_numeric;
  return a <=> b;
}

std::strong_ordering compare_pre_releases(std::string_view a, std::string_view b) {
  while (true) {
    const auto a_dot = a.find('.');
    const auto b_dot = b.find('.');
    if (const auto c = compare_identifiers(a.substr(0, a_dot), b.substr(0, b_dot)); c != 0) return c;
    const bool a_more = a_dot != std::string_view::npos;
    const bool b_more = b_dot != std::string_view::npos;
    if (!a_more || !b_more) return a_more <=> b_more;
    a.remove_prefix(a_dot + 1);
    b.remove_prefix(b_dot + 1);
  }
}

}  // namespace

bool is_valid_version(std::string_view text) { return parse(text).has_value(); }

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse(a);
  const auto vb = parse(b);
  if (!va && !vb) return a <=> b;
  if (!va) return std::strong_ordering::less;
  if (!vb) return std::strong_ordering::greater;
  if (const auto c = va->major <=> vb->major; c != 0) return c;
  if (const auto c = va->minor <=> vb->minor; c != 0) return c;
  if (const auto c = va->patch <=> vb->patch; c != 0) return c;
  // A release is greater than any of its pre-releases.
  const bool a_release = !va->pre;
  const bool b_release = !vb->pre;
  if (a_release || b_release) return a_release <=> b_release;
  return compare_pre_releases(*va->pre, *vb->pre);
}

}  // namespace korvel::domain
