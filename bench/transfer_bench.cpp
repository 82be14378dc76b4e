// Profile export followed by import of the same archive, for a profile of 1,000 items (two icon states
// each, drawn from 200 distinct 8 KiB files, and a trigger of 3 actions), against a baseline of
// libzip alone writing and reading the same entries plus one plain transaction of prepared
// statements inserting the same rows.
#include <sqlite3.h>
#include <zip.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app_services/app_services.hpp"
#include "platform/profile_archive_files.hpp"
#include "application/services/transfer_service.hpp"
#include "application/transfer/profile_archive.hpp"
#include "deck_database.hpp"
#include "persistence/read_connections.hpp"
#include "persistence/transactions/profile_import.hpp"
#include "prepared.hpp"
#include "ratio.hpp"
#include "support/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace transfer = korvel::application::transfer;
using korvel::bench::die;

// Ten boards of 100 items with two states each make 2,000 icon references, and spread over 200
// files each file is named ten times. bench_profile and insert_rows both loop over these
// constants, so a change here resizes both sides of the ratio together.
constexpr int boards = 10;
constexpr int items_per_board = 100;
constexpr int distinct_files = 200;

// Starts the coroutine on the pool and blocks the caller on its future until the result is there.
// An exception that leaves the task is rethrown by get(). The caller should be a thread outside
// the pool, since a waiting pool thread could not help to finish the task.
template <class T>
T run(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future).get();
}

transfer::TransferProfileArchive bench_profile() {
  transfer::TransferProfileArchive archive{.name = "Bench"};
  // Runs on across items and boards, so that the references walk through all the files before they
  // wrap. Board 0 uses numbers 0 to 199, and the first state of board 1 gets 200 % 200 = 0, which
  // is f0 again.
  int file = 0;
  for (int b = 0; b < boards; ++b) {
    transfer::TransferBoard board{.uuid = "board-" + std::to_string(b), .name = "Board " + std::to_string(b)};
    // Just the first board has a page; insert_rows follows the same rule, which keeps the row
    // counts equal.
    if (b == 0) {
      board.page = transfer::TransferPage{0};
    }
    for (int i = 0; i < items_per_board; ++i) {
      // The 100 items fill a ten by ten grid with no cell used twice: item 37 lands in row 3,
      // column 7.
      transfer::TransferItem item{.row = i / 10, .col = i % 10};
      for (int s = 0; s < 2; ++s) {
        item.states.push_back(transfer::TransferState{
            .title = transfer::TransferTitle{.value = "T" + std::to_string(i), .size = 12},
            .icon = transfer::TransferIcon{.path = "/files/f" + std::to_string(file++ % distinct_files) + ".png"}});
      }
      transfer::TransferTrigger trigger{.type = "press"};
      for (int a = 0; a < 3; ++a) {
        trigger.actions.push_back(transfer::TransferAction{.type = "delay", .group = "system", .settings = R"({"ms":10})"});
      }
      item.triggers.push_back(std::move(trigger));
      board.items.push_back(std::move(item));
    }
    archive.boards.push_back(std::move(board));
  }
  return archive;
}

// The state both benchmarks share: one database, one set of archive entries and one source
// profile. The constructor gets that profile by writing the entries to an archive and importing it
// through the service, so its rows are made by the same path that is measured later.
struct World {
  World() {
    const std::string asset(8 * 1024, 'x');
    entries.push_back({"manifest.json", transfer::write_manifest({"korvel-profile", 1})});
    entries.push_back({"profile.json", transfer::write_profile(bench_profile())});
    for (int f = 0; f < distinct_files; ++f) {
      std::string bytes = asset;
      // Overwrites as many characters as the number has digits, so each file stays at 8,192 bytes
      // while no two are equal: file 37 begins with "37x", file 3 with "3xx".
      bytes.replace(0, std::to_string(f).size(), std::to_string(f));
      entries.push_back({"assets/files/f" + std::to_string(f) + ".png", std::move(bytes)});
    }
    service = std::make_unique<korvel::application::services::TransferService>(
        korvel::app_services::stored_transfer_repositories(),
        std::make_shared<korvel::persistence::PooledReadConnections>(handles->pool, blocking.get_executor()),
        std::make_shared<const korvel::persistence::transactions::WriterTransferTransactions>(handles->writer), files,
        nullptr, blocking.get_executor());
    const fs::path source = database.folder / "source.zip";
    if (auto written = files->write_archive(source, entries); !written) die(written.error().to_string());
    auto imported = run(runtime, service->import_profile(source.string(), database.folder));
    if (!imported) die(imported.error().to_string());
    source_profile = imported->profile_id;
    // The order matters here. share_source_files needs source_profile to find the icons, and
    // kept_files must be read after it has refilled the folder. Read earlier, the set would name
    // the import's files, and clean would then delete the shared ones.
    share_source_files();
    for (const auto& entry : fs::directory_iterator(database.folder / "files")) kept_files.insert(entry.path());
  }

  // An import gives every reference a file of its own, so the imported profile names 2,000 files.
  // The profile that is exported must name the 200 shared ones, as the baseline's entries do: its
  // icons are pointed back at them and the files folder holds just those.
  void share_source_files() {
    fs::remove_all(database.folder / "files");
    fs::create_directories(database.folder / "files");
    for (const auto& entry : entries) {
      // The manifest and the profile document are entries too, but they are not assets and have no
      // place in the files folder.
      if (!entry.name.starts_with("assets/files/")) continue;
      // Drops the archive prefix, so "assets/files/f7.png" is written as "files/f7.png", the file
      // an icon path of "/files/f7.png" stands for.
      const fs::path file = database.folder / "files" / entry.name.substr(std::string_view("assets/files/").size());
      std::FILE* out = std::fopen(file.c_str(), "wb");
      if (out == nullptr || std::fwrite(entry.bytes.data(), 1, entry.bytes.size(), out) != entry.bytes.size()) {
        die("writing " + file.string());
      }
      std::fclose(out);
    }
    auto guard = handles->writer.lock();
    const std::string profile = std::to_string(source_profile);
    // Numbers the profile's icons from 0 in the order of their states and gives number k the file
    // k % 200, so icon 205 gets "/files/f5.png". The outer WHERE keeps the update to this profile:
    // an icon outside the ranking would find no row in the subquery and have its path set to NULL.
    auto done = guard->execute_script(
        "WITH ranked AS (SELECT icon.id AS icon_id, ROW_NUMBER() OVER (ORDER BY state.id) - 1 AS k FROM icon "
        "JOIN state ON state.id = icon.state_id JOIN item ON item.id = state.item_id "
        "JOIN board ON board.id = item.board_id WHERE board.profile_id = " + profile + ") "
        "UPDATE icon SET path = (SELECT '/files/f' || (k % " + std::to_string(distinct_files) +
        ") || '.png' FROM ranked WHERE ranked.icon_id = icon.id) WHERE id IN (SELECT icon_id FROM ranked);");
    if (!done) die(done.error().message());
  }

  // Takes away what one iteration added: the rows above the marks and the files not kept.
  void clean(std::int64_t last_profile, std::int64_t last_list) {
    {
      // The inner block gives the writer's lock back before the slower walk through the files
      // folder.
      auto guard = handles->writer.lock();
      // Boards, items and states are not named, so their removal rests on the schema's foreign
      // keys. Action lists need their own delete because a list row refers to no profile; it is
      // the trigger that points at the list.
      auto done = guard->execute_script("DELETE FROM profile WHERE id > " + std::to_string(last_profile) +
                                        "; DELETE FROM action_list WHERE id > " + std::to_string(last_list) + ";");
      if (!done) die(done.error().message());
    }
    // Paths are compared as text, which works because kept_files was filled by iterating over this
    // same folder expression. After a baseline iteration there is nothing to remove, as
    // insert_rows only names files and writes none.
    for (const auto& entry : fs::directory_iterator(database.folder / "files")) {
      if (!kept_files.contains(entry.path())) fs::remove(entry.path());
    }
  }

  // The highest id in use, taken as a mark before an iteration. An empty table gives 0, so clean
  // would then remove every row. The table name is pasted into the SQL because SQLite cannot bind
  // identifiers; callers pass literals.
  std::int64_t max_id(const char* table) {
    auto guard = handles->writer.lock();
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("SELECT COALESCE(MAX(id), 0) FROM ") + table;
    sqlite3_prepare_v2(guard->handle(), sql.c_str(), -1, &statement, nullptr);
    sqlite3_step(statement);
    const std::int64_t id = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return id;
  }

  // Declaration order carries meaning. handles refers into database, so database must come first.
  // Destruction runs backwards: the service goes first, then the pools, whose destructors join
  // their threads, and the database last.
  korvel::bench::DeckDatabase database{"transfer"};
  std::unique_ptr<korvel::persistence::DbHandles>& handles = database.handles;
  boost::asio::thread_pool runtime{2};
  boost::asio::thread_pool blocking{2};
  std::shared_ptr<const korvel::platform::LocalProfileArchiveFiles> files =
      std::make_shared<const korvel::platform::LocalProfileArchiveFiles>();
  // The baseline's zip sources read straight from these buffers, so the entries must stay
  // unchanged while an archive is being written.
  std::vector<korvel::domain::ArchiveEntryData> entries;
  std::unique_ptr<korvel::application::services::TransferService> service;
  std::int32_t source_profile = 0;
  std::set<fs::path> kept_files;
};

// Built on the first call and kept for the process. Both benchmarks call it before their timing
// loop, so the setup is not measured, and repeated runs reuse the same database.
World& world() {
  static World instance;
  return instance;
}

void BM_ExportThenImport(benchmark::State& state) {
  World& w = world();
  const fs::path target = w.database.folder / "export.zip";
  for (auto _ : state) {
    state.PauseTiming();
    // The marks are read with the clock stopped and before any row is added, so that whatever lies
    // above them belongs to this iteration.
    const std::int64_t last_profile = w.max_id("profile");
    const std::int64_t last_list = w.max_id("action_list");
    state.ResumeTiming();
    auto exported = run(w.runtime, w.service->export_profile(w.source_profile, target.string(), w.database.folder));
    if (!exported) die(exported.error().to_string());
    // Reads the archive the export has just written, so the two calls must stay in this order.
    auto imported = run(w.runtime, w.service->import_profile(target.string(), w.database.folder));
    if (!imported) die(imported.error().to_string());
    state.PauseTiming();
    // Without this each iteration would leave another 1,000 items and their files behind, and
    // later iterations would be timed against a larger database than earlier ones.
    w.clean(last_profile, last_list);
    state.ResumeTiming();
  }
}

// Kept out of line, so that a profile shows the baseline's two parts apart.
[[gnu::noinline]] void write_and_read_zip(const World& w, const fs::path& path) {
  int code = 0;
  // ZIP_TRUNCATE drops what an earlier iteration left at this path, so entries are added to an
  // empty archive each time.
  zip_t* out = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (out == nullptr) die("zip_open");
  for (const auto& entry : w.entries) {
    // The last argument, 0, leaves the buffer with its owner: libzip neither copies nor frees it,
    // and reads it only when the archive is closed.
    zip_source_t* source = zip_source_buffer(out, entry.bytes.data(), entry.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(out, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(out, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  }
  // Compression and writing happen here; the calls above only queue the entries. The time of the
  // write half is therefore mostly spent in this call.
  if (zip_close(out) != 0) die("zip_close");
  zip_t* in = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (in == nullptr) die("zip_open read");
  std::vector<char> buffer(64 * 1024);
  for (zip_int64_t i = 0; i < zip_get_num_entries(in, 0); ++i) {
    zip_file_t* file = zip_fopen_index(in, static_cast<zip_uint64_t>(i), 0);
    std::string content;
    zip_int64_t got = 0;
    while ((got = zip_fread(file, buffer.data(), buffer.size())) > 0) content.append(buffer.data(), static_cast<std::size_t>(got));
    zip_fclose(file);
    // Keeps the compiler from dropping the content, which nothing else uses.
    benchmark::DoNotOptimize(content);
  }
  // Closes the archive without writing, which is enough for one opened read-only.
  zip_discard(in);
}

// Inserts the profile top down, each parent before its children, because a child needs its
// parent's new id. Each item takes 12 rows (itself, two each of state, title and icon, a list, a
// trigger and three actions), so a call writes 12,000 rows for the items plus 10 boards, a page
// and the profile. The statements are locals, so preparing them is timed on each call.
[[gnu::noinline]] void insert_rows(World& w) {
  auto guard = w.handles->writer.lock();
  sqlite3* db = guard->handle();
  using korvel::bench::Prepared;
  Prepared profile(db, "INSERT INTO profile (name) VALUES ('Bench')");
  Prepared board(db, "INSERT INTO board (profile_id, uuid, name, auto_return) VALUES (?1, ?2, ?3, 0)");
  Prepared page(db, "INSERT INTO page (board_id, position) VALUES (?1, 0)");
  Prepared item(db, "INSERT INTO item (board_id, row, col) VALUES (?1, ?2, ?3)");
  Prepared state(db, "INSERT INTO state (uuid, item_id) VALUES (?1, ?2)");
  Prepared title(db, "INSERT INTO title (state_id, title, size) VALUES (?1, ?2, 12)");
  Prepared icon(db, "INSERT INTO icon (state_id, position, path, version) VALUES (?1, 0, ?2, 1)");
  Prepared list(db, "INSERT INTO action_list DEFAULT VALUES");
  Prepared trigger(db, "INSERT INTO trigger (action_list_id, item_id, type) VALUES (?1, ?2, 'press')");
  Prepared action(db, "INSERT INTO action (uuid, action_list_id, type, \"group\", position, settings, enabled) "
                      "VALUES (?1, ?2, 'delay', 'system', ?3, '{\"ms\":10}', 1)");
  // None of these inserts returns rows, so a single step must end in SQLITE_DONE; anything else
  // stops the benchmark.
  auto step = [](sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) die("baseline insert");
  };
  // One transaction for all the rows; without it SQLite would commit after each insert, and the
  // commits would swamp the cost of the rows.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  step(profile.start());
  // The connection remembers only its latest insert, so each id that is needed again is read right
  // after its own step.
  const sqlite3_int64 profile_id = sqlite3_last_insert_rowid(db);
  int file = 0;
  for (int b = 0; b < boards; ++b) {
    const std::string uuid = "board-" + std::to_string(b);
    const std::string name = "Board " + std::to_string(b);
    sqlite3_stmt* s = board.start();
    sqlite3_bind_int64(s, 1, profile_id);
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on how long
    // the local string lives.
    sqlite3_bind_text(s, 2, uuid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    step(s);
    const sqlite3_int64 board_id = sqlite3_last_insert_rowid(db);
    if (b == 0) {
      s = page.start();
      sqlite3_bind_int64(s, 1, board_id);
      step(s);
    }
    for (int i = 0; i < items_per_board; ++i) {
      s = item.start();
      sqlite3_bind_int64(s, 1, board_id);
      sqlite3_bind_int(s, 2, i / 10);
      sqlite3_bind_int(s, 3, i % 10);
      step(s);
      const sqlite3_int64 item_id = sqlite3_last_insert_rowid(db);
      for (int k = 0; k < 2; ++k) {
        const std::string state_uuid = korvel::support::new_uuid_v4();
        s = state.start();
        sqlite3_bind_text(s, 1, state_uuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, item_id);
        step(s);
        const sqlite3_int64 state_id = sqlite3_last_insert_rowid(db);
        const std::string text = fmt::format("T{}", i);
        s = title.start();
        sqlite3_bind_int64(s, 1, state_id);
        sqlite3_bind_text(s, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        step(s);
        // The same running count and wrap as in bench_profile, so both sides name the 200 files in
        // the same pattern.
        const std::string path = "/files/f" + std::to_string(file++ % distinct_files) + ".png";
        s = icon.start();
        sqlite3_bind_int64(s, 1, state_id);
        sqlite3_bind_text(s, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        step(s);
      }
      // The list goes in before the trigger, which stores its id; the three actions then hang on
      // the list and not on the trigger.
      step(list.start());
      const sqlite3_int64 list_id = sqlite3_last_insert_rowid(db);
      s = trigger.start();
      sqlite3_bind_int64(s, 1, list_id);
      sqlite3_bind_int64(s, 2, item_id);
      step(s);
      for (int a = 0; a < 3; ++a) {
        const std::string action_uuid = korvel::support::new_uuid_v4();
        s = action.start();
        sqlite3_bind_text(s, 1, action_uuid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, list_id);
        sqlite3_bind_int(s, 3, a);
        step(s);
      }
    }
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die("baseline commit");
}

// Framed like BM_ExportThenImport, with the same marks, pauses and cleaning, so the timed parts
// differ only in the work itself.
void BM_LibzipAndPreparedRows(benchmark::State& state) {
  World& w = world();
  const fs::path target = w.database.folder / "baseline.zip";
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t last_profile = w.max_id("profile");
    const std::int64_t last_list = w.max_id("action_list");
    state.ResumeTiming();
    write_and_read_zip(w, target);
    insert_rows(w);
    state.PauseTiming();
    w.clean(last_profile, last_list);
    state.ResumeTiming();
  }
}

}  // namespace

// The work runs on the pools' threads: wall time is what counts.
BENCHMARK(BM_ExportThenImport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibzipAndPreparedRows)->Unit(benchmark::kMillisecond)->UseRealTime();
// UseRealTime adds "/real_time" to the registered names, so the names here must carry it and must
// follow any renaming of the two functions.
KORVEL_BENCH_RATIO("profile export and import", "BM_ExportThenImport/real_time",
                   "BM_LibzipAndPreparedRows/real_time", korvel::bench::at_most(3));
KORVEL_BENCH_MAIN_WITH("--benchmark_repetitions=3");
