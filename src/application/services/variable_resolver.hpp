#pragma once
// The "variables" sources: a global variable by uuid, with the value it has in memory when it has
// one, else its stored value. The whole lookup holds the variable service's lock, so it never
// overlaps another variable operation.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "application/services/value_resolver.hpp"
#include "domain/result.hpp"
#include "domain/variable.hpp"
#include "support/async/mutex.hpp"

namespace korvel::application::services {

// What the resolver needs of the variable service.
class VariableReader {
 public:
  virtual ~VariableReader() = default;

  // The variable service's own lock, held for one whole operation.
  virtual boost::asio::awaitable<support::async::AsyncMutex::Guard> lock() = 0;
  // The stored variable, read on a pooled connection.
  virtual boost::asio::awaitable<domain::Result<std::optional<domain::Variable>>> find_by_uuid(
      std::string uuid) = 0;
  // The value held in memory for the variable, if any; a poisoned value map is Infrastructure
  // ("variable lock poisoned: ...").
  virtual domain::Result<std::optional<domain::ScalarValue>> in_memory_value(std::string_view uuid) const = 0;
};

class VariableResolver final : public ValueResolver {
 public:
  explicit VariableResolver(std::shared_ptr<VariableReader> variables);

  std::string_view name() const override { return "variables"; }
  boost::asio::awaitable<std::optional<domain::ScalarValue>> resolve(
      std::optional<std::uint32_t> item_id, const domain::SourceRef& source) override;

 private:
  std::shared_ptr<VariableReader> variables_;
};

}  // namespace korvel::application::services
