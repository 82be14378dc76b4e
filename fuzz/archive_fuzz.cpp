#include <stdlib.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "application/transfer/profile_archive.hpp"
#include "check.hpp"
#include "packages/install/archive.hpp"
#include "support/zip/zip_reader.hpp"

using namespace korvel;
namespace fs = std::filesystem;
namespace kzip = support::zip;

namespace {

// Small enough that a hostile archive costs little per run, large enough for every seed.
constexpr kzip::ZipLimits reader_limits{.max_entries = 64,
                                       .max_total_bytes = 1024 * 1024,
                                       .max_entry_bytes = 256 * 1024,
                                       .ratio_floor_bytes = 16 * 1024,
                                       .max_ratio = 100};
const packages::install::ArchiveLimits package_limits{.max_entries = 64,
                                                      .max_total_bytes = 1024 * 1024,
                                                      .max_entry_bytes = 256 * 1024,
                                                      .ratio_floor_bytes = 16 * 1024,
                                                      .max_ratio = 100};

// One folder for the whole run, on tmpfs where there is one; every run unpacks below it and removes
// what it wrote.
const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/korvel-fuzz-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) korvel::fuzz::fail("no scratch folder", pattern);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return fs::path(pattern);
  }();
  return folder;
}

bool lies_inside(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// Everything the reader offers, on every entry: names, sizes, content within the limits, and the
// two documents of a profile archive read as the import reads them.
void read_entries(std::string bytes, std::string_view input) {
  auto opened = kzip::ZipReader::open_memory(std::move(bytes), reader_limits);
  if (!opened) {
    if (opened.error().message.empty()) korvel::fuzz::fail("an archive refused without a text", input);
    return;
  }
  kzip::ZipReader& reader = *opened;
  (void)reader.check_declared_sizes();
  for (std::uint64_t index = 0; index < reader.entry_count(); ++index) {
    auto entry = reader.entry(index);
    if (!entry) continue;
    (void)kzip::split_entry_name(entry->name);
    (void)kzip::is_plain_entry_name(entry->name);
    (void)packages::install::split_windows_name(entry->name);
    auto found = reader.locate(entry->name);
    if (found && *found != index) korvel::fuzz::fail("a name locates another entry", entry->name);
    auto content = reader.read_to_string(index);
    if (content && reader.total_inflated() > reader_limits.max_total_bytes) {
      korvel::fuzz::fail("an archive inflated past its limit", input);
    }
    if (!content) continue;
    if (entry->name == application::transfer::manifest_entry) {
      (void)application::transfer::read_manifest(*content);
    } else if (entry->name == application::transfer::profile_entry) {
      (void)application::transfer::read_profile(*content);
    }
  }
}

// The package unpacking writes files; all it writes must stay inside its folder (which lies a few
// levels down, so that a step out is seen in the scratch folder), with no link among them, and a
// refused archive must leave nothing behind.
void unpack_package(std::string bytes, std::string_view input) {
  const fs::path folder = scratch() / "one" / "two" / "package";
  const domain::DownloadedPackage package{.package_id = "com.example.fuzz", .version = "1.0.0"};
  auto unpacked = packages::install::extract_package_archive_into(package, std::move(bytes), folder, package_limits);
  std::error_code error;
  if (!unpacked && fs::exists(folder, error)) korvel::fuzz::fail("a refused archive left its folder behind", input);
  for (auto it = fs::recursive_directory_iterator(scratch(), error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_symlink(error)) korvel::fuzz::fail("an archive unpacked a link", it->path().string());
    const fs::path& path = it->path();
    if (!lies_inside(folder, path) && !lies_inside(path, folder)) {
      korvel::fuzz::fail("an archive unpacked outside its folder", path.string());
    }
  }
  fs::remove_all(folder, error);
}

// Most mutations of a whole archive break its checksums or directory before any name is looked at;
// this packs entries described by the input into a well-formed archive instead, so that names, kinds
// and contents reach the checks behind the directory. The input is name, NUL, flags byte, content,
// NUL, and so on; the flags choose the compression (stored unless asked, since deflating costs far more
// than the reading it feeds) and whether the entry is marked as a link or folder.
std::string packed(std::string_view input) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at <= input.size();) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    pieces.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_error_fini(&error);
  if (memory == nullptr) return {};
  zip_source_keep(memory);
  zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, nullptr);
  if (archive == nullptr) {
    zip_source_free(memory);
    return {};
  }
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    const std::string name(pieces[i]);
    std::string_view content = pieces[i + 1];
    const unsigned flags = content.empty() ? 0 : static_cast<unsigned char>(content.front());
    if (!content.empty()) content.remove_prefix(1);
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (source == nullptr) continue;
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    (void)zip_set_file_compression(archive, at, (flags & 1) != 0 ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    const zip_uint32_t mode = (flags & 2) != 0 ? 0120777 : (flags & 4) != 0 ? 040755 : 0100644;
    (void)zip_file_set_external_attributes(archive, at, 0, (flags & 8) != 0 ? ZIP_OPSYS_DOS : ZIP_OPSYS_UNIX,
                                           mode << 16);
  }
  std::string bytes;
  if (zip_close(archive) != 0) {
    zip_discard(archive);
  } else if (zip_source_open(memory) == 0) {
    char buffer[4096];
    zip_int64_t got = 0;
    while ((got = zip_source_read(memory, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    zip_source_close(memory);
  }
  zip_source_free(memory);
  return bytes;
}

}  // namespace

// The first byte chooses: the rest read as an archive as it is, or as entries to pack into one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string bytes = (data[0] & 1) != 0 ? packed(input) : std::string(input);
  read_entries(bytes, input);
  unpack_package(bytes, input);
  return 0;
}
