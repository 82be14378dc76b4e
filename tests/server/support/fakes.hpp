#pragma once
// Fakes of the server's neighbours: the icon lookup, the WebSocket upgrade handlers and the two
// services behind the control channel. Each records what it was asked.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/ports/development_link_service.hpp"
#include "domain/ports/icon_resolver.hpp"
#include "domain/ports/plugin_service.hpp"
#include "http/upgrade.hpp"

namespace korvel::server::testkit {

class FakeIconResolver final : public domain::IconResolver {
 public:
  domain::Result<std::optional<std::filesystem::path>> icon_path(std::string_view iconset_id,
                                                                 std::string_view file_name) override {
    std::lock_guard lock(mutex);
    calls.emplace_back(iconset_id, file_name);
    if (failure) return std::unexpected(*failure);
    auto it = icons.find({std::string(iconset_id), std::string(file_name)});
    if (it == icons.end()) return std::nullopt;
    return it->second;
  }

  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::filesystem::path> icons;
  std::optional<domain::DomainError> failure;
  std::vector<std::pair<std::string, std::string>> calls;
};

// Accepts every upgrade (naming `subprotocol` when set) unless `refusal` is set, and runs an echo
// session: every text frame comes back unchanged; "bye" makes it close with 1000.
class FakeUpgradeHandler final : public http::UpgradeHandler {
 public:
  boost::asio::awaitable<http::Reply> admit(http::Request request) override;

  std::optional<http::Response> refusal;
  std::optional<std::string> subprotocol;
  std::atomic<int> admitted{0};
  std::atomic<int> sessions_started{0};
  std::atomic<int> sessions_ended{0};
  std::mutex mutex;
  std::vector<http::Request> requests;
};

class FakePluginService final : public domain::PluginService {
 public:
  using Answer = std::function<domain::Result<domain::PluginStatusRecord>(const std::string& id)>;

  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> start_plugin(std::string id) override {
    co_return record("start", id);
  }
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> stop_plugin(std::string id) override {
    co_return record("stop", id);
  }
  boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> restart_plugin(std::string id) override {
    co_return record("restart", id);
  }
  domain::Result<domain::PluginStatusRecord> plugin_status(std::string_view id) override {
    return record("status", std::string(id));
  }
  boost::asio::awaitable<domain::Result<void>> stop_process(std::string id) override {
    auto stopped = record("stop_process", id);
    if (!stopped) co_return std::unexpected(stopped.error());
    co_return domain::Result<void>{};
  }
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> unlink_development_link(
      std::string id) override {
    record("unlink", id);
    co_return std::unexpected(domain::DomainError::development_link_not_found(id));
  }
  boost::asio::awaitable<domain::Result<void>> stop_all_plugins() override {
    {
      std::lock_guard lock(mutex);
      calls.emplace_back("stop_all", "");
    }
    co_return domain::Result<void>{};
  }

  std::vector<std::pair<std::string, std::string>> calls_seen() {
    std::lock_guard lock(mutex);
    return calls;
  }

  // Answers every operation; the default finds the plugin "clock" (running) and nothing else.
  Answer answer = [](const std::string& id) -> domain::Result<domain::PluginStatusRecord> {
    if (id != "clock") return std::unexpected(domain::DomainError::plugin_not_found(id));
    return domain::PluginStatusRecord{domain::PluginStatus::Running, std::nullopt, std::nullopt};
  };

 private:
  domain::Result<domain::PluginStatusRecord> record(const char* op, const std::string& id) {
    {
      std::lock_guard lock(mutex);
      calls.emplace_back(op, id);
    }
    return answer(id);
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> calls;
};

class FakeDevelopmentLinkService final : public domain::DevelopmentLinkService {
 public:
  boost::asio::awaitable<domain::Result<std::vector<domain::DevelopmentLinkView>>> list() override {
    note("list", "");
    co_return links;
  }
  boost::asio::awaitable<domain::Result<std::optional<domain::DevelopmentLinkView>>> get(std::string id) override {
    note("get", id);
    co_return find(id);
  }
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> create(
      domain::DevelopmentLinkRequest request) override {
    note("create", request.package_id);
    {
      std::lock_guard lock(mutex);
      created.push_back(request);
    }
    if (create_answer) co_return *create_answer;
    co_return domain::DevelopmentLinkView{request.kind, request.package_id, request.source_path,
                                          request.built_path, domain::DevelopmentLinkState::Active,
                                          false, false, std::nullopt};
  }
  boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> unlink(std::string id) override {
    note("unlink", id);
    auto found = find(id);
    if (!found) co_return std::unexpected(found.error());
    if (!*found) co_return std::unexpected(domain::DomainError::development_link_not_found(id));
    domain::DevelopmentLinkView view = **found;
    view.state = domain::DevelopmentLinkState::Inactive;
    co_return view;
  }

  domain::Result<std::optional<domain::DevelopmentLinkView>> find(std::string_view id) const {
    if (!links) return std::unexpected(links.error());
    for (const auto& view : *links) {
      if (view.package_id == id) return view;
    }
    return std::nullopt;
  }

  std::vector<std::pair<std::string, std::string>> calls_seen() {
    std::lock_guard lock(mutex);
    return calls;
  }

  domain::Result<std::vector<domain::DevelopmentLinkView>> links = std::vector<domain::DevelopmentLinkView>{};
  std::optional<domain::Result<domain::DevelopmentLinkView>> create_answer;
  std::vector<domain::DevelopmentLinkRequest> created;

 private:
  void note(const char* op, std::string id) {
    std::lock_guard lock(mutex);
    calls.emplace_back(op, std::move(id));
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> calls;
};

}  // namespace korvel::server::testkit
