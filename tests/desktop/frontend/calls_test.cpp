/*
 * Sends commands through invoke_from_page as the page would and compares the JSON text it is
 * answered with. Each call is a coroutine run on a one-thread pool, while the test thread waits on
 * its future, so the calls run one after another.
 */
#include "desktop/frontend/calls.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace korvel::desktop::frontend {
namespace {

using shell::Json;

// What the page is answered for each kind of call it may make: a command the shell runs, one the
// grants refuse, one granted but not provided here, and a name no command has.
TEST(FrontendCalls, TellsAnUnavailableCommandFromARefusedAndAnUnknownOne) {
  boost::asio::thread_pool runtime(1);
  boost::asio::thread_pool blocking(1);
  shell::Shell shell;
  const auto answer = [&](const std::string& cmd) {
    auto call = invoke_from_page(&shell, runtime.get_executor(), blocking.get_executor(), "0.9.0", nullptr,
                                 nullptr, cmd, Json());
    // get() blocks the test thread, not the pool thread that runs the coroutine, so the call can
    // finish. It also keeps cmd alive until the answer is there.
    return Json::parse(boost::asio::co_spawn(runtime, std::move(call), boost::asio::use_future).get());
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plugin:app|version", R"({"ok":true,"value":"0.9.0"})"},
      {"plugin:event|listen", R"({"ok":false,"error":"command plugin:event|listen is not available on this system"})"},
      {"plugin:image|new", R"({"ok":false,"error":"command plugin:image|new is not available on this system"})"},
      {"plugin:window|show", R"({"ok":false,"error":"command plugin:window|show is not available on this system"})"},
      {"plugin:updater|download_and_install",
       R"({"ok":false,"error":"command plugin:updater|download_and_install is not available on this system"})"},
      {"plugin:updater|install", R"({"ok":false,"error":"command plugin:updater|install is not available on this system"})"},
      {"plugin:store|get", R"({"ok":false,"error":"command plugin:store|get not allowed"})"},
      {"plugin:fs|read_file", R"({"ok":false,"error":"command plugin:fs|read_file not allowed"})"},
      {"plugin:positioner|move_window", R"({"ok":false,"error":"command plugin:positioner|move_window not allowed"})"},
      {"plugin:window|close", R"({"ok":false,"error":"command plugin:window|close not allowed"})"},
      {"get_bords", R"({"ok":false,"error":"Command get_bords not found"})"},
  };
  // Both sides are parsed before the comparison, so spacing in the answer does not matter, but
  // every member and the exact error text do.
  for (const auto& [cmd, expected] : cases) EXPECT_EQ(answer(cmd), Json::parse(expected)) << cmd;
  // The pools are joined while shell is still alive, so no work left on them can outlast it.
  runtime.join();
  blocking.join();
}

}  // namespace
}  // namespace korvel::desktop::frontend
