// Unpacking a 2,000-entry, 50 MiB package archive with extract_package_archive (every name, kind
// and limit checked, the manifest read) against a plain libzip loop that writes the same entries.
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "packages/install/archive.hpp"
#include "ratio.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int entry_count = 2000;
// Integer division gives 26,214 bytes per entry. The 1,999 generated files therefore hold
// 52,401,786 bytes, just under 50 MiB, and the small manifest comes on top.
constexpr std::size_t entry_bytes = 50 * 1024 * 1024 / entry_count;

// Words of a small alphabet: it packs to about half, like source files do.
std::string content(std::mt19937& random) {
  std::string text;
  text.reserve(entry_bytes);
  std::uniform_int_distribution<int> letter('a', 'p');
  while (text.size() < entry_bytes) {
    text.push_back(static_cast<char>(letter(random)));
    if (text.size() % 8 == 0) text.push_back(' ');
  }
  // A length divisible by 8 would get a space after its last letter and end one byte too long,
  // which this cuts off. 26,214 leaves a remainder of 6, so here the loop already stops at the
  // exact length.
  text.resize(entry_bytes);
  return text;
}

// Built on the first call and kept for the whole run, so both benchmarks unpack identical bytes.
// The fixed seed repeats the same contents in later runs.
const std::string& archive() {
  static const std::string bytes = [] {
    std::mt19937 random(7);
    std::vector<std::string> contents;
    contents.push_back(R"({"name":"pkg","version":"1.0.0"})");
    for (int i = 0; i < entry_count - 1; ++i) contents.push_back(content(random));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The opened archive takes over one reference to the buffer and zip_close drops it. This
    // second reference keeps the buffer alive so the finished bytes can be read back below.
    zip_source_keep(buffer);
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    for (int i = 0; i < entry_count; ++i) {
      // Entry 41, for example, becomes pkg/dir1/file41, so the files spread over 20 folders.
      const std::string name = i == 0 ? "pkg/manifest.json" : "pkg/dir" + std::to_string(i % 20) + "/file" + std::to_string(i);
      // The final 0 leaves ownership with `contents`. libzip reads these strings only in
      // zip_close, so they must stay alive and unchanged until then.
      zip_source_t* source = zip_source_buffer(zip, contents[static_cast<std::size_t>(i)].data(),
                                               contents[static_cast<std::size_t>(i)].size(), 0);
      zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("writing the archive failed");
    std::string out;
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    out.resize(static_cast<std::size_t>(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
  }();
  return bytes;
}

struct Scratch {
  fs::path root = fs::temp_directory_path() / ("korvel-bench-archive-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(root); }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // Empties the folder but keeps the root, so each iteration writes new files instead of
  // overwriting old ones.
  void clear() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path(), ignored);
  }
};

void BM_ExtractPackageArchive(benchmark::State& state) {
  Scratch scratch;
  const korvel::domain::DownloadedPackage package{.package_id = "pkg", .version = "1.0.0", .checksum = "",
                                                  .package_type = korvel::domain::PackageType::Plugin};
  for (auto _ : state) {
    state.PauseTiming();
    scratch.clear();
    // The extraction is handed its bytes by move, so each iteration needs its own copy, made while
    // the clock is stopped.
    std::string bytes = archive();
    state.ResumeTiming();
    auto folder = korvel::packages::install::extract_package_archive(package, std::move(bytes), scratch.root);
    if (!folder) state.SkipWithError(folder.error().to_string().c_str());
  }
}

void BM_PlainLibzipLoop(benchmark::State& state) {
  Scratch scratch;
  // Fetched before the loop, so building the archive is never timed.
  const std::string& bytes = archive();
  for (auto _ : state) {
    state.PauseTiming();
    scratch.clear();
    state.ResumeTiming();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    const fs::path out = scratch.root / "out";
    std::vector<char> buffer(64 * 1024);
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t stat;
      zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
      const fs::path target = out / stat.name;
      // The archive has no folder entries, so parents are created from each file's name.
      fs::create_directories(target.parent_path());
      zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
      std::FILE* written = std::fopen(target.c_str(), "wb");
      // Zero means the end of the entry and a negative count an error; either ends the loop. A
      // 26,214-byte entry fits the 64 KiB buffer.
      for (zip_int64_t n; (n = zip_fread(file, buffer.data(), buffer.size())) > 0;) {
        std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), written);
      }
      std::fclose(written);
      zip_fclose(file);
    }
    // Closes the archive without writing anything and releases its source; `bytes` stays owned by
    // archive().
    zip_discard(zip);
  }
}

}  // namespace

BENCHMARK(BM_ExtractPackageArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLibzipLoop)->Unit(benchmark::kMillisecond);

// These names must equal the registered ones. They carry no /real_time suffix because neither
// benchmark calls UseRealTime.
KORVEL_BENCH_RATIO("extract_package_archive", "BM_ExtractPackageArchive", "BM_PlainLibzipLoop",
                   korvel::bench::at_most(1.3));
KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=5");
