#pragma once
// Small helpers for the package tests: files written into a temp tree and link stores in memory.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "domain/ports/iconset_link_store.hpp"
#include "domain/ports/plugin_link_store.hpp"

namespace korvel::packages::testing {

// Whether `done` comes to hold within `limit`, asked every few milliseconds.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A plugin manifest with the four required texts, an empty action list unless `extra` gives one,
// and apiVersion 1 unless `api` says otherwise ("" leaves it out).
inline std::string plugin_manifest(std::string_view id, std::string_view extra = "", std::string_view api = "1") {
  std::string text = fmt::format(R"({{"name":"{}","title":"Title of {}","version":"1.0.0","description":"D")", id, id);
  if (extra.find("\"actions\"") == std::string_view::npos) text += R"(,"actions":[])";
  if (!api.empty()) text += fmt::format(R"(,"apiVersion":{})", api);
  if (!extra.empty()) text += fmt::format(",{}", extra);
  return text + "}";
}

// A pool of one thread, held by a job from `hold()` until `release()` (or the end of the object).
class HeldPool {
 public:
  explicit HeldPool(bool held = true) {
    if (held) hold();
  }
  ~HeldPool() { release(); }
  void hold() {
    release();
    released_ = std::promise<void>();
    held_ = true;
    boost::asio::post(pool_, [done = released_.get_future()]() mutable { done.wait(); });
  }
  void release() {
    if (held_) released_.set_value();
    held_ = false;
  }
  boost::asio::any_io_executor executor() { return pool_.get_executor(); }

 private:
  boost::asio::thread_pool pool_{1};
  std::promise<void> released_;
  bool held_ = false;
};

class MemoryPluginLinks final : public domain::PluginLinkStore {
 public:
  std::vector<domain::PluginDevelopmentLinkRecord> load() const override {
    std::lock_guard hold(mutex);
    return stored;
  }
  domain::Result<void> save(std::vector<domain::PluginDevelopmentLinkRecord> links) override {
    std::lock_guard hold(mutex);
    if (fail_saves) return std::unexpected(domain::DomainError::infrastructure(std::string("store.json read-only")));
    stored = std::move(links);
    return {};
  }

  mutable std::mutex mutex;
  std::vector<domain::PluginDevelopmentLinkRecord> stored;
  bool fail_saves = false;
};

class MemoryIconsetLinks final : public domain::IconsetLinkStore {
 public:
  std::vector<domain::IconsetLinkRecord> load() const override {
    std::lock_guard hold(mutex);
    return stored;
  }
  domain::Result<void> save(std::vector<domain::IconsetLinkRecord> links) override {
    std::lock_guard hold(mutex);
    if (fail_saves) return std::unexpected(domain::DomainError::infrastructure(std::string("store.json read-only")));
    stored = std::move(links);
    return {};
  }

  mutable std::mutex mutex;
  std::vector<domain::IconsetLinkRecord> stored;
  bool fail_saves = false;
};

}  // namespace korvel::packages::testing
