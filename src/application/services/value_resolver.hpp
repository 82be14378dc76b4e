#pragma once
// Value sources that conditions and operands of a run read: the run's item, a global variable, a
// system value, or a value a plugin provides. Each group of sources has its resolver; the registry
// finds the one for a reference's group. Resolving never fails: a failure is logged where it
// matters and the source then counts as absent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "domain/json_value.hpp"
#include "domain/scalar_value.hpp"
#include "domain/step.hpp"

namespace korvel::application::services {

class ValueResolver {
 public:
  virtual ~ValueResolver() = default;

  virtual std::string_view name() const = 0;
  // `item_id` is absent for runs without an item.
  virtual boost::asio::awaitable<std::optional<domain::ScalarValue>> resolve(
      std::optional<std::uint32_t> item_id, const domain::SourceRef& source) = 0;
};

// Built once at start and only read afterwards, so lookups need no lock.
class ValueResolverRegistry {
 public:
  // Files the resolver under its own name, replacing one already filed there.
  void register_resolver(std::shared_ptr<ValueResolver> resolver);
  // The resolver for every group that has none of its own.
  void set_fallback(std::shared_ptr<ValueResolver> resolver);
  // The resolver filed under exactly `group` (byte-wise), else the fallback, else nothing.
  std::shared_ptr<ValueResolver> get(std::string_view group) const;

 private:
  std::unordered_map<std::string, std::shared_ptr<ValueResolver>> resolvers_;
  std::shared_ptr<ValueResolver> fallback_;
};

// A JSON string, boolean or number as a scalar (integers to the nearest double); null, arrays and
// objects have no scalar form.
std::optional<domain::ScalarValue> scalar_from_json(const domain::JsonValue& value);

}  // namespace korvel::application::services
