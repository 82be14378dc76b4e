#pragma once
// Serving files from folders: the static areas of the main server and the icon files.

#include <filesystem>
#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "http/path.hpp"

namespace korvel::http {

// The content type for a file name, by its extension (case-insensitive); "application/octet-stream"
// when the extension says nothing.
std::string_view content_type_for(std::string_view file_name);

bool is_get_or_head(std::string_view method);
// 405 with "Allow: GET, HEAD" and an empty body.
Response method_not_allowed_get_head();

// One file as the answer: 200 with its bytes (none for HEAD, but its length) and the content type of
// `type_name` (the file's own name when empty); 404 with an empty body when it cannot be read as a
// regular file.
Response serve_file(const Request& request, const std::filesystem::path& file,
                    std::string_view type_name = {});

struct StaticDirOptions {
  ResolveOptions resolve;
  // Refuses the "logs" folder of every first-level entry (the plugin process logs).
  bool hide_entry_logs = false;
};

// A folder served below a mount point. A request path naming a folder is answered with the folder's
// "index.html"; without its trailing slash it is first redirected (307) to the same path with one.
class StaticDir {
 public:
  explicit StaticDir(std::filesystem::path root, StaticDirOptions options = {})
      : root_(std::move(root)), options_(options) {}

  // The answer for `relative` (the request path below the mount, "" or "/..."), or nothing when this
  // folder has nothing there. The method is not checked here.
  std::optional<Response> lookup(const Request& request, std::string_view relative) const;

  const std::filesystem::path& root() const noexcept { return root_; }

 private:
  std::filesystem::path root_;
  StaticDirOptions options_;
};

}  // namespace korvel::http
