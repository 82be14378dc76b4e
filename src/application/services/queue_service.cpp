/*
 * Puts the queue name rules in front of the stored queues and turns the writer's answers into
 * QueueDto values. Creating and renaming both pass the name through parse_queue_name first, so the
 * writer is not called with a refused name. Reading and deleting go straight to the writer.
 */
#include "application/services/queue_service.hpp"

#include <utility>

#include "application/services/mapping.hpp"
#include "support/text/unicode.hpp"

namespace korvel::application::services {

using domain::DomainError;
using domain::Result;

namespace {

// The length is compared first, which keeps reserved[i] in range. Only A to Z are folded, by hand
// and so without regard to the locale: "DeFault" matches, "defaults" does not.
bool is_reserved(std::string_view name) {
  constexpr std::string_view reserved = "default";
  if (name.size() != reserved.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != reserved[i]) return false;
  }
  return true;
}

QueueDto uncounted(domain::Queue queue) { return QueueDto{queue.id, std::move(queue.name), 0}; }

QueueDto counted(domain::QueueWithCount entry) {
  return QueueDto{entry.queue.id, std::move(entry.queue.name), static_cast<std::uint64_t>(entry.count)};
}

}  // namespace

QueueService::QueueService(std::shared_ptr<domain::QueueWrites> writes) : writes_(std::move(writes)) {}

Result<std::string> QueueService::parse_queue_name(std::string_view name) {
  // Trimming comes before both checks, so "   " counts as empty and " Default " as reserved.
  const std::string_view trimmed = support::text::trim(name);
  if (trimmed.empty()) return std::unexpected(DomainError::queue_name_required());
  if (is_reserved(trimmed)) return std::unexpected(DomainError::queue_name_reserved(std::string(trimmed)));
  return std::string(trimmed);
}

Result<std::vector<QueueDto>> QueueService::get_queues() {
  return map_each(writes_->get_queues(), counted);
}

Result<QueueDto> QueueService::create_queue(std::string_view name) {
  auto cleaned = parse_queue_name(name);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  // No check for a name already taken is made here; that is left to writes_.
  return map_result(writes_->create_queue(std::move(*cleaned)), uncounted);
}

Result<QueueDto> QueueService::rename_queue(std::int32_t id, std::string_view name) {
  auto cleaned = parse_queue_name(name);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  return map_result(writes_->rename_queue(id, std::move(*cleaned)), uncounted);
}

Result<void> QueueService::delete_queue(std::int32_t id) { return writes_->delete_queue(id); }

}  // namespace korvel::application::services
