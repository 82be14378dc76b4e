#pragma once
// The application's questions to plugin processes, put as host requests through the request broker.
// Each adapter first checks the question against what the plugin's manifest declares: an undeclared
// key or action is refused with a security event ("Host request rejected by the Plugin manifest",
// naming the plugin's live connection when it has one) and never reaches the plugin. A declared one
// goes out as one host request and waits for the reply up to the adapter's deadline. No adapter ever
// fails: every problem ends in an absent answer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/ports/plugin_action_port.hpp"
#include "domain/ports/plugin_catalog.hpp"
#include "domain/ports/plugin_options_port.hpp"
#include "domain/ports/plugin_query_port.hpp"
#include "server/state/request_broker.hpp"

namespace korvel::server::handlers {

inline constexpr std::chrono::milliseconds query_deadline{1'000};
inline constexpr std::chrono::milliseconds options_deadline{1'000};
inline constexpr std::chrono::milliseconds action_deadline{30'000};

// The value of a query source. An item-less question is sent with "itemId" 0.
class PluginQueryAdapter final : public domain::PluginQueryPort {
 public:
  PluginQueryAdapter(std::shared_ptr<const domain::PluginCatalog> catalog,
                     std::shared_ptr<state::PluginRequestBroker> broker,
                     std::chrono::milliseconds deadline = query_deadline);

  // The reply's value as it came. A declared source that gets no reply is logged (WARN, target
  // "server::plugin_query") and answers nothing, which its caller reads as no value.
  boost::asio::awaitable<std::optional<domain::JsonValue>> resolve_query_source(
      std::string plugin_id, std::string source_key, std::optional<std::uint32_t> item_id,
      domain::JsonValue args) override;

 private:
  std::shared_ptr<const domain::PluginCatalog> catalog_;
  std::shared_ptr<state::PluginRequestBroker> broker_;
  std::chrono::milliseconds deadline_;
};

// The choices of an options source; no answer, or a reply that is not a list of { value, label }
// (logged, WARN, target "server::plugin_options"), gives the empty list.
class PluginOptionsAdapter final : public domain::PluginOptionsPort {
 public:
  PluginOptionsAdapter(std::shared_ptr<const domain::PluginCatalog> catalog,
                       std::shared_ptr<state::PluginRequestBroker> broker,
                       std::chrono::milliseconds deadline = options_deadline);

  boost::asio::awaitable<std::vector<domain::OperandOption>> resolve_plugin_options(std::string plugin_id,
                                                                                    std::string source_key,
                                                                                    domain::JsonValue args) override;

 private:
  std::shared_ptr<const domain::PluginCatalog> catalog_;
  std::shared_ptr<state::PluginRequestBroker> broker_;
  std::chrono::milliseconds deadline_;
};

// Runs one of a plugin's actions. A reply whose "produces" is an object gives its members; any other
// reply gives an empty map (the plugin answered, producing nothing).
class PluginActionAdapter final : public domain::PluginActionPort {
 public:
  PluginActionAdapter(std::shared_ptr<const domain::PluginCatalog> catalog,
                      std::shared_ptr<state::PluginRequestBroker> broker,
                      std::chrono::milliseconds deadline = action_deadline);

  boost::asio::awaitable<std::optional<domain::ProducedValues>> trigger_plugin_action(
      std::string plugin_id, std::string action_id, std::string action_uuid, std::optional<std::uint32_t> item_id,
      domain::JsonValue args) override;

 private:
  std::shared_ptr<const domain::PluginCatalog> catalog_;
  std::shared_ptr<state::PluginRequestBroker> broker_;
  std::chrono::milliseconds deadline_;
};

}  // namespace korvel::server::handlers
