/*
 * Manages global variables as stored rows with a map of live values laid over them. Each change
 * goes to the store first, then to the map, then to the notifier, so a failed write leaves the map
 * and the listeners as they were. The shared mutex in the service guards only the map.
 * VariableAccess adds an asynchronous mutex around whole operations, which the service's own
 * methods do not take.
 */
#include "application/services/variable_service.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "support/text/unicode.hpp"
#include "support/try.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::DomainError;
using domain::Result;
using domain::ScalarValue;
using domain::Variable;

namespace {

constexpr std::size_t max_name_chars = 80;

}  // namespace

VariableDto to_variable_dto(Variable variable) {
  return VariableDto{std::move(variable.uuid), std::move(variable.name), variable.type, variable.persistent,
                     std::move(variable.value)};
}

VariableService::VariableService(std::shared_ptr<const domain::VariableRepository> variables,
                                 std::shared_ptr<domain::ReadConnections> reads,
                                 std::shared_ptr<domain::VariableWrites> writes, Notifier notifier)
    : variables_(std::move(variables)),
      reads_(std::move(reads)),
      writes_(std::move(writes)),
      notifier_(std::move(notifier)) {}

// Returns the trimmed name, and callers store that result instead of their input. The checks work
// on a view into the argument, so the name is copied only once it has passed.
Result<std::string> VariableService::validate_variable_name(std::string_view name) {
  const std::string_view trimmed = support::text::trim(name);
  if (trimmed.empty()) return std::unexpected(DomainError::variable_name_required());
  // The limit applies after trimming, so surrounding blanks do not count: 80 characters pass and
  // 81 fail.
  if (support::text::char_count(trimmed) > max_name_chars) {
    return std::unexpected(
        DomainError::invalid_variable_name(fmt::format("name must be at most {} characters", max_name_chars)));
  }
  if (support::text::contains_control(trimmed)) {
    return std::unexpected(DomainError::invalid_variable_name("name must not contain control characters"));
  }
  return std::string(trimmed);
}

// A C++ lock cannot be left poisoned by a failed holder, so the map operations cannot fail; they keep
// the Result form so that callers handle the failure the design allows for.
Result<void> VariableService::store_value(std::string uuid, ScalarValue value) {
  std::unique_lock lock(values_mutex_);
  values_.insert_or_assign(std::move(uuid), std::move(value));
  return {};
}

Result<std::optional<ScalarValue>> VariableService::cached_value(std::string_view uuid) const {
  std::shared_lock lock(values_mutex_);
  const auto found = values_.find(std::string(uuid));
  if (found == values_.end()) return std::optional<ScalarValue>();
  // The value is copied out while the shared lock is held, so the caller keeps no reference into a
  // map that a later store may change.
  return std::optional<ScalarValue>(found->second);
}

Result<void> VariableService::forget_value(std::string_view uuid) {
  std::unique_lock lock(values_mutex_);
  // Erasing a uuid that has no entry does nothing, so forgetting a value that was never cached
  // also succeeds.
  values_.erase(std::string(uuid));
  return {};
}

awaitable<Result<std::vector<VariableDto>>> VariableService::get_variables() const {
  // The lambda holds its own shared pointer to the repository instead of reaching it through the
  // service.
  auto read = [variables = variables_](domain::DbConnection& db) { return variables->list(db); };
  KORVEL_CO_TRY(listed, co_await domain::read_with<std::vector<Variable>>(*reads_, std::move(read)));
  // Each name is lower-cased once, not at every comparison.
  struct Keyed {
    std::string lower;
    VariableDto dto;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(listed->size());
  {
    // One shared lock covers the overlay of all rows and ends with this block, before the sort, so
    // writers do not wait for the sorting.
    std::shared_lock lock(values_mutex_);
    for (auto& variable : *listed) {
      if (const auto found = values_.find(variable.uuid); found != values_.end()) variable.value = found->second;
      // The key must be built before the next line moves the variable and its name away.
      std::string lower = support::text::to_lower(variable.name);
      keyed.push_back(Keyed{std::move(lower), to_variable_dto(std::move(variable))});
    }
  }
  // Sorts by lower-cased name, then by the name as written: "beta", "Beta", "alpha" becomes
  // "alpha", "Beta", "beta", since 'B' is below 'b' in byte order. Variables with identical names
  // keep the order the repository listed them in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.dto.name < b.dto.name;
  });
  std::vector<VariableDto> dtos;
  dtos.reserve(keyed.size());
  for (auto& entry : keyed) dtos.push_back(std::move(entry.dto));
  co_return dtos;
}

awaitable<Result<VariableDto>> VariableService::create_variable(std::string name, domain::VariableType type,
                                                                bool persistent) {
  KORVEL_CO_TRY(cleaned, validate_variable_name(name));
  // A new variable starts at 0 for a number, false for a boolean and an empty string for every
  // other type.
  ScalarValue initial = type == domain::VariableType::Number    ? ScalarValue(0.0)
                        : type == domain::VariableType::Boolean ? ScalarValue(false)
                                                                : ScalarValue(std::string());
  KORVEL_CO_TRY(created, writes_->create_variable(std::move(*cleaned), type, persistent, std::move(initial)));
  // The map takes uuid and value from the row the write returned, and this has to precede the move
  // into the DTO below.
  KORVEL_CO_CHECK(store_value(created->uuid, created->value));
  co_await notifier_.variable_updated(*created);
  co_return to_variable_dto(std::move(*created));
}

awaitable<Result<VariableDto>> VariableService::update_variable(std::string uuid, std::string name, bool persistent,
                                                                ScalarValue value) {
  KORVEL_CO_TRY(cleaned, validate_variable_name(name));
  KORVEL_CO_TRY(updated, writes_->update_variable(std::move(uuid), std::move(*cleaned), persistent, std::move(value)));
  KORVEL_CO_CHECK(store_value(updated->uuid, updated->value));
  co_await notifier_.variable_updated(*updated);
  co_return to_variable_dto(std::move(*updated));
}

// Gives the stored row alone, without the live value. Callers that need the current value combine
// it with cached_value, as load_variable does.
awaitable<Result<std::optional<Variable>>> VariableService::find_variable(std::string uuid) const {
  auto read = [variables = variables_, uuid = std::move(uuid)](domain::DbConnection& db) {
    return variables->find_by_uuid(db, uuid);
  };
  co_return co_await domain::read_with<std::optional<Variable>>(*reads_, std::move(read));
}

// The row is looked up first, so a uuid without a row yields nothing even if the map has a value
// for it. With 3 stored and 5 in the map the result is 5; with no map entry it is 3.
awaitable<Result<std::optional<ScalarValue>>> VariableService::load_variable(std::string uuid) const {
  KORVEL_CO_TRY(variable, co_await find_variable(uuid));
  if (!*variable) co_return std::optional<ScalarValue>();
  KORVEL_CO_TRY(cached, cached_value(uuid));
  if (*cached) co_return std::move(*cached);
  co_return std::optional<ScalarValue>(std::move((*variable)->value));
}

awaitable<Result<VariableDto>> VariableService::set_and_broadcast(std::string uuid, ScalarValue value) {
  // Both arguments are passed as copies because they are needed again for the map and the
  // notification.
  KORVEL_CO_TRY(written, writes_->set_value(uuid, value));
  KORVEL_CO_CHECK(store_value(uuid, value));
  Variable variable = std::move(*written);
  // The value just set replaces whatever the returned row holds, so the notification and the DTO
  // agree with the map.
  variable.value = std::move(value);
  co_await notifier_.variable_updated(variable);
  co_return to_variable_dto(std::move(variable));
}

awaitable<Result<void>> VariableService::delete_variable(std::string uuid) {
  // The row goes first: if its deletion fails, the live value stays and no deletion is announced.
  KORVEL_CO_CHECK(writes_->delete_variable(uuid));
  KORVEL_CO_CHECK(forget_value(uuid));
  co_await notifier_.variable_deleted(std::move(uuid));
  co_return Result<void>{};
}

VariableAccess::VariableAccess(std::shared_ptr<VariableService> service,
                               std::shared_ptr<support::async::AsyncMutex> mutex)
    : service_(std::move(service)), mutex_(std::move(mutex)) {}

// The caller has to keep the returned guard for as long as its operation runs. find_by_uuid and
// in_memory_value take no asynchronous lock themselves and so fit under it, while set_value and
// set_value_with acquire this same mutex.
awaitable<support::async::AsyncMutex::Guard> VariableAccess::lock() { co_return co_await mutex_->lock(); }

awaitable<Result<std::optional<Variable>>> VariableAccess::find_by_uuid(std::string uuid) {
  co_return co_await service_->find_variable(std::move(uuid));
}

Result<std::optional<ScalarValue>> VariableAccess::in_memory_value(std::string_view uuid) const {
  return service_->cached_value(uuid);
}

awaitable<Result<void>> VariableAccess::set_value(std::string uuid, ScalarValue value) {
  auto guard = co_await mutex_->lock();
  KORVEL_CO_CHECK(co_await service_->set_and_broadcast(std::move(uuid), std::move(value)));
  co_return Result<void>{};
}

// Loading, deciding and writing share one guard, so no other holder of the mutex can change the
// value in between. If the current value is 4 and the decision returns 5, then 5 is written and
// broadcast.
awaitable<Result<void>> VariableAccess::set_value_with(std::string uuid, action_service::VariableDecision decide) {
  auto guard = co_await mutex_->lock();
  KORVEL_CO_TRY(current, co_await service_->load_variable(uuid));
  // The decision receives an empty optional when the uuid has no stored row.
  auto next = decide(*current);
  // A decision without a value counts as success and neither writes nor notifies.
  if (!next) co_return Result<void>{};
  KORVEL_CO_CHECK(co_await service_->set_and_broadcast(std::move(uuid), std::move(*next)));
  co_return Result<void>{};
}

}  // namespace korvel::application::services
