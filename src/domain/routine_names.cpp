/*
 * Checks a typed name or key in a fixed order and gives back the trimmed text. Each function trims
 * first and tests only what is left, so white space at the ends is never a reason for refusal,
 * while text of nothing but white space counts as empty. The first rule broken decides the error.
 */
#include "domain/routine_names.hpp"

#include <fmt/format.h>

#include "support/text/unicode.hpp"

namespace korvel::domain {

namespace {

constexpr std::size_t max_routine_name_chars = 80;
constexpr std::size_t max_key_chars = 60;

// True when some character of the text is Unicode white space or a control character.
bool has_space_or_control(std::string_view text) {
  if (support::text::contains_control(text)) {
    return true;
  }
  for (std::size_t start = 0; start < text.size();) {
    // Takes in the UTF-8 continuation bytes (10xxxxxx), so that a character is tested whole. The
    // no-break space, bytes C2 A0, is cut out as one piece of two bytes; split, neither byte would
    // be recognised.
    std::size_t end = start + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    // A single character that trimming removes entirely is white space.
    if (support::text::trim(text.substr(start, end - start)).empty()) {
      return true;
    }
    start = end;
  }
  return false;
}

}  // namespace

Result<std::string> validate_routine_name(std::string_view raw) {
  const auto name = support::text::trim(raw);
  if (name.empty()) {
    return std::unexpected(DomainError::routine_name_required());
  }
  if (support::text::char_count(name) > max_routine_name_chars) {
    return std::unexpected(
        DomainError::invalid_routine_name(fmt::format("name must be at most {} characters", max_routine_name_chars)));
  }
  // Only control characters inside the name get this far: a line break at the end is already
  // trimmed off, a tab between two words is refused.
  if (support::text::contains_control(name)) {
    return std::unexpected(DomainError::invalid_routine_name("name must not contain control characters"));
  }
  return std::string(name);
}

Result<std::string> validate_param_key(std::string_view raw) {
  const auto key = support::text::trim(raw);
  if (key.empty()) {
    return std::unexpected(DomainError::invalid_routine_param("parameter key is missing"));
  }
  if (support::text::char_count(key) > max_key_chars) {
    return std::unexpected(
        DomainError::invalid_routine_param(fmt::format("key must be at most {} characters", max_key_chars)));
  }
  if (key.find('.') != std::string_view::npos) {
    return std::unexpected(DomainError::invalid_routine_param(
        "key must not contain a dot; it would make the reference address ambiguous"));
  }
  // The ends are trimmed, so this finds inner white space: " my key " becomes "my key" and is
  // refused.
  if (has_space_or_control(key)) {
    return std::unexpected(DomainError::invalid_routine_param("key must not contain whitespace or control characters"));
  }
  return std::string(key);
}

Result<std::string> validate_param_name(std::string_view raw) {
  const auto name = support::text::trim(raw);
  if (name.empty()) {
    return std::unexpected(DomainError::invalid_routine_param("parameter name is required"));
  }
  if (support::text::contains_control(name)) {
    return std::unexpected(DomainError::invalid_routine_param("name must not contain control characters"));
  }
  return std::string(name);
}

}  // namespace korvel::domain
