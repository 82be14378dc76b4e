/*
 * Builds the records by copying from domain values, with from_item using of for the nested state.
 */
#include "application/records/deck_records.hpp"

namespace korvel::application::records {

CurrentStateDto CurrentStateDto::of(const std::optional<domain::StateSnapshot>& snapshot) {
  if (!snapshot) {
    return {};
  }
  return CurrentStateDto{snapshot->id, snapshot->title, snapshot->icon, snapshot->color};
}

ItemStateDto ItemStateDto::from_item(const domain::Item& item) {
  ItemStateDto dto{item.id, item.board_id, item.row, item.col, std::nullopt};
  // Calling of unconditionally would store a present but empty record instead of leaving the
  // member absent.
  if (item.state) dto.state = CurrentStateDto::of(item.state);
  return dto;
}

}  // namespace korvel::application::records
