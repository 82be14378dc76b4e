#pragma once
// Asks a plugin for the choices of one of its options sources.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/json_value.hpp"
#include "domain/operand_option.hpp"

namespace korvel::domain {

class PluginOptionsPort {
 public:
  virtual ~PluginOptionsPort() = default;

  // The plugin's options; empty when its reply is not a list of options.
  virtual boost::asio::awaitable<std::vector<OperandOption>> resolve_plugin_options(
      std::string plugin_id, std::string source_key, JsonValue args) = 0;
};

}  // namespace korvel::domain
