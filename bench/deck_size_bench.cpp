// What a large deck costs. For profiles of 1,600, 6,400 and 25,600 items (boards of 100 items, each
// item with two titled states and a press trigger of one action), each in a database of its own
// under the program's server and service container: deleting the profile, exporting it and
// importing it again, reading one board's state, saving one item on one board, and the window's
// lists (the profiles, one profile's boards) and the database's opening at start-up. Meanwhile a
// device on another profile's board presses an item whose action is next-state, and every press
// made while a delete runs is timed from its send to the push of the item's new state (p50, max).
// A delete is answered once its beginning is stored, and its rows go after it in the background:
// the delete is timed to its answer and, told beside it, to the moment its rows are all gone, and
// the presses timed are those made until then. The device presses again as soon as it has its
// push, so a delete shares the writer with a press all the time; the same delete with no device
// pressing is told beside it.
//
// Each figure is printed per size, and as the growth from 6,400 to 25,600 items: four times the
// items, so a figure that grows with the profile is near 4, one that grows with one board near 1.
//
//   korvel_bench_deck_size [rounds]    rounds of export, import and delete per size (default 3)
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_services/app_services.hpp"
#include "live_server.hpp"
#include "persistence/transactions/item_transactions.hpp"
#include "prepared.hpp"
#include "ratio.hpp"
#include "support/uuid.hpp"

namespace {

using namespace korvel::bench::live;
using korvel::app_services::AppServices;
using Services = std::shared_ptr<const AppServices>;

constexpr std::array<int, 3> sizes{1'600, 6'400, 25'600};
constexpr int items_per_board = 100;
constexpr int reads = 20;
constexpr std::int32_t pressed_item = 10;
constexpr std::int32_t big_profile = 2;

void seed_rows(persistence::DbWriter& writer, int items, std::vector<std::pair<std::int32_t, std::int32_t>>& first_states);

// Profile 2 with `items` items, written in one transaction of prepared statements; then each item's
// first state is made current, as the editor's save leaves it.
void seed_profile(persistence::DbWriter& writer, int items) {
  std::vector<std::pair<std::int32_t, std::int32_t>> first_states;
  seed_rows(writer, items, first_states);
  const persistence::transactions::ItemStateSteps steps;
  auto made = writer.write([&](domain::DbConnection& db) -> Result<void> {
    for (const auto& [item, state] : first_states) {
      auto set = steps.set_state_tx(db, item, state);
      if (!set || !*set) return std::unexpected(set ? domain::DomainError::item_not_found(item) : set.error());
    }
    return {};
  });
  if (!made) die(made.error().to_string());
}

void seed_rows(persistence::DbWriter& writer, int items, std::vector<std::pair<std::int32_t, std::int32_t>>& first_states) {
  auto guard = writer.lock();
  sqlite3* db = guard->handle();
  using korvel::bench::Prepared;
  Prepared board(db, "INSERT INTO board (profile_id, uuid, name) VALUES (2, ?1, ?2)");
  Prepared page(db, "INSERT INTO page (board_id, position) VALUES (?1, 0)");
  Prepared item(db, "INSERT INTO item (board_id, row, col) VALUES (?1, ?2, ?3)");
  Prepared state(db, "INSERT INTO state (uuid, item_id) VALUES (?1, ?2)");
  Prepared title(db, "INSERT INTO title (state_id, title, size) VALUES (?1, ?2, 12)");
  Prepared list(db, "INSERT INTO action_list DEFAULT VALUES");
  Prepared trigger(db, "INSERT INTO trigger (action_list_id, item_id, type) VALUES (?1, ?2, 'press')");
  Prepared action(db, "INSERT INTO action (uuid, action_list_id, type, \"group\", position) "
                      "VALUES (?1, ?2, 'next-state', 'system', 0)");
  auto step = [](sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) die("seeding the profile");
  };
  auto text = [](sqlite3_stmt* statement, int at, const std::string& value) {
    sqlite3_bind_text(statement, at, value.c_str(), -1, SQLITE_TRANSIENT);
  };
  if (sqlite3_exec(db, "BEGIN; INSERT INTO profile (id, name) VALUES (2, 'Big');"
                       "INSERT INTO layout (profile_id, rows, cols) VALUES (2, 10, 10);",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    die("seeding the profile");
  }
  for (int b = 0; b < items / items_per_board; ++b) {
    sqlite3_stmt* s = board.start();
    text(s, 1, korvel::support::new_uuid_v4());
    text(s, 2, fmt::format("Board {}", b));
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
        s = state.start();
        text(s, 1, korvel::support::new_uuid_v4());
        sqlite3_bind_int64(s, 2, item_id);
        step(s);
        const sqlite3_int64 state_id = sqlite3_last_insert_rowid(db);
        if (k == 0) first_states.emplace_back(static_cast<std::int32_t>(item_id), static_cast<std::int32_t>(state_id));
        s = title.start();
        sqlite3_bind_int64(s, 1, state_id);
        text(s, 2, k == 0 ? "Off" : "On");
        step(s);
      }
      step(list.start());
      const sqlite3_int64 list_id = sqlite3_last_insert_rowid(db);
      s = trigger.start();
      sqlite3_bind_int64(s, 1, list_id);
      sqlite3_bind_int64(s, 2, item_id);
      step(s);
      s = action.start();
      text(s, 1, korvel::support::new_uuid_v4());
      sqlite3_bind_int64(s, 2, list_id);
      step(s);
    }
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die("seeding the profile");
}

std::int32_t first_board_of(persistence::DbWriter& writer, std::int32_t profile) {
  auto guard = writer.lock();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(guard->handle(), "SELECT MIN(id) FROM board WHERE profile_id = ?1", -1, &statement, nullptr);
  sqlite3_bind_int(statement, 1, profile);
  sqlite3_step(statement);
  const auto id = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return id;
}

// Waits until the rows of every deleted profile are gone, looking on a read connection of its own
// (a reader waits for no writer, and the removal waits for no reader).
void wait_until_removed(persistence::DbHandles& database) {
  auto reader = database.pool.get();
  if (!reader) die("a read connection");
  sqlite3* db = (*reader)->handle();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM profile_deletion", -1, &statement, nullptr);
  const Clock::time_point until = Clock::now() + std::chrono::minutes(2);
  for (;;) {
    if (sqlite3_step(statement) != SQLITE_ROW) die("counting the deletions under way");
    const auto left = sqlite3_column_int(statement, 0);
    sqlite3_reset(statement);
    if (left == 0) break;
    if (Clock::now() > until) die("the deleted profile's rows are still there");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sqlite3_finalize(statement);
}

// ---- The service calls, each as the window's command makes it: under the service's lock.

awaitable<Result<bool>> delete_profile(Services s, std::int32_t id) {
  auto profiles = co_await s->profile_service.lock();
  co_return co_await profiles->delete_profile(id);
}

awaitable<Result<void>> export_profile(Services s, std::int32_t id, std::string path, std::filesystem::path folder) {
  auto transfer = co_await s->transfer_service.lock();
  co_return co_await transfer->export_profile(id, std::move(path), std::move(folder));
}

awaitable<Result<domain::ImportedProfile>> import_profile(Services s, std::string path, std::filesystem::path folder) {
  auto transfer = co_await s->transfer_service.lock();
  co_return co_await transfer->import_profile(std::move(path), std::move(folder));
}

awaitable<bool> get_board_state(Services s, std::uint32_t board) {
  auto boards = co_await s->board_service.lock();
  auto state = co_await boards->get_board_state(board);
  co_return state && *state && (*state)->items.size() >= items_per_board;
}

awaitable<bool> get_boards(Services s, std::uint32_t profile) {
  auto boards = co_await s->board_service.lock();
  auto listed = co_await boards->get_boards(profile);
  co_return listed && !listed->empty();
}

awaitable<bool> get_profiles(Services s) {
  auto profiles = co_await s->profile_service.lock();
  auto listed = co_await profiles->get_profiles();
  co_return listed && !listed->empty();
}

awaitable<Result<void>> set_item(Services s, domain::ItemInput item) {
  auto items = co_await s->item_service.lock();
  co_return co_await items->set_item(std::move(item));
}

template <class T>
T on(LiveServer& server, awaitable<T> task) {
  return boost::asio::co_spawn(server.executor(), std::move(task), boost::asio::use_future).get();
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A new item on the profile's first board, two states and a press trigger of one action.
domain::ItemInput new_item(std::int32_t board, int row) {
  domain::ItemInput item{.board_id = board, .row = row, .col = 0};
  for (const char* title : {"Off", "On"}) {
    item.states.push_back(domain::StateInput{.uuid = korvel::support::new_uuid_v4(), .title = domain::TitleState{.value = title}});
  }
  domain::TriggerInput trigger{.type = "press"};
  trigger.actions.push_back(domain::EditedAction{.uuid = korvel::support::new_uuid_v4(), .kind = "next-state", .group = "system"});
  item.triggers.push_back(std::move(trigger));
  return item;
}

// Whether `text` is the push of the pressed item's new state.
bool is_press_push(const std::string& text) {
  const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
  if (frame.is_discarded() || !frame.contains("event")) return false;
  const nlohmann::json& event = frame["event"];
  if (event.value("event", "") != "itemsState") return false;
  const nlohmann::json& payload = event.at("payload");
  return payload.is_array() && payload.size() == 1 && payload[0].value("id", 0) == pressed_item;
}

// A device that presses the item again as soon as the push of its last press arrived, keeping when
// each press was sent and answered.
class Presser {
 public:
  explicit Presser(std::uint16_t port) : device_(port, 1) {}

  struct Press {
    Clock::time_point sent;
    Clock::time_point answered;
  };

  void start() {
    stop_ = false;
    presses_.clear();
    thread_ = std::thread([this] {
      const std::string press = event_frame("press", std::to_string(pressed_item));
      while (!stop_) {
        const Clock::time_point sent = Clock::now();
        device_.socket().send(press);
        for (;;) {
          std::optional<std::string> text = device_.socket().read();
          if (!text) die("the presser's connection ended");
          if (is_press_push(*text)) break;
        }
        presses_.push_back(Press{sent, Clock::now()});
      }
    });
  }
  std::vector<Press> stop() {
    stop_ = true;
    thread_.join();
    return std::move(presses_);
  }

 private:
  Device device_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<Press> presses_;
};

struct Figures {
  std::map<std::string, double> ms;
};

const std::vector<std::string> figure_names = {
    "delete_profile",      "export_profile",     "import_profile",       "get_board_state",
    "set_item",            "press during delete p50", "press during delete max", "press alone p50",
    "get_profiles",        "get_boards",         "database opening",   "delete_profile, no presses",
    "delete_profile until gone", "until gone, no presses",
};

Figures measure(int items, int rounds) {
  LiveServer server(4, pressed_item_deck, {{pressed_item, 100}});
  persistence::DbHandles& database = server.database();
  seed_profile(database.writer, items);
  const Services services = server.services();
  const std::filesystem::path folder = server.folder();
  const std::string archive = (folder / "export.zip").string();
  const std::int32_t board = first_board_of(database.writer, big_profile);
  Presser presser(server.port());

  std::vector<double> deletes, exports, imports, board_states, saves, lists, board_lists, openings, quiet_deletes;
  std::vector<double> removals, quiet_removals;
  std::vector<double> during, alone;
  for (int r = 0; r < reads; ++r) {
    Clock::time_point start = Clock::now();
    if (!on(server, get_board_state(services, static_cast<std::uint32_t>(board)))) die("get_board_state");
    board_states.push_back(ms_since(start));
    start = Clock::now();
    if (!on(server, get_boards(services, big_profile))) die("get_boards");
    board_lists.push_back(ms_since(start));
    start = Clock::now();
    if (!on(server, get_profiles(services))) die("get_profiles");
    lists.push_back(ms_since(start));
    start = Clock::now();
    if (auto saved = on(server, set_item(services, new_item(board, 20 + r))); !saved) die(saved.error().to_string());
    saves.push_back(ms_since(start));
  }
  for (int r = 0; r < 5; ++r) {
    const Clock::time_point start = Clock::now();
    auto opened = persistence::create_pool(folder, persistence::PoolOptions{.max_size = 2});
    if (!opened) die(opened.error().to_string());
    openings.push_back(ms_since(start));
  }
  presser.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto& press : presser.stop()) alone.push_back(std::chrono::duration<double, std::milli>(press.answered - press.sent).count());

  for (int r = 0; r < rounds; ++r) {
    Clock::time_point start = Clock::now();
    if (auto done = on(server, export_profile(services, big_profile, archive, folder)); !done) die(done.error().to_string());
    exports.push_back(ms_since(start));
    start = Clock::now();
    auto imported = on(server, import_profile(services, archive, folder));
    if (!imported) die(imported.error().to_string());
    imports.push_back(ms_since(start));

    presser.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point began = Clock::now();
    auto deleted = on(server, delete_profile(services, imported->profile_id));
    const Clock::time_point ended = Clock::now();
    wait_until_removed(database);
    const Clock::time_point gone = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto presses = presser.stop();
    if (!deleted || !*deleted) die("delete_profile");
    deletes.push_back(std::chrono::duration<double, std::milli>(ended - began).count());
    removals.push_back(std::chrono::duration<double, std::milli>(gone - began).count());
    // Every press that was waiting, or made, while the delete ran, its rows' removal included.
    for (const auto& press : presses) {
      if (press.answered >= began && press.sent <= gone) {
        during.push_back(std::chrono::duration<double, std::milli>(press.answered - press.sent).count());
      }
    }

    auto again = on(server, import_profile(services, archive, folder));
    if (!again) die(again.error().to_string());
    start = Clock::now();
    if (auto quiet = on(server, delete_profile(services, again->profile_id)); !quiet || !*quiet) die("delete_profile");
    quiet_deletes.push_back(ms_since(start));
    wait_until_removed(database);
    quiet_removals.push_back(ms_since(start));
  }
  Figures figures;
  figures.ms["delete_profile"] = median(deletes);
  figures.ms["export_profile"] = median(exports);
  figures.ms["import_profile"] = median(imports);
  figures.ms["get_board_state"] = median(board_states);
  figures.ms["set_item"] = median(saves);
  figures.ms["press during delete p50"] = median(during);
  figures.ms["press during delete max"] = during.empty() ? -1 : *std::max_element(during.begin(), during.end());
  figures.ms["press alone p50"] = median(alone);
  figures.ms["get_profiles"] = median(lists);
  figures.ms["get_boards"] = median(board_lists);
  figures.ms["database opening"] = median(openings);
  figures.ms["delete_profile, no presses"] = median(quiet_deletes);
  figures.ms["delete_profile until gone"] = median(removals);
  figures.ms["until gone, no presses"] = median(quiet_removals);
  std::printf("%d items: %zu presses during %d deletes\n", items, during.size(), rounds);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::map<int, Figures> by_size;
  for (const int items : sizes) by_size[items] = measure(items, rounds);

  std::printf("\n%-26s", "ms (median of rounds)");
  for (const int items : sizes) std::printf(" %12d", items);
  std::printf(" %14s\n", "25600 / 6400");
  for (const auto& name : figure_names) {
    std::printf("%-26s", name.c_str());
    for (const int items : sizes) std::printf(" %12.2f", by_size[items].ms[name]);
    std::printf(" %14.2f\n", by_size[25'600].ms[name] / by_size[6'400].ms[name]);
  }
  std::printf("\n");
  using korvel::bench::at_most;
  using korvel::bench::no_target;
  // What the user waits for grows with the profile at most linearly: four times the items, at most
  // five times the time, and a delete at most four and a half. The lists, the opening, the delete
  // with no device pressing and the removal of the rows after the answer are told, not judged.
  for (const auto& name : figure_names) {
    const bool judged = name != "press alone p50" && name != "get_profiles" && name != "get_boards" &&
                        name != "database opening" && name != "delete_profile, no presses" &&
                        name != "delete_profile until gone" && name != "until gone, no presses";
    korvel::bench::verdict(name + " growth, 25,600 vs 6,400 items", by_size[25'600].ms[name] / by_size[6'400].ms[name],
                           !judged ? no_target() : name == "delete_profile" ? at_most(4.5) : at_most(5));
  }
  korvel::bench::verdict("delete_profile of 6,400 items, ms", by_size[6'400].ms["delete_profile"], at_most(200));
  korvel::bench::verdict("delete_profile of 6,400 items with no device pressing, ms",
                         by_size[6'400].ms["delete_profile, no presses"], no_target());
  korvel::bench::verdict("delete_profile of 6,400 items until its rows are gone, ms",
                         by_size[6'400].ms["delete_profile until gone"], no_target());
  korvel::bench::verdict("delete_profile of 6,400 items until its rows are gone with no device pressing, ms",
                         by_size[6'400].ms["until gone, no presses"], no_target());
  // A press on another profile, until the delete's rows are gone, waits for a piece of the removal at
  // most, whatever the profile's size.
  for (const int items : sizes) {
    const std::string of = fmt::format("press during the delete of {},{:03} items", items / 1000, items % 1000);
    korvel::bench::verdict(of + ", p50 ms", by_size[items].ms["press during delete p50"], at_most(1));
    korvel::bench::verdict(of + ", max ms", by_size[items].ms["press during delete max"], at_most(25));
  }
  return 0;
}
