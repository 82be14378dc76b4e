/*
 * Holds the product's name and version as compile-time C strings.
 */
#pragma once

namespace korvel::support {

inline constexpr const char* product_name = "Korvel";
inline constexpr const char* product_version = "0.9.0";

}  // namespace korvel::support
