/*
 * Keeps linked iconset folders in a map that follows a store, and a second map of those whose
 * folder passed its check. A change is made on a copy, saved, and only then swapped in; a listing
 * then checks the folders again and replaces the active map, which lookups read under a lock of
 * their own. A version number ties the two maps together, so that listings finishing out of order
 * do not put old results back. The two locks are never held at the same time.
 */
#include "packages/iconset/links.hpp"

#include <mutex>
#include <utility>

#include "packages/iconset/validation.hpp"
#include "packages/mount.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::packages::iconset {

namespace fs = std::filesystem;
using domain::DevelopmentLinkState;
using domain::DevelopmentLinkView;
using domain::DomainError;
using domain::IconsetLinkRecord;

namespace {
constexpr std::string_view links_log = "packages::iconset::links";
}  // namespace

IconsetLinks::IconsetLinks(std::shared_ptr<domain::IconsetLinkStore> store) : store_(std::move(store)) {
  for (auto& record : store_->load()) {
    if (!domain::is_valid_package_id(record.package_id)) {
      KLOG(warn, links_log, "Stored Development Link with an invalid package id dropped",
           {{"iconset", record.package_id}});
      continue;
    }
    // The id is copied first because the record that holds it is moved in the next call. Of two
    // stored records with the same id, the later one wins.
    std::string id = record.package_id;
    records_.insert_or_assign(std::move(id), std::move(record));
  }
  (void)list();
}

std::optional<fs::path> IconsetLinks::find(std::string_view package_id) const {
  std::shared_lock hold(active_lock_);
  // Answers from the last listing put in place, without looking at the folder: one damaged since
  // then is still returned until the next listing.
  const auto found = active_.find(package_id);
  if (found == active_.end()) return std::nullopt;
  return found->second;
}

DevelopmentLinkView IconsetLinks::view(const IconsetLinkRecord& record) const {
  DevelopmentLinkView view;
  view.kind = domain::PackageType::Iconset;
  view.package_id = record.package_id;
  view.source_path = record.source_path;
  if (auto checked = check_iconset_folder(fs::path(record.source_path), record.package_id); checked) {
    view.state = DevelopmentLinkState::Active;
  } else {
    view.state = DevelopmentLinkState::Broken;
    view.error = std::move(checked.error());
  }
  return view;
}

std::vector<DevelopmentLinkView> IconsetLinks::list() const {
  std::vector<DevelopmentLinkView> views;
  std::uint64_t version = 0;
  {
    // Held across the checks: a change of the links waits for a listing under way, and one
    // waits for it.
    std::shared_lock hold(records_lock_);
    // Read under the same lock as the records, so the number belongs to exactly the links checked
    // here.
    version = records_version_;
    views.reserve(records_.size());
    for (const auto& [id, record] : records_) views.push_back(view(record));
  }
  std::map<std::string, fs::path, std::less<>> active;
  for (const auto& listed : views) {
    if (listed.error) {
      KLOG(warn, links_log, "Iconset Development Link is broken", {{"iconset", listed.package_id}, {"error", *listed.error}});
    }
    if (listed.state == DevelopmentLinkState::Active) active.emplace(listed.package_id, fs::path(listed.source_path));
  }
  {
    std::unique_lock hold(active_lock_);
    // A listing of links that have changed since must not bring back a link removed meanwhile:
    // the listing of the change has already put its own links in place.
    if (version >= active_version_) {
      active_ = std::move(active);
      active_version_ = version;
    }
  }
  return views;
}

domain::Result<void> IconsetLinks::save(const std::map<std::string, IconsetLinkRecord, std::less<>>& records) {
  std::vector<IconsetLinkRecord> list;
  list.reserve(records.size());
  for (const auto& [id, record] : records) list.push_back(record);
  return store_->save(std::move(list));
}

domain::Result<DevelopmentLinkView> IconsetLinks::create(IconsetLinkRecord record) {
  record.package_id = std::string(support::text::trim(record.package_id));
  if (!domain::is_valid_package_id(record.package_id)) {
    return std::unexpected(DomainError::invalid_development_link(std::string(domain::invalid_package_id_text)));
  }
  auto source = canonicalize_source_path(record.source_path, "iconset source package");
  if (!source) return std::unexpected(std::move(source.error()));
  record.source_path = std::move(*source);
  // Runs before the lock is taken, so a slow or refused folder holds up no other call.
  if (auto checked = check_iconset_folder(fs::path(record.source_path), record.package_id); !checked) {
    return std::unexpected(DomainError::invalid_development_link(std::move(checked.error())));
  }
  const std::string id = record.package_id;
  {
    std::unique_lock hold(records_lock_);
    // Work goes on in a copy, so a failed save leaves the links in memory and their version as
    // they were.
    auto changed = records_;
    changed.insert_or_assign(id, std::move(record));
    if (auto saved = save(changed); !saved) return std::unexpected(std::move(saved.error()));
    records_ = std::move(changed);
    ++records_version_;
  }
  // list() takes records_lock_ itself, so the exclusive hold above must have ended. The folder is
  // checked again here, so the view can be broken if it changed in between; an unlink() from
  // another thread can make the search find nothing.
  for (auto& listed : list()) {
    if (listed.package_id == id) return std::move(listed);
  }
  return std::unexpected(DomainError::invalid_development_link("link disappeared while it was being saved"));
}

domain::Result<IconsetLinkRecord> IconsetLinks::unlink(std::string_view package_id) {
  IconsetLinkRecord removed;
  {
    std::unique_lock hold(records_lock_);
    auto changed = records_;
    const auto found = changed.find(package_id);
    if (found == changed.end()) return std::unexpected(DomainError::development_link_not_found(std::string(package_id)));
    // Taken from the copy: if the save fails, records_ still has its own record.
    removed = std::move(found->second);
    changed.erase(found);
    if (auto saved = save(changed); !saved) return std::unexpected(std::move(saved.error()));
    records_ = std::move(changed);
    ++records_version_;
  }
  (void)list();
  return removed;
}

}  // namespace korvel::packages::iconset
