#pragma once
// The desktop's file dialogs: the user picks files or a folder to open, or a place to save.
// Answering can take as long as the user likes; a cancelled dialog is an answer, not an error.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/result.hpp"

namespace korvel::domain {

struct DialogFilter {
  std::string name;
  // Extensions without the dot ("png"); "*" for any.
  std::vector<std::string> extensions;

  friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

struct OpenDialogOptions {
  std::string title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;
  bool multiple = false;
  // Pick folders instead of files.
  bool directory = false;

  friend bool operator==(const OpenDialogOptions&, const OpenDialogOptions&) = default;
};

struct SaveDialogOptions {
  std::string title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;

  friend bool operator==(const SaveDialogOptions&, const SaveDialogOptions&) = default;
};

class DialogPort {
 public:
  virtual ~DialogPort() = default;

  // The picked paths (one unless `multiple`); none when the user cancelled.
  virtual boost::asio::awaitable<Result<std::optional<std::vector<std::string>>>> open(OpenDialogOptions options) = 0;
  // The path to save to; none when the user cancelled.
  virtual boost::asio::awaitable<Result<std::optional<std::string>>> save(SaveDialogOptions options) = 0;
};

}  // namespace korvel::domain
