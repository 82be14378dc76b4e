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
    std::string id = record.package_id;
    records_.insert_or_assign(std::move(id), std::move(record));
  }
  (void)list();
}

std::optional<fs::path> IconsetLinks::find(std::string_view package_id) const {
  std::shared_lock hold(active_lock_);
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

IconsetLinks::Fingerprint IconsetLinks::fingerprint_of(const fs::path& folder) {
  // A missing part leaves its time at the epoch, which differs from any it had.
  std::error_code ignored;
  Fingerprint print;
  print.folder = fs::last_write_time(folder, ignored);
  print.manifest = fs::last_write_time(folder / "manifest.json", ignored);
  print.manifest_size = fs::file_size(folder / "manifest.json", ignored);
  print.icons = fs::last_write_time(folder / "icons", ignored);
  return print;
}

bool IconsetLinks::Fingerprint::recent() const {
  const auto settled = fs::file_time_type::clock::now() - std::chrono::seconds(1);
  return folder >= settled || manifest >= settled || icons >= settled;
}

void IconsetLinks::remember(const IconsetLinkRecord& record, Fingerprint print, DevelopmentLinkView view) const {
  std::lock_guard hold(checks_lock_);
  checks_.insert_or_assign(record.package_id, Check{record.source_path, print, std::chrono::steady_clock::now(),
                                                    std::move(view), false});
}

DevelopmentLinkView IconsetLinks::checked_view(const IconsetLinkRecord& record) const {
  const Fingerprint print = fingerprint_of(fs::path(record.source_path));
  {
    std::lock_guard hold(checks_lock_);
    const auto found = checks_.find(record.package_id);
    if (found != checks_.end() && found->second.source_path == record.source_path) {
      Check& last = found->second;
      const bool fresh = std::chrono::steady_clock::now() - last.at < recheck_after;
      if ((fresh && last.print == print && !print.recent()) || last.running) return last.view;
      last.running = true;
    }
  }
  DevelopmentLinkView checked = view(record);
  remember(record, print, checked);
  return checked;
}

std::vector<DevelopmentLinkView> IconsetLinks::list() const {
  std::vector<IconsetLinkRecord> records;
  {
    std::shared_lock hold(records_lock_);
    records.reserve(records_.size());
    for (const auto& [id, record] : records_) records.push_back(record);
  }
  std::vector<DevelopmentLinkView> views;
  views.reserve(records.size());
  for (const auto& record : records) views.push_back(checked_view(record));
  std::map<std::string, fs::path, std::less<>> active;
  for (const auto& listed : views) {
    if (listed.error) {
      KLOG(warn, links_log, "Iconset Development Link is broken", {{"iconset", listed.package_id}, {"error", *listed.error}});
    }
    if (listed.state == DevelopmentLinkState::Active) active.emplace(listed.package_id, fs::path(listed.source_path));
  }
  {
    std::unique_lock hold(active_lock_);
    active_ = std::move(active);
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
  const Fingerprint print = fingerprint_of(fs::path(record.source_path));
  if (auto checked = check_iconset_folder(fs::path(record.source_path), record.package_id); !checked) {
    return std::unexpected(DomainError::invalid_development_link(std::move(checked.error())));
  }
  DevelopmentLinkView created;
  created.kind = domain::PackageType::Iconset;
  created.package_id = record.package_id;
  created.source_path = record.source_path;
  created.state = DevelopmentLinkState::Active;
  const std::string id = record.package_id;
  remember(record, print, created);
  {
    std::unique_lock hold(records_lock_);
    auto changed = records_;
    changed.insert_or_assign(id, std::move(record));
    if (auto saved = save(changed); !saved) return std::unexpected(std::move(saved.error()));
    records_ = std::move(changed);
  }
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
    removed = std::move(found->second);
    changed.erase(found);
    if (auto saved = save(changed); !saved) return std::unexpected(std::move(saved.error()));
    records_ = std::move(changed);
  }
  {
    std::lock_guard hold(checks_lock_);
    if (const auto found = checks_.find(package_id); found != checks_.end()) checks_.erase(found);
  }
  (void)list();
  return removed;
}

}  // namespace korvel::packages::iconset
