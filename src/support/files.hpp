#pragma once
// Reading files that outside input or stored settings name (manifests, icons, development link
// folders, profile archives, the settings file), and keeping paths inside their folder.
//
// Such a path may name a FIFO, a device or a socket as easily as a file: opening one of those for
// reading can wait forever for a writer, and reading it can go on without end. Every such read goes
// through open_regular_file, which never waits in the open and refuses anything but a regular file,
// and read_whole_file adds a cap on the size.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace korvel::support::files {

inline constexpr std::size_t mebibyte = std::size_t{1} << 20;
// Manifests and other JSON documents of a package or a profile.
inline constexpr std::size_t max_document_bytes = 16 * mebibyte;
// One icon file: never more than a whole iconset may hold.
inline constexpr std::size_t max_icon_bytes = 20 * mebibyte;

// "Not a regular file": what the open refuses.
std::error_code not_a_regular_file();

// An open descriptor, closed with the object.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  // Hands the descriptor over; the object no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// `path` opened for reading, close-on-exec, when it is (or a link leads to) a regular file. The open
// itself does not wait (a FIFO without a writer is refused at once); the descriptor given back
// blocks in its reads as usual. A directory gives "Is a directory", any other kind of file
// not_a_regular_file().
std::expected<FileDescriptor, std::error_code> open_regular_file(const std::filesystem::path& path);

// The whole content of the regular file at `path`; a file of more than `max_bytes` bytes is refused
// with "File too large". The size is not taken from the file's metadata alone (files under /proc
// report 0), so a file that grows while it is read is refused too.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

// One plain component of a path: not empty, not "." or "..", without a separator ("/" or "\") or NUL.
bool is_plain_file_name(std::string_view name);

// Whether `target` lies below `root`, compared component by component as written (give both in the
// same form, canonical for a decision about the file system); `root` itself is not inside.
bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& target);

// Whether `candidate` lies below `root` once links are resolved: of each path the part that exists
// is resolved and the rest taken as written.
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& candidate);

// The first free name in `folder` of `stem` + `suffix`, then of its numbered forms ("bell (2).wav", as
// text::first_free_name counts them), claimed by creating it there, empty: two claims never get one
// name, and a file that comes under a name before the claim moves the claim on to the next. None when
// none of the first `attempts` names is free; the error of a create that failed for another reason
// than a taken name. What the claim created is its claimer's to fill, or to remove.
std::expected<std::optional<std::string>, std::error_code> claim_free_name(const std::filesystem::path& folder,
                                                                           std::string_view stem,
                                                                           std::string_view suffix,
                                                                           unsigned attempts = 10000);

}  // namespace korvel::support::files
