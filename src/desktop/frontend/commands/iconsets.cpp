// The iconset commands: the installed iconsets listed, and one iconset's icons with their markup.

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "domain/catalog.hpp"

namespace korvel::support::json {

namespace services = korvel::application::services;

// An entry carries the icon's name alone, which keeps the listing small. The markup goes out in
// IconSvgDto, through a separate command.
template <>
struct RecordTraits<services::IconEntryDto> {
  using R = services::IconEntryDto;
  static constexpr std::string_view name = "IconEntryDto";
  static constexpr auto fields() { return std::make_tuple(field("name", &R::name)); }
};
template <>
struct RecordTraits<services::IconsetDto> {
  using R = services::IconsetDto;
  static constexpr std::string_view name = "IconsetDto";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &R::name), field("title", &R::title), field("version", &R::version),
                           field("color", &R::color), field("origin", &R::origin), field("icons", &R::icons));
  }
};
template <>
struct RecordTraits<services::IconSvgDto> {
  using R = services::IconSvgDto;
  static constexpr std::string_view name = "IconSvgDto";
  static constexpr auto fields() { return std::make_tuple(field("name", &R::name), field("markup", &R::markup)); }
};

}  // namespace korvel::support::json

namespace korvel::desktop::frontend::commands {

namespace iconset_handlers {

using boost::asio::awaitable;
namespace services = application::services;

// Returns a shared owner and not a reference, because both handlers below suspend while the
// service works and must keep it alive until they resume.
std::shared_ptr<services::IconsetService> iconsets_of(const Call& call) {
  return require_handle(call, &AppRuntime::iconset_service, "IconsetService");
}

awaitable<Answer> get_iconsets(CallPtr call) {
  // Held in a local, so it lives in the coroutine frame across the co_await on the next line.
  auto iconsets = iconsets_of(*call);
  auto listed = co_await iconsets->list_iconsets();
  co_return respond(std::move(listed));
}

// args is taken by value and so is stored in the coroutine frame. args.name therefore stays valid
// for the whole lookup, even if the service keeps a reference to it while suspended.
awaitable<Answer> get_iconset_svgs(CallPtr call, NameArgument args) {
  auto iconsets = iconsets_of(*call);
  auto svgs = co_await iconsets->get_iconset_svgs(args.name);
  co_return respond(std::move(svgs));
}

}  // namespace iconset_handlers

// The text is the command name the frontend calls, and the template argument is the function run
// for it. The two are matched only here, so renaming a handler does not rename its command.
std::vector<CommandRow> iconset_commands() {
  using namespace iconset_handlers;
  return {
      CommandRow("get_iconsets", handler<get_iconsets>),
      CommandRow("get_iconset_svgs", handler<get_iconset_svgs>),
  };
}

}  // namespace korvel::desktop::frontend::commands
