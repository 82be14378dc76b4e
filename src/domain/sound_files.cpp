/*
 * Reduces a play-sound path to a bare file name, sending both accepted spellings through one final
 * check on that name.
 */
#include "domain/sound_files.hpp"

#include "support/files.hpp"

namespace korvel::domain {

std::optional<std::string> sound_file_in_folder(std::string_view path, const std::filesystem::path& files) {
  constexpr std::string_view reference_prefix = "/files/";
  std::string name;
  if (path.starts_with(reference_prefix)) {
    name = path.substr(reference_prefix.size());
  } else {
    const std::filesystem::path given = std::filesystem::path(path).lexically_normal();
    std::filesystem::path folder = files.lexically_normal();
    // A trailing slash leaves an empty last component: "/data/files/" must become "/data/files" to
    // equal the parent_path() of a file inside it.
    if (!folder.has_filename()) folder = folder.parent_path();
    if (!given.is_absolute() || folder.empty() || given.parent_path() != folder) return std::nullopt;
    name = given.filename().string();
  }
  if (!support::files::is_plain_file_name(name)) return std::nullopt;
  return name;
}

}  // namespace korvel::domain
