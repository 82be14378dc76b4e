#pragma once
// Lists the known iconsets, reads the SVG markup of one iconset's icons, resolves icon files for the
// icon routes and removes iconset development links. Reading is file work: it runs on the blocking
// pool and spreads the files over at most 16 reader threads of its own.

#include <cstddef>
#include <memory>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/catalog.hpp"
#include "domain/ports/icon_resolver.hpp"
#include "domain/ports/iconset_catalog.hpp"
#include "domain/result.hpp"

namespace korvel::application::services {

// One icon of a listed iconset: its file name.
struct IconEntryDto {
  std::string name{};

  friend bool operator==(const IconEntryDto&, const IconEntryDto&) = default;
};

struct IconsetDto {
  std::string name{};
  std::string title{};
  std::optional<std::string> version{};
  domain::IconColorMode color = domain::IconColorMode::Original;
  domain::PackageOrigin origin = domain::PackageOrigin::Manual;
  std::vector<IconEntryDto> icons{};

  friend bool operator==(const IconsetDto&, const IconsetDto&) = default;
};

struct IconSvgDto {
  // The icon's file name.
  std::string name{};
  // The whole file as text.
  std::string markup{};

  friend bool operator==(const IconSvgDto&, const IconSvgDto&) = default;
};

class IconsetService final : public domain::IconResolver {
 public:
  static constexpr std::size_t max_reader_threads = 16;

  // `blocking` is the executor of the runtime's blocking pool.
  IconsetService(std::shared_ptr<domain::IconsetCatalog> catalog, boost::asio::any_io_executor blocking);

  // In the catalog's order; the catalog checks linked folders, so it is read on the blocking pool.
  boost::asio::awaitable<domain::Result<std::vector<IconsetDto>>> list_iconsets() const;
  // The iconset's SVG icons in the catalog's order; IconsetNotFound when the catalog does not know it.
  boost::asio::awaitable<domain::Result<std::vector<IconSvgDto>>> get_iconset_svgs(std::string iconset) const;
  // The catalog's answers, unchanged.
  domain::Result<std::optional<std::filesystem::path>> icon_path(std::string_view iconset,
                                                                 std::string_view file_name) override;
  domain::Result<domain::DevelopmentLinkView> unlink(std::string_view package_id);

  // The blocking work behind list_iconsets.
  static domain::Result<std::vector<IconsetDto>> list_iconsets_blocking(const domain::IconsetCatalog& catalog);
  // The blocking work behind get_iconset_svgs.
  static domain::Result<std::vector<IconSvgDto>> read_iconset_svgs(
      std::string iconset, std::shared_ptr<const domain::IconsetCatalog> catalog);
  // How many names each reader thread takes for `count` icons: the names spread evenly over at most
  // 16 threads.
  static std::size_t chunk_size(std::size_t count);
  // One thread per chunk of `chunk` consecutive names; the results joined in name order. The first
  // chunk (in order) that failed gives the error, once every thread has ended.
  // The SVG texts of one chunk of names, in order; a name without a file is skipped, an unreadable or
  // non-UTF-8 file is skipped with a warning, a catalog error ends the chunk.
  static domain::Result<std::vector<IconSvgDto>> load_svg_chunk(const domain::IconsetCatalog& catalog,
                                                                const std::string& iconset,
                                                                std::span<const std::string> names);
  static domain::Result<std::vector<IconSvgDto>> load_svgs_parallel(
      const std::vector<std::string>& names, std::size_t chunk, const domain::IconsetCatalog& catalog,
      const std::string& iconset);

 private:
  std::shared_ptr<domain::IconsetCatalog> catalog_;
  boost::asio::any_io_executor blocking_;
};

// Whether the file name's extension (after its last full stop, not a leading one) is "svg" in any
// ASCII case.
bool is_svg_file_name(std::string_view file_name);

}  // namespace korvel::application::services
