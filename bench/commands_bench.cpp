// get_boards through invoke_dispatch to the answer text, against get_boards on the service under the
// same lock; and reading a set_item argument (15 states, 2 triggers of 20 actions nested under
// if-else roles) from its text, against parsing the same text alone.

#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "app_services/app_services.hpp"
#include "deck_database.hpp"
#include "desktop/frontend/commands/argument_records.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/fake_ports.hpp"
#include "ratio.hpp"
#include "support/json/parse.hpp"

namespace {

namespace json = korvel::support::json;
namespace dc = korvel::desktop::frontend::commands;

// Writes an action and, while depth is above 0, calls itself for one child under each role. The
// child ids append a digit: action(3, 1) writes action 3 with 31 under "then" and 32 under "else".
// At depth 0 the children object stays empty, which is how item_text calls it. The settings value
// is JSON inside a JSON string, hence its escaped quotes.
std::string action(int i, int depth) {
  std::string text = R"({"id":)" + std::to_string(i) + R"(,"uuid":"a-)" + std::to_string(i) +
                     R"(","type":"if-else","group":"system","settings":"{\"value\":1}","enabled":true,"children":{)";
  if (depth > 0) {
    text += R"("then":[)" + action(i * 10 + 1, depth - 1) + R"(],"else":[)" + action(i * 10 + 2, depth - 1) + "]";
  }
  return text + "}}";
}

// The text is built at the first call and then kept, so the two benchmarks that use it parse
// identical input.
const std::string& item_text() {
  static const std::string text = [] {
    std::string t = R"({"item":{"id":1,"boardId":2,"row":0,"col":1,"states":[)";
    for (int s = 0; s < 15; ++s) {
      if (s) t += ',';
      t += R"({"id":)" + std::to_string(s) + R"(,"uuid":"s-)" + std::to_string(s) +
           R"(","name":"State","title":{"font":"Inter","value":"Play","align":"middle","color":"#fff","size":12},)"
           R"("icon":{"id":3,"path":"/files/a.png","version":2,"color":null,"scale":100,"mode":"fill"},)"
           R"("color":{"value":"#123456"}})";
    }
    t += R"(],"triggers":[)";
    for (int g = 0; g < 2; ++g) {
      if (g) t += ',';
      t += R"({"id":)" + std::to_string(g) + R"(,"type":"press","actions":[)";
      // 20 actions per trigger: 10 roots, each with one nested child.
      for (int a = 0; a < 10; ++a) {
        if (a) t += ',';
        // The root is written here and its child by action at depth 0, so a trigger has 10 + 10 =
        // 20 actions and the item 40. The roots leave out id, settings and enabled, which the
        // children have.
        t += R"({"uuid":"r","type":"if-else","group":"system","children":{"then":[)" + action(a, 0) + "]}}";
      }
      t += "]}";
    }
    return t + R"(],"events":[]}})";
  }();
  return text;
}

void BM_ReadSetItemArgument(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse(item_text());
    json::canonicalize(*value);
    // The text has a single top-level member, "item", so the first member's value is the record to
    // read. The steps beyond the parse, which the other benchmark times alone, are canonicalize
    // and this read.
    auto item = json::read_as<dc::SetItemDto>(value->object().front().value);
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_ReadSetItemArgument);

void BM_ParseSetItemText(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse(item_text());
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseSetItemText);

namespace fakes = korvel::desktop::frontend::commands::test;
using korvel::app_services::AppServices;

// The service container over a deck of 12 boards, run by one runtime thread.
struct Deck {
  // Members are destroyed in reverse order, so the database, declared first, outlives the services
  // and the io context that work with it.
  korvel::bench::DeckDatabase database{"commands"};
  boost::asio::io_context io;
  // Keeps io.run() from returning while nothing is queued, as between two benchmark iterations;
  // without it the runner thread would end and later calls would wait for an answer forever.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  boost::asio::thread_pool blocking{2};
  std::shared_ptr<const AppServices> services;
  std::shared_ptr<korvel::shell::ManagedState> state = std::make_shared<korvel::shell::ManagedState>();
  dc::Bodies bodies;
  std::thread runner;

  Deck() {
    std::string sql;
    // Adds eleven boards, ids 2 to 12, to profile 1, the profile that both benchmarks ask for.
    for (int b = 2; b <= 12; ++b) {
      sql += "INSERT INTO board (id, profile_id, uuid, name) VALUES (" + std::to_string(b) + ", 1, 'b" +
             std::to_string(b) + "', 'Board');";
    }
    if (auto seeded = database.handles->writer.lock()->execute_script(sql); !seeded) korvel::bench::die("seed");
    // The ports are test doubles and a stopped audio player, while the pool and writer come from
    // the seeded database.
    korvel::application::AppPorts ports;
    ports.selection = std::make_shared<fakes::MemorySelection>();
    ports.broadcaster = std::make_shared<fakes::Announcements>();
    ports.presence = std::make_shared<fakes::SetPresence>();
    ports.audio = std::make_shared<korvel::platform::StoppedAudioPlayer>();
    ports.hotkeys = std::make_shared<korvel::application::services::HotkeyService>(std::make_shared<fakes::NoKeys>());
    ports.plugin_actions = std::make_shared<fakes::SilentPluginActions>();
    ports.plugin_catalog = std::make_shared<fakes::NoPlugins>();
    ports.variable_store = std::make_shared<korvel::domain::VariableStore>();
    ports.usage = std::make_shared<fakes::RecordedUsage>();
    services = AppServices::create(database.handles->pool, database.handles->writer, ports,
                                   {io.get_executor(), blocking.get_executor()});
    // The container is held here as const, so the cast is needed to hand it over as plain
    // AppServices, the type that get_boards_body requires. Dispatch and baseline thus work on the
    // same board service.
    state->manage(std::const_pointer_cast<AppServices>(services));
    // The name must equal the one given to invoke_dispatch. The lambda is no coroutine itself; it
    // passes the call on to one that keeps its own pointer.
    bodies.task("get_boards", [](std::shared_ptr<const dc::Call> call) { return get_boards_body(call); });
    // Started last, so the thread finds the services and bodies complete.
    runner = std::thread([this] { io.run(); });
  }
  ~Deck() {
    // The order matters: dropping the guard lets io.run() return once its pending work is done,
    // and joining before that would not end. A thread still joinable at its destruction would
    // terminate the program.
    work.reset();
    runner.join();
    blocking.join();
  }

  // The pointer is taken by value, so the coroutine frame keeps the call alive across its
  // suspensions.
  static boost::asio::awaitable<dc::Answer> get_boards_body(std::shared_ptr<const dc::Call> call) {
    auto services = call->require<AppServices>("AppServices");
    auto boards = co_await services->board_service.lock();
    const auto profile_id = static_cast<std::uint32_t>(call->args<dc::ProfileIdArgument>().profile_id);
    auto listed = co_await boards->get_boards(profile_id);
    // Released before the answer is built, so that turning the boards into a response does not
    // hold up others waiting for the lock.
    boards.unlock();
    co_return dc::respond(std::move(listed));
  }
};

// One deck serves both benchmarks. They fetch it before their loops, so seeding and starting the
// thread are not timed; its destructor joins the thread at exit.
Deck& deck() {
  static Deck built;
  return built;
}

void BM_GetBoardsThroughDispatch(benchmark::State& state) {
  Deck& d = deck();
  for (auto _ : state) {
    // A promise can be fulfilled once, so each iteration makes its own.
    std::promise<dc::Answer> answer;
    // Parsed inside the loop because dispatch consumes the payload by move; the parse therefore
    // counts towards the dispatch side.
    auto payload = json::parse(R"({"profileId":1})");
    dc::invoke_dispatch(dc::DispatchContext{d.state, d.io.get_executor(), &d.bodies}, "get_boards",
                        std::move(*payload), [&answer](dc::Answer a) { answer.set_value(std::move(a)); });
    auto text = answer.get_future().get();
    benchmark::DoNotOptimize(text);
  }
}
// The body runs on the runner thread while this one waits, so this thread's processor time would
// miss most of the work; wall time includes it.
BENCHMARK(BM_GetBoardsThroughDispatch)->UseRealTime();

// The floor for the dispatch: the same lock and the same query for profile 1, but no argument
// reading and no answer text. A failed query counts as 0 boards.
boost::asio::awaitable<std::size_t> get_boards_on_service(std::shared_ptr<const AppServices> services) {
  auto boards = co_await services->board_service.lock();
  auto listed = co_await boards->get_boards(1);
  co_return listed ? listed->size() : 0;
}

void BM_GetBoardsOnService(benchmark::State& state) {
  Deck& d = deck();
  for (auto _ : state) {
    // Spawned on the same io context, so this side also pays for the hop to the runner thread and
    // back, and the ratio does not charge that to dispatch alone.
    auto count = boost::asio::co_spawn(d.io, get_boards_on_service(d.services), boost::asio::use_future).get();
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_GetBoardsOnService)->UseRealTime();

}  // namespace

// UseRealTime adds /real_time to a benchmark's reported name, so the names here carry it; the pair
// below is registered without it. A limit of 1.3 allows 130 us where the service alone takes 100.
KORVEL_BENCH_RATIO("get_boards through invoke_dispatch vs on the service",
                   "BM_GetBoardsThroughDispatch/real_time", "BM_GetBoardsOnService/real_time",
                   korvel::bench::at_most(1.3));
KORVEL_BENCH_RATIO("set_item argument read vs parse alone", "BM_ReadSetItemArgument",
                   "BM_ParseSetItemText",
                   korvel::bench::at_most(2));
KORVEL_BENCH_MAIN();
