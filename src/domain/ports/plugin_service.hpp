#pragma once
// What the Developer Control Channel, the commands and the exit ask of the plugin service: starting,
// stopping and restarting plugin processes, their status, removing a plugin's Development Link, and
// stopping every plugin process at once (for the exit, for good).

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/development_link.hpp"
#include "domain/plugin_status.hpp"
#include "domain/result.hpp"

namespace korvel::domain {

class PluginService {
 public:
  virtual ~PluginService() = default;

  // Each gives the plugin's status record once the runtime has done its part; PluginNotFound for an
  // id the catalog does not list.
  virtual boost::asio::awaitable<Result<PluginStatusRecord>> start_plugin(std::string plugin_id) = 0;
  virtual boost::asio::awaitable<Result<PluginStatusRecord>> stop_plugin(std::string plugin_id) = 0;
  virtual boost::asio::awaitable<Result<PluginStatusRecord>> restart_plugin(std::string plugin_id) = 0;
  virtual Result<PluginStatusRecord> plugin_status(std::string_view plugin_id) = 0;
  // The runtime's own stop of the plugin's process, whether or not the catalog lists the plugin or
  // gives it an entry point: a package being installed is not listed yet, and its grant is still
  // revoked and its status reported stopped. The runtime's failure is returned.
  virtual boost::asio::awaitable<Result<void>> stop_process(std::string plugin_id) = 0;

  // Stops the linked process, removes the link and starts the installed copy when the linked process
  // had been active; the removed link's view.
  virtual boost::asio::awaitable<Result<DevelopmentLinkView>> unlink_development_link(
      std::string package_id) = 0;

  // Stops every plugin process, waits until the runtime has done so and gives its result unchanged.
  virtual boost::asio::awaitable<Result<void>> stop_all_plugins() = 0;

  // The exit's stop_all_plugins: a service that starts plugin processes refuses every start from
  // its beginning on (and takes starts again when it fails, as the exit is then cancelled).
  virtual boost::asio::awaitable<Result<void>> stop_all_plugins_for_exit() { return stop_all_plugins(); }
};

}  // namespace korvel::domain
