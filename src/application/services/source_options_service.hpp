#pragma once
// The choices a plugin offers for one of its option sources, as the editor's pickers ask for them.
// It only asks the plugin and keeps nothing, so it needs no lock of its own.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/json_value.hpp"
#include "domain/operand_option.hpp"
#include "domain/ports/plugin_options_port.hpp"

namespace korvel::application::services {

class SourceOptionsService {
 public:
  explicit SourceOptionsService(std::shared_ptr<domain::PluginOptionsPort> options) : options_(std::move(options)) {}

  // Never fails: a plugin that does not answer, or answers in another form, offers nothing.
  boost::asio::awaitable<std::vector<domain::OperandOption>> get_source_options(std::string plugin_id,
                                                                                std::string key,
                                                                                domain::JsonValue args) const {
    co_return co_await options_->resolve_plugin_options(std::move(plugin_id), std::move(key), std::move(args));
  }

 private:
  std::shared_ptr<domain::PluginOptionsPort> options_;
};

}  // namespace korvel::application::services
