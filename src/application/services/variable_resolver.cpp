/*
 * Looks a variable up by uuid under the reader's lock, preferring the live value over the stored
 * one. Both a failed read and an unknown uuid end as an absent value, but only the failure is
 * logged.
 */
#include "application/services/variable_resolver.hpp"

#include <utility>

#include "support/log/log.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::ScalarValue;

namespace {

void log_failure(const std::string& uuid, const domain::DomainError& error) {
  KLOG(warn, "application::services::variable_resolver",
       "Failed to resolve app-global Variable, resolving to None", {{"uuid", uuid}, {"error", error}});
}

}  // namespace

VariableResolver::VariableResolver(std::shared_ptr<VariableReader> variables) : variables_(std::move(variables)) {}

awaitable<std::optional<ScalarValue>> VariableResolver::resolve(std::optional<std::uint32_t>,
                                                                const domain::SourceRef& source) {
  const std::string uuid = source.key;
  // The guard lives until the coroutine ends, so the stored row and the live value are read under
  // the same hold of the lock.
  auto guard = co_await variables_->lock();
  auto variable = co_await variables_->find_by_uuid(uuid);
  if (!variable) {
    log_failure(uuid, variable.error());
    co_return std::nullopt;
  }
  if (!*variable) co_return std::nullopt;
  auto live = variables_->in_memory_value((*variable)->uuid);
  if (!live) {
    log_failure(uuid, live.error());
    co_return std::nullopt;
  }
  // Two layers are unwrapped here: the Result, checked above, and the optional that is empty when
  // no live value exists.
  if (*live) co_return std::move(**live);
  co_return std::move((*variable)->value);
}

}  // namespace korvel::application::services
