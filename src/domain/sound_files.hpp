#pragma once
// The sound files that play-sound actions name in the data folder's files folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::domain {

// The name of the file in the files folder `files` that a play-sound path names: by its full path
// there, or by the "/files/<name>" reference that the pages are served the folder's files by (the
// form older versions stored). None for any other path, and for a name that is not one plain
// component, so that no path made this way leaves the folder.
std::optional<std::string> sound_file_in_folder(std::string_view path, const std::filesystem::path& files);

}  // namespace korvel::domain
