/*
 * Resolves a source reference by its kind: a variable from the values already pushed, a query by
 * asking the plugin and waiting for its answer. Both paths reduce the JSON they get to a scalar.
 * There is no error result: whatever cannot be resolved comes back as an absent value, and the log
 * tells some of the causes apart.
 */
#include "application/services/plugin_source_resolver.hpp"

#include <utility>

#include "support/log/log.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::ScalarValue;

namespace {

void log_source(support::log::Level level, std::string_view message, const domain::SourceRef& source) {
  support::log::emit(level, "application::services::plugin_source_resolver", message,
                     {{"group", source.group}, {"key", source.key}});
}

}  // namespace

PluginSourceResolver::PluginSourceResolver(std::shared_ptr<domain::VariableStore> store,
                                           std::shared_ptr<domain::PluginQueryPort> query,
                                           std::shared_ptr<domain::PluginCatalog> catalog)
    : store_(std::move(store)), query_(std::move(query)), catalog_(std::move(catalog)) {}

awaitable<std::optional<ScalarValue>> PluginSourceResolver::resolve(std::optional<std::uint32_t> item_id,
                                                                    const domain::SourceRef& source) {
  switch (source.kind) {
    case domain::SourceKind::Variable: {
      auto pushed = store_->get(source.group, source.key);
      // A value never pushed and a pushed one that is no scalar both end as absent, without a log
      // line.
      if (!pushed) co_return std::nullopt;
      co_return scalar_from_json(*pushed);
    }
    case domain::SourceKind::Query: {
      // Tested before the query, so the plugin is not asked a question it needs an item for. A
      // source that does not require an item is still asked, with an empty item_id.
      if (!item_id && catalog_->source_requires_item(source.group, source.key)) {
        log_source(support::log::Level::info,
                   "Query source requires an item_id but none was provided (item-less run); resolving absent",
                   source);
        co_return std::nullopt;
      }
      auto answer = co_await query_->resolve_query_source(source.group, source.key, item_id, source.args);
      if (!answer) co_return std::nullopt;
      auto value = scalar_from_json(*answer);
      // Only logged: `value` is already empty here and is returned as such. A query without any
      // answer has left above, so this warning means that the plugin did answer.
      if (!value) {
        log_source(support::log::Level::warn,
                   "Plugin query returned a null/non-scalar value, resolving to None (falls to else)",
                   source);
      }
      co_return value;
    }
    // Leaves the switch for the warning below; a run source has no value here.
    case domain::SourceKind::Run:
      break;
  }
  log_source(support::log::Level::warn,
             "Run source reached the plugin resolver (should have been short-circuited)",
             source);
  co_return std::nullopt;
}

}  // namespace korvel::application::services
