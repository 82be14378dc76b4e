/*
 * Files resolvers in a map under the name each one reports and converts JSON scalars to domain
 * values. A lookup yields a null pointer only when neither the map nor the fallback has a
 * resolver, so callers must allow for that.
 */
#include "application/services/value_resolver.hpp"

#include <utility>

namespace korvel::application::services {

void ValueResolverRegistry::register_resolver(std::shared_ptr<ValueResolver> resolver) {
  // The name is copied into an owned string first, because the next line moves the resolver it is
  // read from.
  std::string name(resolver->name());
  resolvers_.insert_or_assign(std::move(name), std::move(resolver));
}

void ValueResolverRegistry::set_fallback(std::shared_ptr<ValueResolver> resolver) {
  fallback_ = std::move(resolver);
}

std::shared_ptr<ValueResolver> ValueResolverRegistry::get(std::string_view group) const {
  if (auto found = resolvers_.find(std::string(group)); found != resolvers_.end()) return found->second;
  return fallback_;
}

std::optional<domain::ScalarValue> scalar_from_json(const domain::JsonValue& value) {
  switch (value.type()) {
    case domain::JsonValue::value_t::string:
      return domain::ScalarValue(value.get_ref<const std::string&>());
    case domain::JsonValue::value_t::boolean:
      return domain::ScalarValue(value.get<bool>());
    case domain::JsonValue::value_t::number_float:
      return domain::ScalarValue(value.get<double>());
    case domain::JsonValue::value_t::number_unsigned:
      // Above 2^53 neighbouring integers share a double: 9007199254740993 becomes
      // 9007199254740992. Unsigned values have their own case because those above the int64
      // maximum would not survive a signed read.
      return domain::ScalarValue(static_cast<double>(value.get<std::uint64_t>()));
    case domain::JsonValue::value_t::number_integer:
      return domain::ScalarValue(static_cast<double>(value.get<std::int64_t>()));
    default:
      return std::nullopt;
  }
}

}  // namespace korvel::application::services
