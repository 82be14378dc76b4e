#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/text/numbered_name.hpp"

namespace korvel::support::files {

namespace {

class FilesCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "files"; }
  std::string message(int) const override { return "Not a regular file"; }
};

std::error_code system_error(int code) { return {code, std::generic_category()}; }

}  // namespace

std::error_code not_a_regular_file() {
  static const FilesCategory category;
  return {1, category};
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The open of open_regular_file, with the file's metadata; O_NONBLOCK stays set.
std::expected<FileDescriptor, std::error_code> open_regular(const std::filesystem::path& path, struct stat& info) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal from
  // becoming ours. Neither matters for a regular file, which is all that is kept.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(system_error(errno));
  if (::fstat(file.get(), &info) != 0) return std::unexpected(system_error(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(system_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_regular_file());
  return file;
}

}  // namespace

std::expected<FileDescriptor, std::error_code> open_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  auto file = open_regular(path, info);
  if (!file) return file;
  // The descriptor goes to callers that may hand it on; it blocks as descriptors normally do.
  const int flags = ::fcntl(file->get(), F_GETFL);
  if (flags < 0 || ::fcntl(file->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(system_error(errno));
  return file;
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // The descriptor is read here alone, and reads of a regular file never wait whatever O_NONBLOCK
  // says, so it is left set: an iconset of thousands of icons saves two calls per icon.
  struct stat info {};
  auto file = open_regular(path, info);
  if (!file) return std::unexpected(file.error());
  if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return std::unexpected(system_error(EFBIG));
  }
  // The file's size is known, so the first read asks for that much and one byte more: a file that
  // has not changed comes in one read, and a one-byte read then confirms its end. Nothing is
  // zero-filled before it is read into: an iconset's thousands of small icons each cost what they
  // hold, not a 64 KiB block.
  std::string content;
  std::size_t used = 0;
  const std::size_t block = 64 * 1024;
  std::size_t want = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : block;
  for (;;) {
    // One byte past the cap tells a file of exactly max_bytes from a longer one.
    const std::size_t room = std::min(want, max_bytes + 1 - used);
    ssize_t got = 0;
    int read_error = 0;
    content.resize_and_overwrite(used + room, [&](char* data, std::size_t) {
      got = ::read(file->get(), data + used, room);
      if (got < 0) read_error = errno;
      return used + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    });
    if (got < 0) {
      if (read_error == EINTR) continue;
      return std::unexpected(system_error(read_error));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    if (used > max_bytes) return std::unexpected(system_error(EFBIG));
    // A short read is most likely the end; a full one means the file is longer than it said.
    want = static_cast<std::size_t>(got) < room ? 1 : block;
  }
  return content;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& target) {
  const auto [root_end, target_at] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (root_end != root.end() || target_at == target.end()) return false;
  // "/a/" is "/a" followed by an empty component: that names the root itself, not something below it.
  return std::any_of(target_at, target.end(), [](const std::filesystem::path& part) { return !part.empty(); });
}

bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(root, error);
  if (error) return false;
  const std::filesystem::path target = std::filesystem::weakly_canonical(candidate, error);
  if (error) return false;
  return lies_inside(base, target);
}

std::expected<std::optional<std::string>, std::error_code> claim_free_name(const std::filesystem::path& folder,
                                                                           std::string_view stem,
                                                                           std::string_view suffix, unsigned attempts) {
  std::error_code refused;
  std::optional<std::string> claimed = text::first_free_name(
      stem, suffix,
      [&](const std::string& name) {
        const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
          ::close(fd);
          return true;
        }
        if (errno == EEXIST) return false;
        refused = system_error(errno);
        return true;
      },
      attempts);
  if (refused) return std::unexpected(refused);
  return claimed;
}

}  // namespace korvel::support::files
