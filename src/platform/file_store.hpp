#pragma once
// The user's files in the folder "files" of the data folder, which the server serves under "/files/".
//
// Icon references come from the deck editor, which devices on the network can reach too, so only
// two forms are taken: "files/<name>" (a file already in the folder; <name> one plain component) and
// "icons/<iconset>/icons/<file>" (an installed iconset's icon, found by the icon resolver's checked
// lookup); leading and trailing "/" do not count. Any other reference, a file name such as "../x" or
// a file that is not there gives no icon (the empty text): no path from outside ever makes the
// program copy a file from elsewhere on the disk into the served folder. The copy's name must be a
// version-4 uuid, and every target lies inside the folder.
//
// A file the user picked (`import_file`, `import_named_file`) may lie anywhere: it must be a regular
// file (links followed) no larger than a profile archive carries of one file (max_kept_file_bytes),
// and is copied under a fresh uuid, or under its own name made unique in the folder. A kept name is
// one a profile archive can carry: a "\" and the ":" of a drive-like start become "_", and a name too
// long for the folder is shortened before its extension. Only such a copy of this run is removed
// again for a pick that was dropped, by its plain name (`remove_picked_copy_blocking`); any file of
// the folder once a save replaced the sound that named it (`remove_replaced_copy_blocking`).

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "domain/ports/file_store.hpp"
#include "domain/ports/icon_resolver.hpp"

namespace korvel::platform {

class FolderFileStore final : public domain::FileStore {
 public:
  // `data_folder` is the application data folder; `icons` finds iconset icons.
  FolderFileStore(std::filesystem::path data_folder, std::shared_ptr<domain::IconResolver> icons);

  domain::Result<std::string> import_icon(std::string_view reference, std::string_view name) override;
  domain::Result<std::string> import_file(std::string_view path) override;
  domain::Result<std::string> import_named_file(std::string_view path, const CopyProgress& progress) override;
  domain::Result<bool> remove_picked_copy_blocking(std::string_view name) override;
  domain::Result<bool> remove_replaced_copy_blocking(std::string_view name) override;

  const std::filesystem::path& folder() const { return folder_; }

  // The name `import_named_file` starts from for a picked file's own name, split into its stem and
  // its extension (with its dot; empty when it has none).
  static std::pair<std::string, std::string> kept_name(std::string_view file_name);

 private:
  // The source file of an icon reference; none when the reference is refused or names no file.
  domain::Result<std::optional<std::filesystem::path>> icon_source(std::string_view reference);
  // Creates the folder when it is missing.
  domain::Result<void> ensure_folder();
  // Copies `source` to `file_name` in the folder (unless it is that very file); its reference.
  domain::Result<std::string> copy_in(const std::filesystem::path& source, const std::string& file_name);

  std::filesystem::path folder_;
  std::shared_ptr<domain::IconResolver> icons_;
  // The names import_named_file copied to in this run: the only files remove_picked_copy_blocking
  // removes.
  std::mutex picked_mutex_;
  std::set<std::string> picked_;
};

std::shared_ptr<domain::FileStore> make_file_store(const std::filesystem::path& data_folder,
                                                   std::shared_ptr<domain::IconResolver> icons);

}  // namespace korvel::platform
