/*
 * Turns catalog entries into plain data for callers and loads icon markup from disk with a
 * short-lived group of threads. The two awaitable methods pack their work into a job for the
 * blocking pool; the static functions do that work and touch no member, only what they are handed.
 * For markup, the path runs from the catalog's icon list through the SVG name filter to a chunk
 * size, then to one reader thread per chunk, and the results are joined in the original order.
 * Catalog errors end a request, while a single bad file only leaves a gap in the answer.
 */
#include "application/services/iconset_service.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include "domain/blocking.hpp"
#include "support/files.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::DomainError;
using domain::Result;

namespace {

constexpr const char* iconset_service_log = "application::services::iconset_service";

// The whole file, when it can be read and is UTF-8 text.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  // The size limit is handed to the read itself. A failed read and bad UTF-8 both come back as
  // plain text, which load_svg_chunk puts in its warning.
  auto read = support::files::read_whole_file(path, support::files::max_icon_bytes);
  if (!read) return std::unexpected(read.error().message());
  std::string text = std::move(*read);
  if (!support::text::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

// Runs on several reader threads at once with the same catalog, so it keeps its state in locals
// and calls the catalog through a const reference.
Result<std::vector<IconSvgDto>> IconsetService::load_svg_chunk(const domain::IconsetCatalog& catalog,
                                                               const std::string& iconset,
                                                               std::span<const std::string> names) {
  std::vector<IconSvgDto> out;
  for (const auto& name : names) {
    auto path = catalog.icon_path(iconset, name);
    // Two layers are checked apart: a failed lookup stops the chunk, but a lookup that succeeded
    // with no path just moves on to the next name.
    if (!path) return std::unexpected(std::move(path.error()));
    if (!*path) continue;
    auto markup = read_text(**path);
    if (!markup) {
      KLOG(warn, iconset_service_log, fmt::format("{}: {}", (*path)->string(), markup.error()));
      continue;
    }
    out.push_back({name, std::move(*markup)});
  }
  return out;
}

bool is_svg_file_name(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // A name such as ".svg" has its only full stop at position 0 and counts as having no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto extension = file_name.substr(dot + 1);
  // The length is tested first because the comparison walks as many characters of "svg" as the
  // extension has. "a.SVG" passes, "a.svg.bak" fails on "bak" and "a.svgz" fails on its length.
  return extension.size() == 3 && std::equal(extension.begin(), extension.end(), "svg", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

IconsetService::IconsetService(std::shared_ptr<domain::IconsetCatalog> catalog,
                               boost::asio::any_io_executor blocking)
    : catalog_(std::move(catalog)), blocking_(std::move(blocking)) {}

awaitable<Result<std::vector<IconsetDto>>> IconsetService::list_iconsets() const {
  // The job holds its own share of the catalog instead of a pointer to this service, so the
  // catalog stays alive for as long as the job does.
  std::function<Result<std::vector<IconsetDto>>()> work = [catalog = catalog_] {
    return list_iconsets_blocking(*catalog);
  };
  co_return co_await domain::run_blocking_result(blocking_, std::move(work));
}

Result<std::vector<IconsetDto>> IconsetService::list_iconsets_blocking(const domain::IconsetCatalog& catalog) {
  auto listed = catalog.iconsets();
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<IconsetDto> out;
  out.reserve(listed->size());
  // The listing is owned here, so its strings are moved out, not copied.
  for (auto& iconset : *listed) {
    std::vector<IconEntryDto> icons;
    icons.reserve(iconset.icons.size());
    for (std::string& icon : iconset.icons) icons.push_back(IconEntryDto{std::move(icon)});
    out.push_back({.name = std::move(iconset.name),
                   .title = std::move(iconset.title),
                   .version = std::move(iconset.version),
                   .color = iconset.color,
                   .origin = iconset.origin,
                   .icons = std::move(icons)});
  }
  return out;
}

Result<std::optional<std::filesystem::path>> IconsetService::icon_path(std::string_view iconset,
                                                                      std::string_view file_name) {
  return catalog_->icon_path(iconset, file_name);
}

Result<domain::DevelopmentLinkView> IconsetService::unlink(std::string_view package_id) {
  return catalog_->unlink(package_id);
}

awaitable<Result<std::vector<IconSvgDto>>> IconsetService::get_iconset_svgs(std::string iconset) const {
  // The lambda is mutable because it moves its captures on, so it is good for one run.
  auto read = [iconset = std::move(iconset), catalog = catalog_]() mutable {
    return read_iconset_svgs(std::move(iconset), std::move(catalog));
  };
  co_return co_await domain::run_blocking_result(blocking_, std::move(read));
}

Result<std::vector<IconSvgDto>> IconsetService::read_iconset_svgs(
    std::string iconset, std::shared_ptr<const domain::IconsetCatalog> catalog) {
  auto icons = catalog->icons(iconset);
  if (!icons) return std::unexpected(std::move(icons.error()));
  // The name is moved only on this path, which returns; the load below still needs it.
  if (!*icons) return std::unexpected(DomainError::iconset_not_found(std::move(iconset)));
  std::vector<std::string> names;
  // Filtering comes before the split, so the chunks are sized by the SVG names alone.
  std::ranges::copy_if((*icons)->icons, std::back_inserter(names), is_svg_file_name);
  return load_svgs_parallel(names, chunk_size(names.size()), *catalog, iconset);
}

// Rounds up, so the number of chunks never exceeds the thread limit. For 40 names there are 16
// workers and (40 + 15) / 16 gives 3 names each, which makes 14 chunks; for 5 names each gets one.
// Zero names give 1, which keeps the later division valid.
std::size_t IconsetService::chunk_size(std::size_t count) {
  const std::size_t workers = count == 0 ? 1 : std::min(count, max_reader_threads);
  return std::max<std::size_t>(1, (count + workers - 1) / workers);
}

Result<std::vector<IconSvgDto>> IconsetService::load_svgs_parallel(const std::vector<std::string>& names,
                                                                   std::size_t chunk,
                                                                   const domain::IconsetCatalog& catalog,
                                                                   const std::string& iconset) {
  // A caller may pass any size, and zero would divide by zero on the next line.
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t chunks = (names.size() + chunk - 1) / chunk;
  // Sized in full before any thread starts: each reader keeps a reference to its own slot, which a
  // growing vector would invalidate. Since no two readers share a slot, no lock is needed.
  std::vector<Result<std::vector<IconSvgDto>>> results(chunks, std::vector<IconSvgDto>{});
  {
    // The destructor of each jthread joins it, so leaving this block is what waits for the
    // readers. The slots may be read only after that.
    std::vector<std::jthread> readers;
    readers.reserve(chunks);
    const std::span<const std::string> all(names);
    for (std::size_t i = 0; i < chunks; ++i) {
      // The last chunk may be short: with 40 names in chunks of 3, chunk 13 starts at 39 and takes
      // one name.
      const auto part = all.subspan(i * chunk, std::min(chunk, names.size() - i * chunk));
      readers.emplace_back([part, &catalog, &iconset, &slot = results[i]] {
        try {
          slot = load_svg_chunk(catalog, iconset, part);
        } catch (const std::exception& error) {
          // An exception that left the thread function would terminate the process, so it becomes
          // this chunk's error.
          slot = std::unexpected(DomainError::infrastructure(error));
        }
      });
    }
  }  // every reader has ended here
  std::vector<IconSvgDto> out;
  for (auto& result : results) {
    if (!result) return std::unexpected(std::move(result.error()));
    std::ranges::move(*result, std::back_inserter(out));
  }
  return out;
}

}  // namespace korvel::application::services
