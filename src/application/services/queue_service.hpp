#pragma once
// Queues, the named lanes whose event runs execute one after another. A queue's name is required,
// stored trimmed, unique ignoring case, and never "default" in any ASCII letter case (the lane of
// events without a queue). Callers hold the service's own asynchronous mutex for a whole operation.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/events.hpp"
#include "domain/ports/event_writes.hpp"
#include "domain/result.hpp"

namespace korvel::application::services {

struct QueueDto {
  std::int32_t id = 0;
  std::string name{};
  std::uint64_t event_count = 0;

  friend bool operator==(const QueueDto&, const QueueDto&) = default;
};

class QueueService {
 public:
  explicit QueueService(std::shared_ptr<domain::QueueWrites> writes);

  // Trimmed; empty is QueueNameRequired, "default" ignoring ASCII case QueueNameReserved.
  static domain::Result<std::string> parse_queue_name(std::string_view name);

  // By name ignoring case, with the number of events using each.
  domain::Result<std::vector<QueueDto>> get_queues();
  // The count of a created or renamed queue is not looked up: it is 0.
  domain::Result<QueueDto> create_queue(std::string_view name);
  domain::Result<QueueDto> rename_queue(std::int32_t id, std::string_view name);
  domain::Result<void> delete_queue(std::int32_t id);

 private:
  std::shared_ptr<domain::QueueWrites> writes_;
};

}  // namespace korvel::application::services
