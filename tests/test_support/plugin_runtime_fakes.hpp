/*
 * Keeps what the plugin runtime reports in memory, as short text lines that a test can compare in
 * order. The two recorders lock a mutex of their own on each call and hand out copies, so a test
 * may read while other threads still report. The two connection ports answer reads at once and
 * refuse every change by returning false.
 */
#pragma once
// Recording stand-ins for what the plugin runtime reports to: the grant store and the status store,
// a connection-list port that holds nothing, and one that holds what the test set.

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "domain/plugin_status.hpp"
#include "domain/ports/plugin_connections_port.hpp"
#include "domain/ports/plugin_status_reports.hpp"
#include "server/state/plugin_auth.hpp"

namespace korvel::test {

// "issue fixture 1", "revoke fixture 1", "revoke fixture", "revoke all"; tokens are 64 'f's.
class RecordingGrants final : public domain::PluginGrants {
 public:
  // Generations count from 1 across all plugins: issuing for a, b and a again gives 1, 2 and 3. As
  // with the other coroutines here, the call is recorded when the awaitable is awaited, not when
  // it is created.
  boost::asio::awaitable<domain::IssuedPluginGrant> issue_plugin_grant(std::string plugin_id,
                                                                               std::uint32_t api_version) override {
    // One lock covers both the number and its entry, so the entries stay in generation order.
    // Calling note() here would lock the same mutex twice.
    std::lock_guard lock(mutex_);
    const std::uint64_t generation = ++next_;
    calls_.push_back(fmt::format("issue {} {}", plugin_id, generation));
    co_return domain::IssuedPluginGrant{plugin_id, std::string(64, 'f'), generation, api_version};
  }
  boost::asio::awaitable<void> revoke_plugin_grant(std::string plugin_id) override {
    note(fmt::format("revoke {}", plugin_id));
    co_return;
  }
  // The generation is recorded as given, with no check that it was ever issued.
  boost::asio::awaitable<void> revoke_generation(std::string plugin_id, std::uint64_t generation) override {
    note(fmt::format("revoke {} {}", plugin_id, generation));
    co_return;
  }
  boost::asio::awaitable<void> revoke_all() override {
    note("revoke all");
    co_return;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Matches the whole text: "revoke fixture" does not match an entry "revoke fixture 1". The
  // search runs on a copy, after calls() has released the lock.
  bool called(const std::string& call) const {
    const auto all = calls();
    return std::find(all.begin(), all.end(), call) != all.end();
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::uint64_t next_ = 0;
};

// Every report in order: "fixture starting", "fixture error PROCESS_EXITED <message>".
class RecordingStatus final : public domain::PluginStatusReports {
 public:
  // A plugin that has not reported yet gets a default record, not an error.
  domain::PluginStatusRecord status(std::string_view plugin_id) const override {
    std::lock_guard lock(mutex_);
    auto found = last_.find(std::string(plugin_id));
    return found == last_.end() ? domain::PluginStatusRecord{} : found->second;
  }
  void update(std::string_view plugin_id, domain::PluginStatusRecord report) override {
    std::lock_guard lock(mutex_);
    // The line is built before the report is moved into the map. A missing code or message leaves
    // no gap, so a report with neither is just the id and the status.
    std::string line = fmt::format("{} {}", plugin_id, domain::as_str(report.status));
    if (report.error_code) line += " " + *report.error_code;
    if (report.error_message) line += " " + *report.error_message;
    history_.push_back(std::move(line));
    // The new report replaces the former one whole, so an earlier error does not linger in
    // status().
    last_[std::string(plugin_id)] = std::move(report);
  }
  std::vector<std::string> history() const {
    std::lock_guard lock(mutex_);
    return history_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, domain::PluginStatusRecord> last_;
  std::vector<std::string> history_;
};

class NoConnections final : public domain::PluginConnectionsPort {
 public:
  std::vector<domain::ConnectionEntry> get(std::string_view) const override { return {}; }
  bool set(std::string_view, std::vector<domain::ConnectionEntry>) override { return false; }
  bool remove(std::string_view) override { return false; }
};

// The connection lists set by the test, per plugin; changes are refused.
class ListedConnections final : public domain::PluginConnectionsPort {
 public:
  // A plugin without an entry gets an empty list, and the lookup adds nothing to the map.
  std::vector<domain::ConnectionEntry> get(std::string_view plugin_id) const override {
    auto found = lists.find(std::string(plugin_id));
    return found == lists.end() ? std::vector<domain::ConnectionEntry>{} : found->second;
  }
  bool set(std::string_view, std::vector<domain::ConnectionEntry>) override { return false; }
  bool remove(std::string_view) override { return false; }
  // Filled directly by the test and read without a lock, so it must not change while another
  // thread may call get().
  std::map<std::string, std::vector<domain::ConnectionEntry>> lists;
};

}  // namespace korvel::test
