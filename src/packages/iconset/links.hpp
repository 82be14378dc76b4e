#pragma once
// The iconset development links: a developer's source folder served as an iconset under a package
// id. Every listing checks each linked folder again in full; only the links found sound by the last
// listing are served.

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
  // One view per link in package id order, each folder checked anew; renews the active links and
  // logs the broken ones.
  std::vector<domain::DevelopmentLinkView> list() const;
  // The view of one record: active, or broken with the folder check's message.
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
  mutable std::shared_mutex active_lock_;
  mutable std::map<std::string, std::filesystem::path, std::less<>> active_;
};

}  // namespace korvel::packages::iconset
