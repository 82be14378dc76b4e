// The plugin commands: the catalog's plugins with their live status, the plugins that failed to
// load, stopping every plugin process, the editor grants, and a plugin's option lists.

#include "desktop/frontend/commands/arguments.hpp"
#include "desktop/frontend/commands/envelope.hpp"
#include "desktop/frontend/commands/result_records.hpp"
#include "desktop/frontend/commands/system.hpp"
#include "support/json/nlohmann.hpp"
#include "support/json/tree.hpp"

namespace korvel::support::json {

namespace plugin = korvel::packages::plugin;

// The record traits stand above the handlers because C++ wants an explicit specialization declared
// before the first use that would instantiate it, and the respond calls further down are such
// uses. The record name given here differs from the C++ type, so a search for RawProduce does not
// find PluginProduceDto.
template <>
struct RecordTraits<domain::RawProduce> {
  using R = domain::RawProduce;
  static constexpr std::string_view name = "PluginProduceDto";
  static constexpr auto fields() {
    return std::make_tuple(field("key", &R::key), field("name", &R::name), field("type", &R::type));
  }
};
// The JSON keys are spelled out as strings and bound to member pointers, so renaming a C++ member
// leaves the output unchanged, while editing a string changes what the receiver must look for.
template <>
struct RecordTraits<plugin::PluginActionDto> {
  using R = plugin::PluginActionDto;
  static constexpr std::string_view name = "PluginActionDto";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &R::name), field("type", &R::type), field("editor", &R::editor),
                           field("icon", &R::icon), field("produces", &R::produces), field("context", &R::context));
  }
};
template <>
struct RecordTraits<domain::RawSourceParam> {
  using R = domain::RawSourceParam;
  static constexpr std::string_view name = "PluginSourceParamDto";
  static constexpr auto fields() {
    return std::make_tuple(field("key", &R::key), field("name", &R::name), field("editor", &R::editor),
                           field("options", &R::options));
  }
};
// A member added to the C++ record stays out of the JSON until it is also listed here; nothing
// fails to compile to point that out.
template <>
struct RecordTraits<domain::CatalogSource> {
  using R = domain::CatalogSource;
  static constexpr std::string_view name = "PluginSourceDto";
  static constexpr auto fields() {
    return std::make_tuple(field("key", &R::key), field("name", &R::name), field("type", &R::type),
                           field("params", &R::params), field("operand", &R::operand));
  }
};
template <>
struct RecordTraits<domain::RawEventField> {
  using R = domain::RawEventField;
  static constexpr std::string_view name = "PluginEventFieldDto";
  static constexpr auto fields() {
    return std::make_tuple(field("key", &R::key), field("name", &R::name), field("type", &R::type),
                           field("operand", &R::operand));
  }
};
template <>
struct RecordTraits<domain::CatalogEvent> {
  using R = domain::CatalogEvent;
  static constexpr std::string_view name = "PluginEventDto";
  static constexpr auto fields() {
    return std::make_tuple(field("type", &R::type), field("name", &R::name), field("fields", &R::fields));
  }
};
template <>
struct RecordTraits<domain::ConnectionEntry> {
  using R = domain::ConnectionEntry;
  static constexpr std::string_view name = "ConnectionEntry";
  static constexpr auto fields() {
    return std::make_tuple(field("id", &R::id), field("title", &R::title), field("connected", &R::connected));
  }
};
// The two error members are left out of the object when they hold nothing, unlike the other
// thirteen, whose keys are listed as plain fields. A plugin with neither a message nor a code
// therefore ends at "connections", and a reader has to test for the error keys before using them.
template <>
struct RecordTraits<plugin::PluginDto> {
  using R = plugin::PluginDto;
  static constexpr std::string_view name = "PluginDto";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &R::name), field("title", &R::title), field("version", &R::version),
                           field("description", &R::description), field("actions", &R::actions),
                           field("sources", &R::sources), field("events", &R::events), field("icon", &R::icon),
                           field("editor", &R::editor), field("editorPlacement", &R::editor_placement),
                           field("origin", &R::origin), field("status", &R::status),
                           field("connections", &R::connections),
                           omitted_when_absent("errorMessage", &R::error_message),
                           omitted_when_absent("errorCode", &R::error_code));
  }
};
// Here errorCode is a plain field, so its key is not dropped the way PluginDto drops it when
// absent.
template <>
struct RecordTraits<plugin::PluginErrorDto> {
  using R = plugin::PluginErrorDto;
  static constexpr std::string_view name = "PluginErrorDto";
  static constexpr auto fields() {
    return std::make_tuple(field("name", &R::name), field("errorCode", &R::error_code), field("message", &R::message));
  }
};
// The sessionId key is spelled like the argument revoke_editor_grant reads, so the id from an
// issued grant can be sent back under the same name.
template <>
struct RecordTraits<server::state::EditorGrantDto> {
  using R = server::state::EditorGrantDto;
  static constexpr std::string_view name = "EditorGrantDto";
  static constexpr auto fields() { return std::make_tuple(field("sessionId", &R::session_id), field("token", &R::token)); }
};
template <>
struct RecordTraits<domain::OperandOption> {
  using R = domain::OperandOption;
  static constexpr std::string_view name = "OperandOption";
  static constexpr auto fields() { return std::make_tuple(field("value", &R::value), field("label", &R::label)); }
};

}  // namespace korvel::support::json

namespace korvel::desktop::frontend::commands {

namespace plugin_handlers {

// The string is the name the caller has to send and the member pointer is where the value lands;
// the two are tied only by this pair.
struct PluginIdArgument {
  std::string plugin_id;
  static constexpr auto arguments() { return std::make_tuple(argument("pluginId", &PluginIdArgument::plugin_id)); }
};

struct SessionIdArgument {
  std::string session_id;
  static constexpr auto arguments() { return std::make_tuple(argument("sessionId", &SessionIdArgument::session_id)); }
};

// The option list of one parameter of a plugin's source, with the values chosen so far.
struct SourceOptionsArguments {
  std::string group;
  std::string key;
  // Held as a JSON tree because no fixed record is declared for the chosen values;
  // get_source_options converts it before handing it on.
  support::json::Value args;
  static constexpr auto arguments() {
    return std::make_tuple(argument("group", &SourceOptionsArguments::group),
                           argument("key", &SourceOptionsArguments::key),
                           argument("args", &SourceOptionsArguments::args));
  }
};

using boost::asio::awaitable;

// The handlers use the returned pointer without a null check, so they rely on require_handle for a
// missing service. It returns a shared pointer, which lets a suspended coroutine keep the service
// alive.
std::shared_ptr<packages::plugin::PluginService> plugins_of(const Call& call) {
  return require_handle(call, &AppRuntime::plugins, "PluginService");
}

std::shared_ptr<server::state::PluginAuth> grants_of(const Call& call) {
  return require_handle(call, &AppRuntime::plugin_auth, "PluginAuth");
}

awaitable<Answer> get_plugins(CallPtr call) { co_return respond(plugins_of(*call)->list_plugins()); }

// plugin_errors returns the plain list, so it is wrapped into a successful Result for respond;
// list_plugins above is passed on as it comes.
awaitable<Answer> get_plugin_errors(CallPtr call) {
  co_return respond(domain::Result<std::vector<packages::plugin::PluginErrorDto>>(plugins_of(*call)->plugin_errors()));
}

awaitable<Answer> stop_all_plugins(CallPtr call) {
  // The local pointer lives in the coroutine frame and keeps the service alive while the stop is
  // awaited.
  auto plugins = plugins_of(*call);
  auto stopped = co_await plugins->stop_all_plugins();
  co_return respond(std::move(stopped));
}

// The arguments are taken by value so that they are copied into the coroutine frame and plugin_id
// stays valid across the co_await.
awaitable<Answer> issue_editor_grant(CallPtr call, PluginIdArgument args) {
  auto grants = grants_of(*call);
  auto issued = co_await grants->issue_editor_grant(args.plugin_id);
  co_return respond(std::move(issued));
}

// Revokes first and closes second: the grant store is required, the broadcaster is not. With no
// broadcaster, or with no connection id coming back from the store, the close is skipped and the
// command still answers success.
awaitable<Answer> revoke_editor_grant(CallPtr call, SessionIdArgument args) {
  auto grants = grants_of(*call);
  auto broadcaster = optional_handle(*call, &AppRuntime::broadcaster);
  std::optional<server::state::ConnectionId> bound = co_await grants->revoke_editor_grant(args.session_id);
  // The grant store's lock is released by now; the registry's is taken only for the close.
  if (bound && broadcaster) {
    // The id is moved out here, so bound must not be read after this call.
    broadcaster->retire(std::move(*bound), server::state::CloseSignal::RevokedGrant);
  }
  co_return respond(domain::Result<void>{});
}

awaitable<Answer> get_source_options(CallPtr call, SourceOptionsArguments args) {
  // This service is reached through a member of AppServices, whereas the other handlers here go
  // through members of AppRuntime.
  auto source_options = require_handle(*call, &app_services::AppServices::source_options_service, "SourceOptionsService");
  auto options_args = support::json::to_nlohmann(args.args);
  auto options = co_await source_options->get_source_options(
      args.group, args.key, std::move(options_args));
  // The awaited list is wrapped as a success, so an empty list is an ordinary answer and not an
  // error.
  co_return respond(domain::Result<std::vector<domain::OperandOption>>(std::move(options)));
}

}  // namespace plugin_handlers

// Pairs each command name with its handler. The function is a template argument and the name a
// separate string, so a new command needs both a function above and a row here, and renaming one
// does not rename the other.
std::vector<CommandRow> plugin_commands() {
  using namespace plugin_handlers;
  return {
      CommandRow("get_plugins", handler<get_plugins>),
      CommandRow("get_plugin_errors", handler<get_plugin_errors>),
      CommandRow("stop_all_plugins", handler<stop_all_plugins>),
      CommandRow("issue_editor_grant", handler<issue_editor_grant>),
      CommandRow("revoke_editor_grant", handler<revoke_editor_grant>),
      CommandRow("get_source_options", handler<get_source_options>),
  };
}

}  // namespace korvel::desktop::frontend::commands
