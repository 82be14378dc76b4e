/*
 * Writes and reads profile archives as zip files and does the folder work around them. An archive
 * is built by libzip in a temporary file, its directory records are then patched in place, and a
 * rename puts it under the final name last, so a failure on the way leaves an existing target as
 * it was. Reading goes through a source object that owns an open zip reader and keeps the limits,
 * so that a refusal can name the limit that was passed. Failures come back as Result values.
 */
#include "platform/profile_archive_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "domain/kept_files.hpp"
#include "support/files.hpp"
#include "support/uuid.hpp"
#include "support/zip/zip_reader.hpp"

namespace korvel::platform {

namespace fs = std::filesystem;
using domain::DomainError;
using domain::Result;

namespace {

// Every entry carries the same time, 1980-01-01 00:00:00 (the zip format's earliest), so an archive
// depends only on its content; and the mode of a plain 0644 file.
constexpr zip_uint16_t dos_date_1980_01_01 = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t dos_time_midnight = 0;
constexpr zip_uint32_t regular_file_0644 = 0100644;

DomainError io_error(int code) { return DomainError::infrastructure(std::error_code(code, std::generic_category())); }

DomainError zip_error_text(std::string text) { return DomainError::infrastructure(std::move(text)); }

// zip_open hands back a bare code and no archive to ask for the text, so a temporary error object
// turns it into words. The text belongs to that object and is copied before zip_error_fini
// releases it.
DomainError zip_code_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  DomainError result = zip_error_text(zip_error_strerror(&error));
  zip_error_fini(&error);
  return result;
}

Result<void> add_entry(zip_t* archive, const domain::ArchiveEntryData& entry) {
  // The last argument, 0, leaves the buffer with the caller: libzip neither copies nor frees it
  // and reads it at zip_close, so the entries must stay unchanged until then.
  zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
  if (source == nullptr) {
    return std::unexpected(zip_error_text(zip_strerror(archive)));
  }
  // On success the archive owns the source; on failure it is still ours and is freed below.
  // Without ZIP_FL_OVERWRITE a second entry of the same name is an error.
  const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return std::unexpected(zip_error_text(zip_strerror(archive)));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  // The zip format keeps a Unix mode in the upper 16 bits of the external attributes: 0100644 is
  // 0x81A4, which gives 0x81A40000.
  if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(archive, at, dos_time_midnight, dos_date_1980_01_01, 0) != 0 ||
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, regular_file_0644 << 16) != 0) {
    return std::unexpected(zip_error_text(zip_strerror(archive)));
  }
  return {};
}

Result<void> write_zip(const fs::path& file, const std::vector<domain::ArchiveEntryData>& entries) {
  int code = 0;
  // ZIP_EXCL makes an existing file an error, so nothing already there is added to or replaced.
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (archive == nullptr) {
    return std::unexpected(zip_code_error(code));
  }
  for (const domain::ArchiveEntryData& entry : entries) {
    if (auto added = add_entry(archive, entry); !added) {
      // Releases the archive and the sources it took over without writing the file.
      zip_discard(archive);
      return added;
    }
  }
  // The compressing and writing happen here, so a full disk shows up at this point. A failed close
  // leaves the archive open: its error text is read first, then it is discarded.
  if (zip_close(archive) != 0) {
    DomainError error = zip_error_text(zip_strerror(archive));
    zip_discard(archive);
    return std::unexpected(std::move(error));
  }
  return {};
}

// Goes from the highest byte down: the bytes 0x34 0x12 give 0x12 first, then 0x1234. At most four
// bytes fit the result.
std::uint32_t little_endian(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// Every central directory record of the archive names a Unix host and format version 4.6 in its
// "version made by" field: libzip writes its own version there, which would make the archive's
// bytes depend on the libzip that built the program.
Result<void> mark_made_by(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(io_error(errno));
  // The end record (22 bytes) lies within the last 22 + 65535 bytes: its comment is at most that long.
  constexpr std::size_t end_record = 22;
  const auto size = static_cast<std::size_t>(info.st_size);
  // A file shorter than 65557 bytes is read whole.
  const std::size_t tail_size = std::min<std::size_t>(size, end_record + 0xFFFF);
  std::vector<unsigned char> tail(tail_size);
  if (::pread(fd, tail.data(), tail_size, static_cast<off_t>(size - tail_size)) !=
      static_cast<ssize_t>(tail_size)) {
    return std::unexpected(zip_error_text("the written archive cannot be read back"));
  }
  std::optional<std::size_t> found;
  // Searches backwards, so the record nearest the end is taken. The condition lowers the index
  // before the body uses it: for a tail of 100 bytes it starts at 79 and 78 is tried first, the
  // last place where 22 bytes fit. That bound also keeps the field reads below inside the buffer.
  // A tail under 22 bytes skips the loop.
  for (std::size_t at = tail_size >= end_record ? tail_size - end_record + 1 : 0; at-- > 0;) {
    if (tail[at] == 'P' && tail[at + 1] == 'K' && tail[at + 2] == 5 && tail[at + 3] == 6) {
      found = at;
      break;
    }
  }
  if (!found) return std::unexpected(zip_error_text("the written archive has no end record"));
  // In the end record the directory's size is at byte 12 and its offset from the start of the file
  // at byte 16.
  const std::uint32_t directory_size = little_endian(&tail[*found + 12], 4);
  const std::uint32_t directory_offset = little_endian(&tail[*found + 16], 4);
  // Added in 64 bits, since two 32-bit values could wrap around and pass the test. It also bounds
  // the allocation below by the file's size.
  if (std::uint64_t{directory_offset} + directory_size > size) {
    return std::unexpected(zip_error_text("the written archive's directory lies outside it"));
  }
  std::vector<unsigned char> directory(directory_size);
  if (::pread(fd, directory.data(), directory_size, directory_offset) != static_cast<ssize_t>(directory_size)) {
    return std::unexpected(zip_error_text("the written archive cannot be read back"));
  }
  constexpr std::size_t record_head = 46;
  // A record is 46 fixed bytes followed by name, extra field and comment, whose lengths are at
  // bytes 28, 30 and 32. With a name of 12 bytes and nothing else the next record is 58 bytes on.
  for (std::size_t at = 0; at + record_head <= directory.size();) {
    if (little_endian(&directory[at], 4) != 0x02014b50) {
      return std::unexpected(zip_error_text("the written archive's directory is malformed"));
    }
    directory[at + 4] = 46;                  // format version 4.6
    // The upper byte of the field names the host system, which tells readers to take the external
    // attributes as a Unix mode.
    directory[at + 5] = ZIP_OPSYS_UNIX;
    at += record_head + little_endian(&directory[at + 28], 2) + little_endian(&directory[at + 30], 2) +
          little_endian(&directory[at + 32], 2);
  }
  // The records keep their length, so the directory goes back to the same place and the offsets in
  // the end record stay right.
  if (::pwrite(fd, directory.data(), directory_size, directory_offset) != static_cast<ssize_t>(directory_size)) {
    return std::unexpected(io_error(errno));
  }
  return {};
}

// A limit that refused the archive, said in plain words: what was too large and what the limit is.
// Any other failure keeps the reader's own text.
DomainError read_error(const support::zip::ZipError& error, const domain::ArchiveReadLimits& limits) {
  using Kind = support::zip::ZipError::Kind;
  switch (error.kind) {
    case Kind::too_many_entries:
      return zip_error_text(fmt::format("the archive holds more than {} files, more than one profile archive may hold",
                                        limits.max_entries));
    case Kind::entry_too_large: {
      // The message shows the last part of the entry's name, or the whole name when the split
      // gives no parts.
      const auto parts = support::zip::split_entry_name(error.entry);
      return zip_error_text(fmt::format("“{}” in the archive is larger than the {} that Korvel keeps of one file",
                                        parts.empty() ? error.entry : parts.back(),
                                        domain::size_text(limits.max_entry_bytes)));
    }
    case Kind::expands_too_far:
      return zip_error_text(
          fmt::format("the files in the archive come to more than the {} that one profile archive may hold",
                      domain::size_text(limits.max_total_bytes)));
    case Kind::failure:
      break;
  }
  return zip_error_text(error.message);
}

// Serves entries by name from one open reader. A name is first turned into the reader's index,
// then the content is fetched by that index; an error from either step goes through read_error
// with the limits kept here.
class ZipArchiveSource final : public domain::ArchiveSource {
 public:
  ZipArchiveSource(support::zip::ZipReader reader, domain::ArchiveReadLimits limits)
      : reader_(std::move(reader)), limits_(limits) {}

  // Lists the names in the archive's own order; one entry that cannot be read fails the whole
  // list.
  Result<std::vector<std::string>> entry_names() const override {
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < reader_.entry_count(); ++i) {
      auto entry = reader_.entry(i);
      if (!entry) {
        return std::unexpected(read_error(entry.error(), limits_));
      }
      names.push_back(std::move(entry->name));
    }
    return names;
  }

  Result<std::string> read_entry(std::string_view name) override {
    auto index = reader_.locate(name);
    if (!index) {
      return std::unexpected(read_error(index.error(), limits_));
    }
    auto content = reader_.read_to_string(*index);
    if (!content) {
      return std::unexpected(read_error(content.error(), limits_));
    }
    return std::move(*content);
  }

  // Unlike read_entry, this gives the reader the target path and takes no content back as a
  // string.
  Result<void> extract_entry(std::string_view name, const fs::path& target) override {
    auto index = reader_.locate(name);
    if (!index) {
      return std::unexpected(read_error(index.error(), limits_));
    }
    auto written = reader_.extract_to_file(*index, target);
    if (!written) {
      return std::unexpected(read_error(written.error(), limits_));
    }
    return {};
  }

 private:
  support::zip::ZipReader reader_;
  domain::ArchiveReadLimits limits_;
};

}  // namespace

// The three steps must keep this order: the patch needs the finished file, and the rename comes
// last so that nobody sees an unpatched archive at the target. Each failure removes the temporary
// file before its error is returned.
Result<void> LocalProfileArchiveFiles::write_archive(const fs::path& target,
                                                     const std::vector<domain::ArchiveEntryData>& entries) const {
  // Beside the target, so that the final rename stays on one volume and replaces it in one step.
  const fs::path temporary =
      target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), support::new_uuid_v4());
  if (auto written = write_zip(temporary, entries); !written) {
    remove_quietly(temporary);
    return written;
  }
  if (auto marked = mark_made_by(temporary); !marked) {
    remove_quietly(temporary);
    return marked;
  }
  std::error_code error;
  fs::rename(temporary, target, error);
  if (error) {
    remove_quietly(temporary);
    return std::unexpected(DomainError::infrastructure(error));
  }
  return {};
}

// Conditions of the file itself come back as a status in a successful result: missing (also for a
// folder or a failed lookup), outside, too large or found. Errors are kept for failures after the
// file was seen to exist.
Result<domain::FolderFile> LocalProfileArchiveFiles::read_folder_file(const fs::path& folder,
                                                                      std::string_view name,
                                                                      std::uint64_t max_bytes) const {
  std::error_code error;
  const fs::path path = folder / fs::path(std::string(name));
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::is_regular_file(status)) {
    return domain::FolderFile{.status = domain::FolderFile::Status::missing};
  }
  // Both paths are resolved before they are compared. If the folder is itself a link from /a to
  // /b, its file resolves to /b/f and would not lie inside an unresolved /a. Names with “..”,
  // absolute names and links that lead out of the folder end as outside.
  const fs::path root = fs::canonical(folder, error);
  if (error) {
    return std::unexpected(DomainError::infrastructure(error));
  }
  const fs::path resolved = fs::canonical(path, error);
  if (error) {
    return std::unexpected(DomainError::infrastructure(error));
  }
  if (!support::files::lies_inside(root, resolved)) {
    return domain::FolderFile{.status = domain::FolderFile::Status::outside};
  }
  const std::uintmax_t size = fs::file_size(resolved, error);
  if (error) {
    return std::unexpected(DomainError::infrastructure(error));
  }
  // A file of exactly max_bytes is still read; one byte more is refused, and the result carries
  // the size for the caller.
  if (size > max_bytes) {
    return domain::FolderFile{.status = domain::FolderFile::Status::too_large, .size = size};
  }
  auto bytes = support::files::read_whole_file(resolved, static_cast<std::size_t>(max_bytes));
  if (!bytes) {
    return std::unexpected(DomainError::infrastructure(bytes.error()));
  }
  domain::FolderFile file{.status = domain::FolderFile::Status::found};
  // The size is that of the bytes actually read, as the file may have changed since it was
  // measured.
  file.size = bytes->size();
  file.bytes = std::move(*bytes);
  return file;
}

Result<std::unique_ptr<domain::ArchiveSource>> LocalProfileArchiveFiles::open_archive(
    const fs::path& path, domain::ArchiveReadLimits limits) const {
  // Opened here first, so that a file that cannot be opened (or is no regular file) reports the
  // system's own reason.
  if (auto opened = support::files::open_regular_file(path); !opened) {
    return std::unexpected(DomainError::infrastructure(opened.error()));
  }
  auto reader = support::zip::ZipReader::open_file(path, limits);
  if (!reader) {
    return std::unexpected(read_error(reader.error(), limits));
  }
  // What the directory declares already refuses most archives that are too large, before anything
  // of them is written; the bytes counted while inflating stop those that understate.
  if (auto declared = reader->check_declared_sizes(); !declared) {
    return std::unexpected(read_error(declared.error(), limits));
  }
  return std::make_unique<ZipArchiveSource>(std::move(*reader), limits);
}

// Leaves an empty folder whatever was there before: a missing one is no error for remove_all, and
// a link is removed without touching what it points to.
Result<void> LocalProfileArchiveFiles::fresh_folder(const fs::path& folder) const {
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) {
    return std::unexpected(DomainError::infrastructure(error));
  }
  return create_folders(folder);
}

Result<void> LocalProfileArchiveFiles::create_folders(const fs::path& folder) const {
  std::error_code error;
  // The return value is false for a folder that already exists, which is no failure, so the error
  // code decides.
  fs::create_directories(folder, error);
  if (error) {
    return std::unexpected(DomainError::infrastructure(error));
  }
  return {};
}

// An existing file at `to` is replaced. A rename does not cross file systems; copy_file can.
Result<void> LocalProfileArchiveFiles::move_file(const fs::path& from, const fs::path& to) const {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) {
    return std::unexpected(DomainError::infrastructure(error));
  }
  return {};
}

// The kernel copies the bytes between the two files (no buffer of ours in between); a copy cut short
// takes its partial target away.
Result<void> LocalProfileArchiveFiles::copy_file(const fs::path& from, const fs::path& to) const {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return std::unexpected(io_error(errno));
  }
  // O_TRUNC drops the old content of an existing target at once, so a later failure cannot bring
  // it back.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    // Saved first, because close may change errno.
    const int code = errno;
    ::close(in);
    return std::unexpected(io_error(code));
  }
  int failure = 0;
  bool by_kernel = true;
  bool copied_any = false;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = 0;
    if (by_kernel) {
      // Null offsets make the kernel use and advance the files' own positions, so the next round
      // goes on where this one stopped. A call copies up to 1 GiB: 2.5 GiB takes at least three,
      // and one more that returns 0.
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && !copied_any && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        // Where the file systems cannot copy between themselves; both offsets are still at 0.
        by_kernel = false;
        continue;
      }
      // Once bytes have been copied, the errors above count as real failures and no longer switch
      // to the buffer.
      copied_any = copied_any || n > 0;
    } else {
      n = ::read(in, buffer, sizeof buffer);
      // A write may take less than it is given: if 40000 of 65536 bytes go out, the next one sends
      // the other 25536. An interrupted write counts as 0 bytes and is repeated.
      for (ssize_t offset = 0; n > 0 && offset < n;) {
        const ssize_t put = ::write(out, buffer + offset, static_cast<std::size_t>(n - offset));
        if (put < 0 && errno != EINTR) {
          // Passes the failure on to the check after the branches, which reads the errno that
          // write has just set.
          n = -1;
          break;
        }
        offset += put < 0 ? 0 : put;
      }
    }
    // Both ways return 0 at the end of the input; an empty file stops here in the first round and
    // leaves an empty target.
    if (n == 0) {
      break;
    }
    if (n < 0 && errno != EINTR) {
      failure = errno;
      break;
    }
  }
  ::close(in);
  // Closing can report a write error that was held back until now. An earlier failure keeps its
  // own code.
  if (::close(out) != 0 && failure == 0) {
    failure = errno;
  }
  if (failure != 0) {
    std::error_code ignored;
    fs::remove(to, ignored);
    return std::unexpected(io_error(failure));
  }
  return {};
}

Result<std::optional<std::string>> LocalProfileArchiveFiles::claim_free_name(const fs::path& folder,
                                                                           std::string_view stem,
                                                                           std::string_view suffix) const {
  auto claimed = support::files::claim_free_name(folder, stem, suffix);
  // An empty optional is no error here and reaches the caller as a successful result.
  if (!claimed) return std::unexpected(DomainError::infrastructure(claimed.error()));
  return std::move(*claimed);
}

// Clean-up on a path that already has an error to return, so its own failure is dropped. A folder
// goes with its content, and a missing path is fine.
void LocalProfileArchiveFiles::remove_quietly(const fs::path& path) const noexcept {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace korvel::platform
