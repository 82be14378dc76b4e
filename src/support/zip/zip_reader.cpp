/*
 * Opens zip archives through libzip and streams their entries out under limits on count, size and
 * expansion. Both ways of opening fill a State, which owns the libzip handle and, for an archive
 * in memory, its bytes; the entry count is tested before a reader is handed out. Reading to a
 * string and extracting to a file both go through the one streaming loop, which does the counting
 * against a total kept for the life of the reader. Failures travel as ZipError values, their text
 * copied out of libzip before the object that holds it is released. The name helpers at the end
 * need no archive.
 */
#include "support/zip/zip_reader.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "support/files.hpp"

namespace korvel::support::zip {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint8_t kUnixHost = 3;  // ZIP_OPSYS_UNIX

// A name that occurs twice is reported by libzip as an existing file; to the reader it is an
// inconsistent directory like any other disagreement.
ZipError error_of(zip_error_t* error) {
  if (zip_error_code_zip(error) == ZIP_ER_EXISTS) {
    // libzip's text belongs to the error object it came from, so the message is copied into the
    // result before the object is finished.
    zip_error_t inconsistent;
    zip_error_init_with_code(&inconsistent, ZIP_ER_INCONS);
    ZipError result{zip_error_strerror(&inconsistent)};
    zip_error_fini(&inconsistent);
    return result;
  }
  return ZipError{zip_error_strerror(error)};
}

ZipError error_of_archive(zip_t* archive) { return ZipError{zip_strerror(archive)}; }

ZipError error_of_file(zip_file_t* file) { return ZipError{zip_file_strerror(file)}; }

ZipError not_found() { return ZipError{"specified file not found in archive"}; }

// value > a * b, without overflow.
bool exceeds_product(std::uint64_t value, std::uint64_t a, std::uint64_t b) {
  // A product that does not fit in 64 bits is larger than any value, so the answer is no without
  // multiplying. A zero `a` is kept out of the division.
  if (a != 0 && b > UINT64_MAX / a) {
    return false;
  }
  return value > a * b;
}

// The ratio counts only past the floor. With a floor of 1000, a ratio of 100 and 50 packed bytes,
// 5000 inflated bytes pass and 5001 are refused; with a packed size of 0, anything past the floor
// is refused.
bool entry_exceeds(const ZipLimits& limits, std::uint64_t inflated, std::uint64_t packed) {
  if (inflated > limits.max_entry_bytes) {
    return true;
  }
  return limits.max_ratio != 0 && inflated > limits.ratio_floor_bytes &&
         exceeds_product(inflated, packed, limits.max_ratio);
}

}  // namespace

// Lives on the heap behind the reader's pointer, so moving a ZipReader leaves `bytes` where it is
// and libzip's pointer into it stays valid, even for a string short enough to be stored inside the
// object.
struct ZipReader::State {
  ZipLimits limits;
  // Kept alive for a reader opened from memory: libzip reads the buffer in place.
  std::string bytes;
  zip_t* archive = nullptr;
  // Inflated bytes of all reads together. It is never set back, so reading the same entry twice
  // counts it twice.
  std::uint64_t total = 0;

  // This body runs before the members are destroyed, so the archive is gone before the buffer it
  // reads from. Discarding closes it without writing anything back.
  ~State() {
    if (archive != nullptr) {
      zip_discard(archive);
    }
  }
};

std::string too_many_entries_message(std::uint64_t max_entries) {
  return fmt::format("archive has more than {} entries", max_entries);
}

std::string expands_too_far_message(std::uint64_t max_total_bytes) {
  // Whole multiples are told in MiB: 2097152 gives "2 MiB", while 1500 gives "1500 bytes".
  if (max_total_bytes % kMiB == 0) {
    return fmt::format("archive expands to more than {} MiB", max_total_bytes / kMiB);
  }
  return fmt::format("archive expands to more than {} bytes", max_total_bytes);
}

std::string entry_too_large_message(std::string_view name) {
  return fmt::format("entry is too large: {}", name);
}

namespace {

ZipError too_large(const std::string& entry) {
  return ZipError{entry_too_large_message(entry), ZipError::Kind::entry_too_large, entry};
}

ZipError too_far(const ZipLimits& limits) {
  return ZipError{expands_too_far_message(limits.max_total_bytes), ZipError::Kind::expands_too_far};
}

}  // namespace

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete State to
// delete it. A reader that was moved from holds no state, and the other methods use the state
// without testing for it, so it may only be assigned to or destroyed.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

namespace {

ZipResult<void> check_entry_count(zip_t* archive, const ZipLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // Tested before the cast below, which would turn a negative count into a huge one.
  if (count < 0) {
    return std::unexpected(error_of_archive(archive));
  }
  // A count equal to the limit passes; a limit of 0 admits only an empty archive.
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return std::unexpected(ZipError{too_many_entries_message(limits.max_entries), ZipError::Kind::too_many_entries});
  }
  return {};
}

}  // namespace

// Once the archive is stored in the state, an early return needs no cleanup of its own: the State
// destructor discards it.
ZipResult<ZipReader> ZipReader::open_file(const std::filesystem::path& path, ZipLimits limits) {
  auto state = std::make_unique<State>();
  state->limits = limits;
  // Opened by us, so that a path that names a FIFO or a device is refused instead of waited on.
  auto file = files::open_regular_file(path);
  // A missing file gets libzip's own text for that case, apart from the other failures to open.
  if (!file && file.error() == std::errc::no_such_file_or_directory) {
    zip_error_t error;
    zip_error_init_with_code(&error, ZIP_ER_NOENT);
    ZipError result = error_of(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(result));
  }
  // libzip's own words for a file it cannot open.
  if (!file) return std::unexpected(ZipError{"Can't open file: " + file.error().message()});
  int code = 0;
  // On success the archive owns the descriptor; on failure it is still ours to close.
  state->archive = zip_fdopen(file->get(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (state->archive != nullptr) file->release();
  if (state->archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    ZipError result = error_of(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(result));
  }
  if (auto counted = check_entry_count(state->archive, limits); !counted) {
    return std::unexpected(std::move(counted.error()));
  }
  return ZipReader(std::move(state));
}

ZipResult<ZipReader> ZipReader::open_memory(std::string bytes, ZipLimits limits) {
  auto state = std::make_unique<State>();
  state->limits = limits;
  // The bytes must reach their final place before the source is made, since the source keeps a
  // pointer to them. The 0 passed below tells libzip not to free that buffer, which the string
  // owns.
  state->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(state->bytes.data(), state->bytes.size(), 0, &error);
  if (source == nullptr) {
    ZipError result = error_of(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(result));
  }
  state->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (state->archive == nullptr) {
    // A successful open hands the source to the archive; after a failed one it still belongs to
    // this function.
    zip_source_free(source);
    ZipError result = error_of(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(result));
  }
  zip_error_fini(&error);
  if (auto counted = check_entry_count(state->archive, limits); !counted) {
    return std::unexpected(std::move(counted.error()));
  }
  return ZipReader(std::move(state));
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(state_->archive, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

ZipResult<ZipEntryInfo> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(state_->archive, index, 0, &stat) != 0) {
    return std::unexpected(error_of_archive(state_->archive));
  }
  ZipEntryInfo info;
  info.index = index;
  // libzip marks in `valid` which fields it filled in. A missing name becomes empty and a missing
  // size 0, so 0 can also mean unknown.
  info.name = (stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr ? stat.name : "";
  info.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
  info.packed_size = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? stat.comp_size : 0;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(state_->archive, index, 0, &system, &attributes) == 0 &&
      system == kUnixHost) {
    // A Unix host keeps the mode in the upper 16 bits: 0x81A40000 gives 0x81A4, which is octal
    // 100644, a regular file with mode 644.
    info.unix_mode = attributes >> 16;
  }
  return info;
}

ZipResult<std::uint64_t> ZipReader::locate(std::string_view name) const {
  // libzip wants a terminated string, which a string_view does not promise.
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(state_->archive, key.c_str(), 0);
  if (index < 0) {
    return std::unexpected(not_found());
  }
  return static_cast<std::uint64_t>(index);
}

// Stops at the first entry that breaks a limit. The sum is local, so this test uses up nothing of
// the total that `read` counts against.
ZipResult<void> ZipReader::check_declared_sizes() const {
  const ZipLimits& limits = state_->limits;
  std::uint64_t total = 0;
  for (std::uint64_t index = 0; index < entry_count(); ++index) {
    auto info = entry(index);
    if (!info) {
      return std::unexpected(std::move(info.error()));
    }
    if (entry_exceeds(limits, info->size, info->packed_size)) {
      return std::unexpected(too_large(info->name));
    }
    total += info->size;
    // The second comparison catches a sum that wrapped past 64 bits: it is then smaller than the
    // size just added.
    if (total > limits.max_total_bytes || total < info->size) {
      return std::unexpected(too_far(limits));
    }
  }
  return {};
}

// The sink may already have taken pieces when an error comes back, so a caller that stores them
// has to drop or undo what it got, as the two methods built on this one do.
ZipResult<void> ZipReader::read(std::uint64_t index, const ZipSink& sink) {
  auto info = entry(index);
  if (!info) {
    return std::unexpected(std::move(info.error()));
  }
  zip_file_t* file = zip_fopen_index(state_->archive, index, 0);
  if (file == nullptr) {
    return std::unexpected(error_of_archive(state_->archive));
  }
  const ZipLimits& limits = state_->limits;
  std::array<char, kChunk> buffer{};
  std::uint64_t inflated = 0;
  ZipResult<void> result;
  while (true) {
    const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) {
      result = std::unexpected(error_of_file(file));
      break;
    }
    if (got == 0) {
      break;
    }
    const auto count = static_cast<std::uint64_t>(got);
    inflated += count;
    // Counted before the tests, so the bytes of an entry that is then refused stay in the reader's
    // total.
    state_->total += count;
    // Both limits are tested before the piece is handed on, so the sink never gets bytes past a
    // limit; at most one buffer of 64 KiB is inflated in excess. The packed size is the one the
    // archive declares, the inflated size the one counted here.
    if (entry_exceeds(limits, inflated, info->packed_size)) {
      result = std::unexpected(too_large(info->name));
      break;
    }
    if (state_->total > limits.max_total_bytes) {
      result = std::unexpected(too_far(limits));
      break;
    }
    if (auto taken = sink(std::span<const char>(buffer.data(), static_cast<std::size_t>(count))); !taken) {
      result = std::unexpected(std::move(taken.error()));
      break;
    }
  }
  // Every way out of the loop is a break, so the entry is closed here once, after any error text
  // has been copied out of it.
  zip_fclose(file);
  return result;
}

ZipResult<std::string> ZipReader::read_to_string(std::uint64_t index) {
  std::string content;
  auto done = read(index, [&content](std::span<const char> piece) -> ZipResult<void> {
    content.append(piece.data(), piece.size());
    return {};
  });
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  return content;
}

namespace {

ZipError io_error(int code) { return ZipError{std::error_code(code, std::generic_category()).message()}; }

}  // namespace

// The file is created or emptied before the entry is looked up, so even a bad index passes through
// the removal at the end. When the open itself fails, nothing is removed and whatever stands at
// the target stays.
ZipResult<void> ZipReader::extract_to_file(std::uint64_t index, const std::filesystem::path& target) {
  // O_NOFOLLOW: a link planted at the target is refused instead of written through.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    return std::unexpected(io_error(errno));
  }
  auto written = read(index, [fd](std::span<const char> piece) -> ZipResult<void> {
    std::size_t offset = 0;
    while (offset < piece.size()) {
      // A write may take less than it was given: if 40000 of 65536 bytes go out, the next round
      // offers the remaining 25536. An interrupted call is simply repeated.
      const ssize_t n = ::write(fd, piece.data() + offset, piece.size() - offset);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return std::unexpected(io_error(errno));
      }
      offset += static_cast<std::size_t>(n);
    }
    return {};
  });
  // The descriptor is closed whether or not the reading succeeded. A failed close can be the first
  // news of lost data, so it turns success into failure, but it does not replace an earlier error.
  if (::close(fd) != 0 && written) {
    written = std::unexpected(io_error(errno));
  }
  if (!written) {
    // A failure to remove the file is dropped, so the caller sees the error that spoiled the
    // extraction.
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
  }
  return written;
}

std::uint64_t ZipReader::total_inflated() const { return state_->total; }

std::vector<std::string_view> split_entry_name(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop goes one step past the last character so that the final piece is cut too: "a/b" gives
  // "a" and "b", and an empty name gives one empty piece. The pieces are views into the caller's
  // text and must not outlive it.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool is_plain_component(std::string_view component) {
  if (component.empty() || component == "." || component == "..") {
    return false;
  }
  if (component.find('\0') != std::string_view::npos || component.find('/') != std::string_view::npos ||
      component.find('\\') != std::string_view::npos) {
    return false;
  }
  const auto first = static_cast<unsigned char>(component[0]);
  const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  // "C:" and "c:x" are refused as drives; "C" and "1:" pass.
  return !(letter && component.size() >= 2 && component[1] == ':');
}

bool is_plain_entry_name(std::string_view name) {
  // Only one separator is taken off: "a/" passes as "a", "a//" still holds an empty piece and is
  // refused, and "/" becomes empty and is refused below.
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
    name.remove_suffix(1);
  }
  if (name.empty()) {
    return false;
  }
  for (std::string_view part : split_entry_name(name)) {
    if (!is_plain_component(part)) {
      return false;
    }
  }
  return true;
}

}  // namespace korvel::support::zip
