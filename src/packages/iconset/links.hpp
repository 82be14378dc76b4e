#pragma once
// The iconset development links: a developer's source folder served as an iconset under a package
// id. A listing checks a linked folder again in full when the folder, its manifest or its icons/
// folder changed since the last check (a few stats tell), or when that check is older than
// `recheck_after`; otherwise it reuses the last check. Only one caller re-checks a link at a time:
// another one that lists meanwhile takes the last check. Only the links found sound by the last
// listing are served. Every call may read the disk: call from the blocking pool.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "domain/development_link.hpp"
#include "domain/ports/iconset_link_store.hpp"
#include "domain/result.hpp"

namespace korvel::packages::iconset {

class IconsetLinks {
 public:
  // Loads the stored links (ids that are no valid package id are dropped with a warning) and lists
  // them once, which logs every broken link.
  explicit IconsetLinks(std::shared_ptr<domain::IconsetLinkStore> store);

  // Even an unchanged folder is checked again in full after this long, for an icon edited in place.
  static constexpr std::chrono::seconds recheck_after{10};

  // The source folder of the active link with that id.
  std::optional<std::filesystem::path> find(std::string_view package_id) const;
  // One view per link in package id order, each folder checked as the header says; renews the
  // active links and logs the broken ones.
  std::vector<domain::DevelopmentLinkView> list() const;
  // The view of one record, checked in full now: active, or broken with the folder check's message.
  domain::DevelopmentLinkView view(const domain::IconsetLinkRecord& record) const;
  // Checks, stores (replacing a link of the same id) and lists; the new link's view.
  domain::Result<domain::DevelopmentLinkView> create(domain::IconsetLinkRecord record);
  // The removed record; DevelopmentLinkNotFound when the id is not linked.
  domain::Result<domain::IconsetLinkRecord> unlink(std::string_view package_id);

 private:
  domain::Result<void> save(const std::map<std::string, domain::IconsetLinkRecord, std::less<>>& records);

  // What tells, without reading the icons, that a linked folder may have changed.
  struct Fingerprint {
    std::filesystem::file_time_type folder{}, manifest{}, icons{};
    std::uintmax_t manifest_size = 0;
    bool operator==(const Fingerprint&) const = default;
    // File times are coarse: a change within the same tick as the last one, or as the check, may
    // leave them as they were. A fingerprint this young proves nothing.
    bool recent() const;
  };
  static Fingerprint fingerprint_of(const std::filesystem::path& folder);
  struct Check {
    std::string source_path;
    Fingerprint print;
    std::chrono::steady_clock::time_point at;
    domain::DevelopmentLinkView view;
    bool running = false;  // a caller is checking this link again
  };
  // The link's view from its last check when that still holds, or from a check made now.
  domain::DevelopmentLinkView checked_view(const domain::IconsetLinkRecord& record) const;
  void remember(const domain::IconsetLinkRecord& record, Fingerprint print, domain::DevelopmentLinkView view) const;

  std::shared_ptr<domain::IconsetLinkStore> store_;
  mutable std::shared_mutex records_lock_;
  std::map<std::string, domain::IconsetLinkRecord, std::less<>> records_;
  mutable std::shared_mutex active_lock_;
  mutable std::map<std::string, std::filesystem::path, std::less<>> active_;
  // Held only to look up or store a check, never across one.
  mutable std::mutex checks_lock_;
  mutable std::map<std::string, Check, std::less<>> checks_;
};

}  // namespace korvel::packages::iconset
