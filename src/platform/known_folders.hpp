#pragma once
// The user's folders by the XDG base-directory and user-directory conventions: XDG_DATA_HOME and its
// kin when they hold an absolute path (a relative one is ignored, as the convention asks), else their
// usual places under the home folder; the desktop, documents and the other user folders from
// user-dirs.dirs in the configuration folder.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/ports/known_folders.hpp"

namespace korvel::platform {

class XdgKnownFolders final : public domain::KnownFolders {
 public:
  // Reads an environment variable; none when it is not set.
  using Environment = std::function<std::optional<std::string>(std::string_view)>;

  // `environment` defaults to the process's; the home folder falls back to the password database.
  explicit XdgKnownFolders(Environment environment = {});

  std::optional<std::filesystem::path> locate(domain::KnownFolder folder) const override;

 private:
  std::optional<std::filesystem::path> home() const;
  // An absolute path from the variable; none when it is unset, empty or relative.
  std::optional<std::filesystem::path> absolute(std::string_view variable) const;
  // The base folder from its variable, else `fallback` under the home folder.
  std::optional<std::filesystem::path> base(std::string_view variable, std::string_view fallback) const;
  std::optional<std::filesystem::path> user_folder(std::string_view key) const;

  Environment environment_;
};

// The user-dirs.dirs entry `key` ("XDG_DOCUMENTS_DIR") of `text`: "$HOME/..." under `home`, or an
// absolute path; none for a missing or malformed entry.
std::optional<std::filesystem::path> read_user_dir(std::string_view text, std::string_view key,
                                                   const std::filesystem::path& home);

std::shared_ptr<domain::KnownFolders> make_known_folders();

}  // namespace korvel::platform
