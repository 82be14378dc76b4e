#pragma once
// How large the user's files may be that the program keeps in its files folder, and how large a
// profile archive may grow. The picker, the export and the import share these limits: whatever is
// picked can be exported, and whatever is exported can be imported again.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::domain {

inline constexpr std::uint64_t kept_file_mebibyte = std::uint64_t{1} << 20;

// One picked sound or picture; one entry of a profile archive.
inline constexpr std::uint64_t max_kept_file_bytes = 64 * kept_file_mebibyte;
// All entries of one profile archive together, inflated.
inline constexpr std::uint64_t max_archive_bytes = 512 * kept_file_mebibyte;
// The entries of one profile archive, its two documents among them.
inline constexpr std::uint64_t max_archive_entries = 10000;

// A size as the window shows it: "820 KB", "9.5 MB", "67 MB", "1.2 GB" (units of 1000 bytes).
std::string size_text(std::uint64_t bytes);

// "“<name>” is <size>, larger than the <limit> that Korvel keeps of one file": a picked file, or one
// that an archive would carry, over the limit.
std::string file_too_large_text(std::string_view name, std::uint64_t size,
                                std::uint64_t limit = max_kept_file_bytes);

}  // namespace korvel::domain
