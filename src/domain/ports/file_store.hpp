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
};

}  // namespace korvel::domain
