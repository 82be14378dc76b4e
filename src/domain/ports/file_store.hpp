#pragma once
// Copies files into the program's files folder and answers the reference ("/files/<name>") by which
// the front-end and the devices load them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace korvel::domain {

class FileStore {
 public:
  virtual ~FileStore() = default;

  // An icon reference ("icons/..." names an installed iconset's icon, anything else a file path),
  // copied as `name` plus the source's extension.
  virtual Result<std::string> import_icon(std::string_view reference, std::string_view name) = 0;
  // The file at `path`, copied under a fresh uuid plus its extension; a missing file fails with
  // Infrastructure "file not found: <path>".
  virtual Result<std::string> import_file(std::string_view path) = 0;
  // How far a copy has come: the bytes copied so far, of the file's size when the copy began. Called
  // once before the first byte and after every piece, on the thread that copies.
  using CopyProgress = std::function<void(std::uint64_t copied, std::uint64_t total)>;

  // The file at `path`, copied under its own name, made unique in the folder as file managers do
  // ("bell.wav", then "bell (2).wav", ...); a missing file fails as import_file does. `progress`,
  // where given, follows the copy.
  virtual Result<std::string> import_named_file(std::string_view path, const CopyProgress& progress) = 0;

  // Removes `name` from the folder when it is a copy that import_named_file made in this run of the
  // program, for a pick the user dropped again; gives whether it was removed. Any other file (one
  // that was there before, or came otherwise) is kept, as is everything by a store that does not
  // track its copies. Blocks on the file system.
  virtual Result<bool> remove_picked_copy_blocking(std::string_view name) {
    static_cast<void>(name);
    return false;
  }

  // Removes `name` from the folder when it is a regular file there, whenever it came: the copy of a
  // sound that a saved action played until a save put another in its place. The caller has made
  // sure that nothing stored names it. Gives whether it was removed; a store that does not keep
  // such copies removes nothing. Blocks on the file system.
  virtual Result<bool> remove_replaced_copy_blocking(std::string_view name) {
    static_cast<void>(name);
    return false;
  }
};

}  // namespace korvel::domain
