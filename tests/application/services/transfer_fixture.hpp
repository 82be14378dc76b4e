/*
 * Opens a database pool on a data folder inside a temporary directory and builds a transfer
 * service over it, which tests drive through blocking calls. SetUp has to succeed first, since
 * seeding, queries and further services all reach the database through the handles it fills.
 * Exports and imports are run to their end by the runtime, so a test sees their files and rows as
 * soon as the call returns. The services built here share one usage recorder, and the folder
 * helpers turn a directory into a map that can be compared before and after.
 */
#pragma once
// A migrated database in a temporary data folder and the transfer service over the real repositories,
// transactions and file adapter; small import limits so that hostile archives stay small.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app_services/app_services.hpp"
#include "platform/profile_archive_files.hpp"
#include "application/fakes/blocking_runtime.hpp"
#include "application/services/transfer_service.hpp"
#include "persistence/pool.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/transactions/profile_import.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::test_support {

// Keeps only the kind of each usage event, in the order recorded. The lock is there because the
// service is handed a blocking executor, so an event may be recorded on another thread than the
// one reading the list.
class TransferUsage final : public domain::UsagePort {
 public:
  void record(domain::UsageEvent event) override {
    std::lock_guard lock(mutex_);
    kinds_.push_back(event.kind);
  }
  std::vector<domain::UsageEventKind> kinds() const {
    std::lock_guard lock(mutex_);
    return kinds_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<domain::UsageEventKind> kinds_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Every file under `root` (relative path -> bytes), folders as "<dir>/".
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  // A folder that does not exist gives the same empty map as an empty one, so a test that must
  // tell the two apart has to ask for existence itself.
  if (!std::filesystem::exists(root)) {
    return out;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_directory()) {
      out[name + "/"] = "";
    } else {
      // The regular-file check follows links, so a link to a file is listed with the bytes of its
      // target; a dangling link shows as "(special)".
      out[name] = entry.is_regular_file() ? read_file(entry.path()) : "(special)";
    }
  }
  return out;
}

// The entry limit counts the manifest and the profile document too: of 8 entries, 6 are left for
// files. Tests write their sizes and expected messages around these numbers.
inline domain::ArchiveReadLimits small_import_limits() {
  return {.max_entries = 8, .max_total_bytes = 1024 * 1024, .max_entry_bytes = 512 * 1024};
}

class TransferDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_dir);
    auto opened = persistence::create_pool(data_dir);
    ASSERT_TRUE(opened) << opened.error().to_string();
    handles.emplace(std::move(*opened));
    service = make_service(std::make_shared<const persistence::transactions::WriterTransferTransactions>(handles->writer));
  }

  // Each call gives a separate service over the same database and usage recorder, so a test can
  // swap the transactions, the file adapter or the limits and still check results with the helpers
  // below.
  std::unique_ptr<application::services::TransferService> make_service(
      std::shared_ptr<const domain::TransferTransactions> transactions,
      std::shared_ptr<const domain::ProfileArchiveFiles> files = std::make_shared<const platform::LocalProfileArchiveFiles>(),
      domain::ArchiveReadLimits limits = small_import_limits()) {
    return std::make_unique<application::services::TransferService>(
        app_services::stored_transfer_repositories(), std::make_shared<persistence::PooledReadConnections>(handles->pool, pools.blocking_executor()),
        std::move(transactions), std::move(files), usage, pools.blocking_executor(), limits);
  }

  void seed(std::string_view sql) {
    auto guard = handles->writer.lock();
    auto ran = guard->execute_script(sql);
    ASSERT_TRUE(ran) << ran.error().message() << "\n" << sql;
  }

  template <class... Ts>
  std::vector<std::tuple<Ts...>> rows_of(std::string_view sql) {
    auto guard = handles->writer.lock();
    auto statement = guard->prepare(sql);
    EXPECT_TRUE(statement) << statement.error().message();
    if (!statement) return {};
    auto all = statement->template fetch_all<Ts...>();
    EXPECT_TRUE(all) << all.error().message();
    return all ? std::move(*all) : std::vector<std::tuple<Ts...>>{};
  }

  // A query that fails gives -1, which no real count can equal.
  std::int64_t count(std::string_view table) {
    auto rows = rows_of<std::int64_t>("SELECT COUNT(*) FROM \"" + std::string(table) + "\"");
    return rows.empty() ? -1 : std::get<0>(rows[0]);
  }

  domain::Result<void> export_profile(std::int32_t id, const std::filesystem::path& path) {
    return pools.run(service->export_profile(id, path.string(), data_dir));
  }

  domain::Result<domain::ImportedProfile> import_profile(const std::filesystem::path& path) {
    return pools.run(service->import_profile(path.string(), data_dir));
  }

  test::TempDir dir;
  // Built from dir, so it must stay declared after it; files_dir builds on this one in the same
  // way.
  std::filesystem::path data_dir = dir / "data";
  std::filesystem::path files_dir = data_dir / "files";
  std::optional<persistence::DbHandles> handles;
  // Declared after the database so that work still running is joined before it closes.
  BlockingRuntime pools;
  std::shared_ptr<TransferUsage> usage = std::make_shared<TransferUsage>();
  std::unique_ptr<application::services::TransferService> service;
};

}  // namespace korvel::test_support
