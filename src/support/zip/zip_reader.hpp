#pragma once
// Reading zip archives from outside (downloaded packages, imported profiles) with bounded cost.
//
// The archive is opened strictly: the central directory must agree with the local headers and a name
// may occur only once ("Zip archive inconsistent" otherwise). What an archive may cost is given as
// limits; they are counted on the bytes actually inflated while an entry is streamed out, so an entry
// whose header understates its size is stopped as soon as it passes a limit. Declared sizes can be
// tested up front as well, which refuses most oversized archives before anything is written.
//
// No entry name is used as a path by this reader; callers split names with split_entry_name and accept
// only plain components before joining them under a root of their own.
//
// A ZipReader is used by one thread at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::support::zip {

// Every failure of the reader: the text is what the caller shows, after its own prefix. A limit that
// refused the archive is told by its kind, so that a caller may say it in words of its own.
struct ZipError {
  enum class Kind : std::uint8_t { failure, too_many_entries, entry_too_large, expands_too_far };
  std::string message;
  Kind kind = Kind::failure;
  // The name of the entry that was too large.
  std::string entry{};
};

template <class T>
using ZipResult = std::expected<T, ZipError>;

struct ZipLimits {
  // More entries than this refuse the archive when it is opened.
  std::uint64_t max_entries = 0;
  // The inflated bytes of every entry read through one reader, together.
  std::uint64_t max_total_bytes = 0;
  // The inflated bytes of one entry.
  std::uint64_t max_entry_bytes = 0;
  // Past this many inflated bytes an entry may expand at most max_ratio times its packed size; no
  // such limit when max_ratio is 0. Only for archives the program never writes itself: media it
  // keeps (silence, a plain picture) deflate by far more than any ratio a bomb could be told by.
  std::uint64_t ratio_floor_bytes = 0;
  std::uint64_t max_ratio = 0;
};

struct ZipEntryInfo {
  std::uint64_t index = 0;
  std::string name;               // as stored (libzip's decoding)
  std::uint64_t size = 0;         // declared inflated size
  std::uint64_t packed_size = 0;  // compressed size
  // The Unix mode when the entry was written by a Unix host, else nothing.
  std::optional<std::uint32_t> unix_mode;
};

// Receives an entry's inflated content piece by piece; an error stops the reading and is returned.
using ZipSink = std::function<ZipResult<void>(std::span<const char>)>;

class ZipReader {
 public:
  static ZipResult<ZipReader> open_file(const std::filesystem::path& path, ZipLimits limits);
  static ZipResult<ZipReader> open_memory(std::string bytes, ZipLimits limits);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;
  ZipResult<ZipEntryInfo> entry(std::uint64_t index) const;
  // The index of the entry of exactly this name; "specified file not found in archive" if none.
  ZipResult<std::uint64_t> locate(std::string_view name) const;

  // Tests every entry's declared sizes against the limits, without inflating anything.
  ZipResult<void> check_declared_sizes() const;

  // Streams one entry's content into the sink, counting it against the limits.
  ZipResult<void> read(std::uint64_t index, const ZipSink& sink);
  ZipResult<std::string> read_to_string(std::uint64_t index);
  // Writes one entry's content into a new file (an existing one is replaced); on failure the file is
  // removed again.
  ZipResult<void> extract_to_file(std::uint64_t index, const std::filesystem::path& target);

  // Inflated bytes counted so far through this reader.
  std::uint64_t total_inflated() const;

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The message texts of the limits, shared by both kinds of check.
std::string too_many_entries_message(std::uint64_t max_entries);
std::string expands_too_far_message(std::uint64_t max_total_bytes);
std::string entry_too_large_message(std::string_view name);

// An entry name cut at every "/" and "\" (both separate, whatever system wrote the archive). Empty
// pieces are kept, so "a//b", "/a" and "a/" show up as containing "".
std::vector<std::string_view> split_entry_name(std::string_view name);

// True for a component that names one thing inside a folder: not empty, not "." or "..", no NUL, no
// separator, and no drive (a letter followed by ":").
bool is_plain_component(std::string_view component);

// True when every component of the name is plain (so the name is relative, has no empty piece and no
// step outside); a single trailing separator, marking a folder entry, is allowed.
bool is_plain_entry_name(std::string_view name);

}  // namespace korvel::support::zip
