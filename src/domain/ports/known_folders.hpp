#pragma once
// The user's standard folders as the desktop defines them (home, data, configuration, documents...).

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvel::domain {

enum class KnownFolder : std::uint8_t {
  Home,
  Data,
  Config,
  Cache,
  State,
  Runtime,
  Temp,
  Desktop,
  Documents,
  Downloads,
  Music,
  Pictures,
  Videos,
  Templates,
  Public,
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;

  // The folder's absolute path; none when the system defines no such folder for this user. The
  // folder need not exist.
  virtual std::optional<std::filesystem::path> locate(KnownFolder folder) const = 0;
};

}  // namespace korvel::domain
