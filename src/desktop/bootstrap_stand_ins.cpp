/*
 * Answers plugin requests and connection notices with fixed results, keeping no state and reaching
 * no process. A request naming a plugin or package gets a not-found error built from that id, a
 * connection notice gets an infrastructure error, and stopping everything succeeds. No coroutine
 * here awaits anything, so calls may come in any order.
 */
#include "desktop/bootstrap_stand_ins.hpp"

namespace korvel::desktop::stand_ins {

// The id comes by value because the coroutine starts only once awaited; a reference could dangle
// by then.
boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> IdlePluginService::start_plugin(
    std::string plugin_id) {
  co_return std::unexpected(domain::DomainError::plugin_not_found(std::move(plugin_id)));
}
boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> IdlePluginService::stop_plugin(
    std::string plugin_id) {
  co_return std::unexpected(domain::DomainError::plugin_not_found(std::move(plugin_id)));
}
boost::asio::awaitable<domain::Result<domain::PluginStatusRecord>> IdlePluginService::restart_plugin(
    std::string plugin_id) {
  co_return std::unexpected(domain::DomainError::plugin_not_found(std::move(plugin_id)));
}
// An ordinary function, so its error is ready on return, with no co_await.
domain::Result<domain::PluginStatusRecord> IdlePluginService::plugin_status(std::string_view plugin_id) {
  return std::unexpected(domain::DomainError::plugin_not_found(std::string(plugin_id)));
}
boost::asio::awaitable<domain::Result<domain::DevelopmentLinkView>> IdlePluginService::unlink_development_link(
    std::string package_id) {
  // Keyed by package, so the error is the link's own kind, not the plugin one.
  co_return std::unexpected(domain::DomainError::development_link_not_found(std::move(package_id)));
}
boost::asio::awaitable<domain::Result<void>> IdlePluginService::stop_all_plugins() {
  // Repeated calls succeed alike.
  co_return domain::Result<void>{};
}

// The number is left unnamed and plays no part: for the id "clock", any value gives "no plugin
// process of clock is running".
boost::asio::awaitable<domain::Result<void>> NoPluginProcesses::plugin_connected(std::string plugin_id,
                                                                                std::uint64_t) {
  co_return std::unexpected(domain::DomainError::infrastructure("no plugin process of " + plugin_id + " is running"));
}
boost::asio::awaitable<domain::Result<void>> NoPluginProcesses::plugin_disconnected(std::string plugin_id,
                                                                                   std::uint64_t) {
  // A disconnect fails too, as no earlier connect was accepted or recorded.
  co_return std::unexpected(domain::DomainError::infrastructure("no plugin process of " + plugin_id + " is running"));
}

}  // namespace korvel::desktop::stand_ins
