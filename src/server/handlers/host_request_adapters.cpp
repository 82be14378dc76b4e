/*
 * Carries query, options and action requests from the domain to plugins and converts the replies
 * back into domain values. The three adapters follow one path: check the catalog for a
 * declaration, build a HostRequest, await the broker with the configured deadline, then convert
 * the reply. Refusals and missing replies come back as an empty optional or an empty list, not as
 * errors, so a caller cannot tell them apart; the difference shows only in the logs. The adapters
 * keep nothing between calls.
 */
#include "server/handlers/host_request_adapters.hpp"

#include <string_view>
#include <utility>

#include "server/messages/lists.hpp"
#include "server/security.hpp"
#include "support/json/nlohmann.hpp"
#include "support/log/log.hpp"

namespace korvel::server::handlers {

namespace {

namespace msg = messages;
using boost::asio::awaitable;

// Item ids are the database's positive 32-bit ids; a run without an item sends 0.
std::int32_t wire_item_id(std::optional<std::uint32_t> item_id) {
  // The cast keeps the value for ids up to 2147483647. The 0 cannot be confused with a real item
  // because stored ids start above it.
  return item_id ? static_cast<std::int32_t>(*item_id) : 0;
}

// The security event of a refused request; the plugin's live connection is looked up only to name it.
void reject(state::PluginRequestBroker& broker, const std::string& plugin_id, std::string_view endpoint,
            std::string_view violation_code) {
  // The lookup may find no connection; the event is logged all the same, since the refusal rests
  // on the catalog and not on whether the plugin is connected.
  const std::optional<state::ConnectionId> connection = broker.find_plugin(plugin_id);
  security::log_host_request_rejected(plugin_id, connection, endpoint, violation_code);
}

}  // namespace

PluginQueryAdapter::PluginQueryAdapter(std::shared_ptr<const domain::PluginCatalog> catalog,
                                       std::shared_ptr<state::PluginRequestBroker> broker,
                                       std::chrono::milliseconds deadline)
    : catalog_(std::move(catalog)), broker_(std::move(broker)), deadline_(deadline) {}

awaitable<std::optional<domain::JsonValue>> PluginQueryAdapter::resolve_query_source(
    std::string plugin_id, std::string source_key, std::optional<std::uint32_t> item_id, domain::JsonValue args) {
  // Checked before the broker is involved, so an undeclared key is never sent to the plugin.
  if (!catalog_->has_query_source(plugin_id, source_key)) {
    reject(*broker_, plugin_id, "resolveSource", "UNDECLARED_QUERY_SOURCE");
    co_return std::nullopt;
  }
  // source_key is copied into the request, and plugin_id is likewise not moved into the broker
  // call, because the warning below still names both.
  msg::HostRequest request{
      msg::HostRequest::ResolveSource{source_key, wire_item_id(item_id), support::json::from_nlohmann(args)}};
  std::optional<msg::JsonValue> reply =
      co_await broker_->request(plugin_id, std::move(request), deadline_, msg::HostRequestKind::resolve_source);
  // Empty means that no reply came. A reply of JSON null is a filled optional and goes on to the
  // conversion as a value.
  if (!reply) {
    KLOG(warn, "server::plugin_query", "Plugin unavailable for Query Source; resolving absent (falls to else)",
         {{"plugin", plugin_id}, {"key", source_key}});
    co_return std::nullopt;
  }
  co_return support::json::to_nlohmann(*reply);
}

PluginOptionsAdapter::PluginOptionsAdapter(std::shared_ptr<const domain::PluginCatalog> catalog,
                                           std::shared_ptr<state::PluginRequestBroker> broker,
                                           std::chrono::milliseconds deadline)
    : catalog_(std::move(catalog)), broker_(std::move(broker)), deadline_(deadline) {}

awaitable<std::vector<domain::OperandOption>> PluginOptionsAdapter::resolve_plugin_options(std::string plugin_id,
                                                                                          std::string source_key,
                                                                                          domain::JsonValue args) {
  if (!catalog_->has_options_source(plugin_id, source_key)) {
    reject(*broker_, plugin_id, "resolveOptions", "UNDECLARED_OPTIONS_SOURCE");
    co_return std::vector<domain::OperandOption>{};
  }
  msg::HostRequest request{msg::HostRequest::ResolveOptions{source_key, support::json::from_nlohmann(args)}};
  std::optional<msg::JsonValue> reply =
      co_await broker_->request(plugin_id, std::move(request), deadline_, msg::HostRequestKind::resolve_options);
  // A missing reply gives an empty list without a log line from here; the warning below is for a
  // reply that arrived but could not be read.
  if (!reply) co_return std::vector<domain::OperandOption>{};
  // Reading consumes the reply. If it fails, the caller gets no options at all, not a partial
  // list.
  auto options = msg::read_option_list(std::move(*reply));
  if (!options) {
    KLOG(warn, "server::plugin_options",
         "Plugin Options reply was not a list of { value, label }; resolving empty list",
         {{"plugin", plugin_id}, {"key", source_key}, {"error", options.error().to_string()}});
    co_return std::vector<domain::OperandOption>{};
  }
  // The explicit move is needed because the list sits inside the result object; returning the
  // dereferenced value alone would copy it.
  co_return std::move(*options);
}

PluginActionAdapter::PluginActionAdapter(std::shared_ptr<const domain::PluginCatalog> catalog,
                                         std::shared_ptr<state::PluginRequestBroker> broker,
                                         std::chrono::milliseconds deadline)
    : catalog_(std::move(catalog)), broker_(std::move(broker)), deadline_(deadline) {}

awaitable<std::optional<domain::ProducedValues>> PluginActionAdapter::trigger_plugin_action(
    std::string plugin_id, std::string action_id, std::string action_uuid, std::optional<std::uint32_t> item_id,
    domain::JsonValue args) {
  // This has to come before the request is built, which moves action_id away.
  if (!catalog_->has_action(plugin_id, action_id)) {
    reject(*broker_, plugin_id, "trigger", "UNDECLARED_ACTION");
    co_return std::nullopt;
  }
  msg::HostRequest request{msg::HostRequest::Trigger{std::move(action_id), std::move(action_uuid),
                                                     wire_item_id(item_id), support::json::from_nlohmann(args)}};
  // Nothing below names the plugin, so its id can be moved here, unlike in the query adapter.
  std::optional<msg::JsonValue> reply =
      co_await broker_->request(std::move(plugin_id), std::move(request), deadline_, msg::HostRequestKind::trigger);
  if (!reply) co_return std::nullopt;
  // From here the answer is a filled optional, which tells the caller that the plugin replied. An
  // object yields one entry per member, so {"count": 3} gives count with the value 3; a reply such
  // as true or a list yields a filled optional with no entries.
  domain::ProducedValues produced;
  if (reply->is_object()) {
    // The reply is held canonical: each member once, in key order.
    for (const support::json::Member& member : reply->object()) {
      produced.insert_or_assign(member.key, support::json::to_nlohmann(member.value));
    }
  }
  co_return produced;
}

}  // namespace korvel::server::handlers
