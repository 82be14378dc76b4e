// The analytics commands: the install's analytics id, the screen and the clicks reported, and
// whether the notice about them was shown.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/system.hpp"

namespace korvel::desktop::frontend::commands {

namespace analytics_handlers {

// Read in the order width, height, scale, so when several are missing the rejection names the
// first. The unsigned type makes a negative size fail in reading, before the reporter sees it.
struct ScreenArguments {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 0;
  static constexpr auto arguments() {
    return std::make_tuple(argument("width", &ScreenArguments::width), argument("height", &ScreenArguments::height),
                           argument("scale", &ScreenArguments::scale));
  }
};

struct ClickArguments {
  std::string target;
  std::string page;
  static constexpr auto arguments() {
    return std::make_tuple(argument("target", &ClickArguments::target), argument("page", &ClickArguments::page));
  }
};

// The handlers in this namespace get the reporter here. They receive a shared_ptr, so the reporter
// lives at least as long as the handler holds it.
std::shared_ptr<korvel::usage::UsageReporter> reporter_of(const Call& call) {
  return require_handle(call, &AppRuntime::usage_reporter, "UsageReporter");
}

Answer get_analytics_id(const Call& call) { return respond(domain::Result<std::string>(reporter_of(call)->analytics_id())); }

// The reporter gives back nothing that is looked at, so the page gets an empty success as soon as
// the call returns.
Answer report_screen(const Call& call, const ScreenArguments& args) {
  reporter_of(call)->report_screen(args.width, args.height, args.scale);
  return respond(domain::Result<void>{});
}

Answer track_ui_click(const Call& call, const ClickArguments& args) {
  reporter_of(call)->track_ui_click(args.target, args.page);
  return respond(domain::Result<void>{});
}

Answer get_analytics_notice_shown(const Call& call) { return respond(domain::Result<bool>(reporter_of(call)->notice_shown())); }

// A coroutine, unlike its neighbours, because storing the flag is awaited. The call and the
// reporter are held by value in its frame and so outlive the wait.
boost::asio::awaitable<Answer> mark_analytics_notice_shown(CallPtr call) {
  // A flag that was not stored is no success: the notice would show again at the next start.
  auto reporter = reporter_of(*call);
  domain::Result<void> saved = co_await reporter->mark_notice_shown();
  co_return respond(std::move(saved));
}

}  // namespace analytics_handlers

// Each handler is a template argument, so plain functions and the coroutine, with or without an
// argument record, fit the same kind of row. The strings are the names the page calls, so renaming
// one breaks its callers.
std::vector<CommandRow> analytics_commands() {
  using namespace analytics_handlers;
  return {
      CommandRow("get_analytics_id", handler<get_analytics_id>),
      CommandRow("report_screen", handler<report_screen>),
      CommandRow("track_ui_click", handler<track_ui_click>),
      CommandRow("get_analytics_notice_shown", handler<get_analytics_notice_shown>),
      CommandRow("mark_analytics_notice_shown", handler<mark_analytics_notice_shown>),
  };
}

}  // namespace korvel::desktop::frontend::commands
