// The profile commands: the profiles listed, read, created, renamed and deleted, and a profile's
// layout and style. Each takes the profile service under its mutex.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/dispatch.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"

namespace korvel::desktop::frontend::commands {

namespace profile_handlers {

using app_services::AppServices;
using boost::asio::awaitable;
namespace svc = application::services;

// The caller sends one object under "layout", so the profile id travels inside that object and not
// beside it as in the read commands.
struct LayoutArguments {
  GetLayoutDto layout;
  static constexpr auto arguments() { return std::make_tuple(argument("layout", &LayoutArguments::layout)); }
};

struct StyleArguments {
  GetStyleDto style;
  static constexpr auto arguments() { return std::make_tuple(argument("style", &StyleArguments::style)); }
};

// This function and the ones below hold no co_await or co_return: they are plain functions that
// return the awaitable under_lock gives them. Their own parameters are gone once they return,
// which is why each lambda captures what it needs by value; a capture by reference would dangle.
awaitable<Answer> get_profiles(CallPtr call) {
  return under_lock(call, &AppServices::profile_service, [](svc::ProfileService& s) { return s.get_profiles(); });
}

// The id goes through as_id here and in the layout and style reads, while delete_profile and
// update_profile pass args.id as it is.
awaitable<Answer> get_profile(CallPtr call, ProfileIdArgument args) {
  return under_lock(call, &AppServices::profile_service,
                    [args](svc::ProfileService& s) { return s.get_profile(as_id(args.profile_id)); });
}

awaitable<Answer> get_profile_layout(CallPtr call, ProfileIdArgument args) {
  return under_lock(call, &AppServices::profile_service,
                    [args](svc::ProfileService& s) { return s.get_layout(as_id(args.profile_id)); });
}

awaitable<Answer> get_profile_style(CallPtr call, ProfileIdArgument args) {
  return under_lock(call, &AppServices::profile_service,
                    [args](svc::ProfileService& s) { return s.get_style(as_id(args.profile_id)); });
}

awaitable<Answer> set_profile_layout(CallPtr call, LayoutArguments args) {
  // Only the inner record is captured, as the wrapper has no further use.
  return under_lock(call, &AppServices::profile_service, [sent = args.layout](svc::ProfileService& s) {
    // Filled by position: 3 rows and 5 columns for profile 7 become Layout{7, 3, 5}. The order
    // must follow the members of domain::Layout.
    return s.set_layout(domain::Layout{sent.profile_id, sent.rows, sent.cols});
  });
}

awaitable<Answer> set_profile_style(CallPtr call, StyleArguments args) {
  // The lambda is not mutable, so the captured record is const inside it and its members are
  // copied into the Style, not moved.
  return under_lock(call, &AppServices::profile_service, [sent = std::move(args.style)](svc::ProfileService& s) {
    // Nine values by position, in the order domain::Style declares them. Take care with the last
    // four: the item's color comes before its image, but the outer background's image comes before
    // its color.
    return s.set_style(domain::Style{sent.profile_id, sent.spacing, sent.item_border, sent.item_border_color,
                                     sent.item_border_radius, sent.item_background_color,
                                     sent.item_background_image, sent.background_image, sent.background_color});
  });
}

awaitable<Answer> create_profile(CallPtr call, NameArgument args) {
  return under_lock(call, &AppServices::profile_service,
                    [args = std::move(args)](svc::ProfileService& s) { return s.create_profile(args.name); });
}

// Passes on the id and the name alone; layout and style have their own commands above.
awaitable<Answer> update_profile(CallPtr call, IdAndName args) {
  return under_lock(call, &AppServices::profile_service,
                    [args = std::move(args)](svc::ProfileService& s) { return s.update_profile(args.id, args.name); });
}

awaitable<Answer> delete_profile(CallPtr call, IdArgument args) {
  return under_lock(call, &AppServices::profile_service,
                    [args](svc::ProfileService& s) { return s.delete_profile(args.id); });
}

}  // namespace profile_handlers

// Lists the commands under the names they are called by. A handler without a row here is not
// offered by this table.
std::vector<CommandRow> profile_commands() {
  using namespace profile_handlers;
  return {
      CommandRow("get_profiles", handler<get_profiles>),
      CommandRow("get_profile", handler<get_profile>),
      CommandRow("get_profile_layout", handler<get_profile_layout>),
      CommandRow("get_profile_style", handler<get_profile_style>),
      CommandRow("set_profile_layout", handler<set_profile_layout>),
      CommandRow("set_profile_style", handler<set_profile_style>),
      CommandRow("create_profile", handler<create_profile>),
      CommandRow("update_profile", handler<update_profile>),
      CommandRow("delete_profile", handler<delete_profile>),
  };
}

}  // namespace korvel::desktop::frontend::commands
