// The iconset commands: the installed iconsets listed, and one iconset's icons with their markup.

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "domain/catalog.hpp"

namespace korvel::support::json {

namespace services = korvel::application::services;

template <>
struct Writer<services::IconsetDto> {
  static void write(std::string& out, const services::IconsetDto& iconset) {
    out += R"({"name":)";
    write_string(out, iconset.name);
    out += R"(,"title":)";
    write_string(out, iconset.title);
    out += R"(,"version":)";
    write_as(out, iconset.version);
    out += R"(,"color":)";
    write_string(out, domain::as_str(iconset.color));
    out += R"(,"origin":)";
    write_string(out, domain::as_str(iconset.origin));
    out += R"(,"icons":[)";
    for (std::size_t i = 0; i < iconset.icons.size(); ++i) {
      out += i == 0 ? R"({"name":)" : R"(,{"name":)";
      write_string(out, iconset.icons[i]);
      out += '}';
    }
    out += "]}";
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

std::shared_ptr<services::IconsetService> iconsets_of(const Call& call) {
  return require_handle(call, &AppRuntime::iconset_service, "IconsetService");
}

awaitable<Answer> get_iconsets(CallPtr call) {
  auto iconsets = iconsets_of(*call);
  auto listed = co_await iconsets->list_iconsets();
  co_return respond(std::move(listed));
}

awaitable<Answer> get_iconset_svgs(CallPtr call, NameArgument args) {
  auto iconsets = iconsets_of(*call);
  auto svgs = co_await iconsets->get_iconset_svgs(args.name);
  co_return respond(std::move(svgs));
}

}  // namespace iconset_handlers

std::vector<CommandRow> iconset_commands() {
  using namespace iconset_handlers;
  return {
      CommandRow("get_iconsets", handler<get_iconsets>),
      CommandRow("get_iconset_svgs", handler<get_iconset_svgs>),
  };
}

}  // namespace korvel::desktop::frontend::commands
