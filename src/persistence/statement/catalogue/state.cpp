#include "persistence/statement/catalogue/state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "persistence/statement/catalogue/shared.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace state {

using namespace catalogue_shared;  // NOLINT: the helpers every table's statements are written with

// The join yields a row per icon, so a state can span several rows; ordering by state id keeps
// them next to each other.
Sql list_by_item(std::int32_t item_id) {
  static const FixedText sql(select_joined(state_join(), Filter::eq(t::state, "item_id", 0), {{&t::state, "id"}}));
  return sql.with({item_id});
}

// The nested queries go from profile to boards to items, and only the innermost one binds a value,
// so the profile id is the single parameter.
Sql list_by_profile(std::int32_t profile_id) {
  static const FixedText sql(
      select_joined(state_join(), Filter::in_query(t::state, "item_id", item_ids_of_profile(0)), {{&t::state, "id"}}));
  return sql.with({profile_id});
}

Sql list_ids_by_item(std::int32_t item_id) {
  // Reads `state` without the join, so each id comes once however many icons the state has.
  static const FixedText sql(Select{.from = &t::state,
                                    .picked = {{&t::state, "id"}},
                                    .where = Filter::eq(t::state, "item_id", 0),
                                    .order = {{&t::state, "id"}}}
                                 .build());
  return sql.with({item_id});
}

// Both conditions must hold, so a state id that belongs to another item gives no rows. Swapping
// the two values would pass the count check and silently match the wrong rows.
Sql find_in_item(std::int32_t item_id, std::int32_t state_id) {
  static const FixedText sql(
      select_joined(state_join(), Filter::eq(t::state, "item_id", 0) && Filter::eq(t::state, "id", 0)));
  return sql.with({item_id, state_id});
}

namespace {

// The state join with only what a snapshot holds.
Sql select_snapshot(Filter where) {
  // The tables share column names such as `id`, `state_id` and `color`, so a name alone does not
  // identify a result column.
  return Select{.join = state_join(),
                .picked = {{&t::state, "id"},
                           {&t::state, "uuid"},
                           {&t::title, "state_id"},
                           {&t::title, "title"},
                           {&t::title, "align"},
                           {&t::title, "font"},
                           {&t::title, "color"},
                           {&t::title, "size"},
                           {&t::icon, "id"},
                           {&t::icon, "path"},
                           {&t::icon, "version"},
                           {&t::icon, "color"},
                           {&t::icon, "scale"},
                           {&t::icon, "mode"},
                           {&t::color, "state_id"},
                           {&t::color, "color"}},
                .where = std::move(where)}
      .build();
}

}  // namespace

Sql find_snapshot_in_item(std::int32_t item_id, std::int32_t state_id) {
  static const FixedText sql(
      select_snapshot(Filter::eq(t::state, "item_id", 0) && Filter::eq(t::state, "id", 0)));
  return sql.with({item_id, state_id});
}

// With states 3, 5 and 9, `current` 5 gives 9. For 9 the first subquery finds nothing and is NULL,
// so coalesce falls back to the lowest id, 3. An item with a single state gets that same state
// again.
Sql find_next_snapshot_in_item(std::int32_t item_id, std::int32_t current) {
  static const FixedText sql([] {
    // The lowest id of the item's states, above `current` when `after`; bare names are this
    // query's own `state`.
    auto lowest = [](Writer& out, bool after) -> Writer& {
      out.raw("(SELECT ").column(t::state, "id").raw(" FROM ").ident(t::state.name).raw(" WHERE ");
      out.column(t::state, "item_id").raw(" = ").param(0);
      if (after) {
        out.raw(" AND ").column(t::state, "id").raw(" > ").param(0);
      }
      return out.raw(" ORDER BY ").column(t::state, "id").raw(" LIMIT 1)");
    };
    // Each of these is one seek, or one walk to the item's first state: the item's states are not
    // indexed by item.
    Writer next;
    // The EXISTS guard keeps the fallback from answering for an unknown `current`: without it, 4
    // among states 3, 5 and 9 would give 5. When it fails, the query has no row, the outer id is
    // compared with NULL and nothing matches.
    next.bare().raw("SELECT coalesce(");
    lowest(next, true).raw(", ");
    lowest(next, false).raw(") WHERE EXISTS (SELECT 1 FROM ").ident(t::state.name).raw(" WHERE ");
    next.column(t::state, "id").raw(" = ").param(0).raw(" AND ").column(t::state, "item_id").raw(" = ").param(0);
    next.raw(")");
    return select_snapshot(Filter::eq(t::state, "item_id", 0) &&
                           Filter::eq_query(t::state, "id", std::move(next).finish()));
  }());
  // In placeholder order: the outer item, then item and `current` for the next id, the item for
  // the lowest id, and `current` and item for the guard.
  return sql.with({item_id, item_id, current, item_id, current, item_id});
}

// The title column is always listed, with NULL for an absent name, so one text serves both cases.
Sql insert(std::int32_t item_id, std::string_view uuid, const std::optional<std::string>& name) {
  static const FixedText sql(
      Insert{.into = &t::state, .values = {{"item_id", 0}, {"uuid", text("")}, {"title", Null{}}}}.build());
  return sql.with({item_id, text(uuid), nullable(name)});
}

// The SET values come before the WHERE value in the text, so `id` is bound last although it is the
// first argument.
Sql update(std::int32_t id, std::int32_t item_id, std::string_view uuid, const std::optional<std::string>& name) {
  static const FixedText sql(
      fixed_update(t::state, {{"item_id", 0}, {"uuid", text("")}, {"title", Null{}}}, by_id(t::state, 0), false));
  return sql.with({item_id, text(uuid), nullable(name), id});
}

Sql delete_many(Ids ids) { return delete_where(t::state, Filter::in(t::state, "id", ids)); }

}  // namespace state

}  // namespace korvel::persistence::statement
