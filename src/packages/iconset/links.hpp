#pragma once
// The iconset development links: a developer's source folder served as an iconset under a package
// id. Every listing checks every linked folder again in full, reading every icon, so an icon edited
// in place shows at the next listing. Only the links found sound by the latest listing are served.
// Every call may read the disk: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <map>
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

  // The source folder of the active link with that id.
  std::optional<std::filesystem::path> find(std::string_view package_id) const;
  // One view per link in package id order, each folder checked in full; renews the active links
  // and logs the broken ones.
  std::vector<domain::DevelopmentLinkView> list() const;
  // The view of one record, checked in full now: active, or broken with the folder check's message.
  domain::DevelopmentLinkView view(const domain::IconsetLinkRecord& record) const;
  // Checks, stores (replacing a link of the same id) and lists; the new link's view.
  domain::Result<domain::DevelopmentLinkView> create(domain::IconsetLinkRecord record);
  // The removed record; DevelopmentLinkNotFound when the id is not linked.
  domain::Result<domain::IconsetLinkRecord> unlink(std::string_view package_id);

 private:
  domain::Result<void> save(const std::map<std::string, domain::IconsetLinkRecord, std::less<>>& records);

  std::shared_ptr<domain::IconsetLinkStore> store_;
  mutable std::shared_mutex records_lock_;
  std::map<std::string, domain::IconsetLinkRecord, std::less<>> records_;
  // Counts the changes of records_, under its lock.
  std::uint64_t records_version_ = 0;
  mutable std::shared_mutex active_lock_;
  mutable std::map<std::string, std::filesystem::path, std::less<>> active_;
  // The records_version_ that active_ was listed from.
  mutable std::uint64_t active_version_ = 0;
};

}  // namespace korvel::packages::iconset
