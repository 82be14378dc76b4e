/*
 * Formats byte counts for display and builds the message for an oversized file, giving exact byte
 * counts when the rounded sizes read the same.
 */
#include "domain/kept_files.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace korvel::domain {

std::string size_text(std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 5> units = {"bytes", "KB", "MB", "GB", "TB"};
  if (bytes < 1000) return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
  auto value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < units.size()) {
    value /= 1000;
    ++unit;
  }
  // Below ten, one decimal is kept unless it is zero: 9500000 gives "9.5 MB" and 2000000 gives "2
  // MB".
  if (value < 10) {
    std::string text = fmt::format("{:.1f}", value);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return fmt::format("{} {}", text, units[unit]);
  }
  return fmt::format("{} {}", static_cast<std::uint64_t>(std::floor(value + 0.5)), units[unit]);
}

namespace {

// 67108865 as "67,108,865".
std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Going from right to left keeps the remaining positions valid: 67108865 gets a comma at 5, then
  // at 2.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::string file_too_large_text(std::string_view name, std::uint64_t size, std::uint64_t limit) {
  std::string shown = size_text(size);
  std::string most = size_text(limit);
  // Just past the limit both round alike: then the bytes tell them apart.
  if (shown == most) {
    // With 67108865 against 67108864, both sizes read "67 MB".
    shown = grouped(size) + " bytes";
    most = grouped(limit) + " bytes";
  }
  return fmt::format("“{}” is {}, larger than the {} that Korvel keeps of one file", name, shown, most);
}

}  // namespace korvel::domain
