/*
 * Builds the SQL statements for the persistence layer's tables as values: a text with
 * placeholders, the parameters to bind and a caching hint; nothing here runs them. The functions
 * are grouped in one namespace per table and take their shape from a few helpers at the top. A
 * statement whose text can be settled early is kept in a function-local static, built on the first
 * call, and later calls only pair that text with fresh values. Statements whose text depends on
 * the given values, or that simply aren't kept, go through the builders on each call. With a kept
 * text, the values must follow the order of its placeholders, because binding goes by position and
 * not by column name.
 */
#include "persistence/statement/catalogue.hpp"

#include <array>
#include <cassert>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement {

namespace t = tables;

namespace {

// Copies the view into an owned string, so the parameter stays valid after the caller's buffer is
// gone; a statement may be bound long after the function that built it has returned.
Param text(std::string_view value) { return std::string(value); }

// A statement whose only values are one IN list: the text around the list is written once, from
// shapes built with no value and with one; each call writes only its placeholders.
class InListText {
 public:
  // Builds the statement twice: with no ids, kept whole for empty calls, and with one id, which is
  // cut into the parts around the list. Going by the text alone means the builder must write a
  // one-element list exactly as "(?)".
  template <class Build>
  explicit InListText(Build build) : empty_(build(Ids{})) {
    // The value is a placeholder filler and never reaches a caller: of this shape only the text
    // and the caching mode are kept.
    static constexpr std::int32_t stand_in[] = {0};
    const Sql one = build(Ids{stand_in});
    constexpr std::string_view list = "(?)";
    // The first "(?)" is taken as the list, so no earlier part of the statement may contain that
    // text. The cut leaves the opening bracket in the prefix and the closing one in the suffix: "x
    // IN (?) ORDER BY y" gives "x IN (" and ") ORDER BY y".
    const std::size_t at = one.text.find(list);
    // Exactly one parameter is allowed because with() binds the ids and nothing else; a second
    // value in the shape would leave a placeholder without its parameter.
    assert(at != std::string::npos && one.params.size() == 1);
    prefix_ = one.text.substr(0, at + 1);
    suffix_ = one.text.substr(at + list.size() - 1);
    caching_ = one.caching;
  }

  // Writes one placeholder per id and binds the ids in the order given, duplicates included. Three
  // ids turn the prefix "x IN (" into "x IN (?, ?, ?" before the suffix closes the list. The
  // object isn't changed, so one static instance serves every call.
  Sql with(Ids ids) const {
    if (ids.empty()) {
      return empty_;
    }
    Sql sql{.text = {}, .params = {ids.begin(), ids.end()}, .caching = caching_};
    // Three characters per id is enough room: the first id takes one ("?") and each further one
    // three (", ?"), so n ids need 3n - 2.
    sql.text.reserve(prefix_.size() + ids.size() * 3 + suffix_.size());
    sql.text.append(prefix_).append("?");
    for (std::size_t i = 1; i < ids.size(); ++i) {
      sql.text.append(", ?");
    }
    sql.text.append(suffix_);
    return sql;
  }

 private:
  Sql empty_;
  std::string prefix_;
  std::string suffix_;
  sqlite::Caching caching_ = sqlite::Caching::recent;
};

// The text of a statement that never varies, written once from a shape whose values are stand-ins;
// each call then carries its own values, in the text's placeholder order.
class FixedText {
 public:
  // Takes the text and the number of placeholders from the shape and drops its values. The slot is
  // requested once per object and travels with every statement made from it, so an instance
  // belongs in a static and not in a local built on each call.
  explicit FixedText(const Sql& shape)
      : text_(shape.text), placeholders_(shape.params.size()), slot_(sqlite::fixed_statement_slot()) {}

  // The assertion checks only how many values there are. Two values swapped by mistake pass it and
  // are bound to each other's columns, so a change to a shape's column order must be repeated in
  // the matching call.
  Sql with(std::vector<Param> params) const {
    assert(params.size() == placeholders_);
    return Sql{.text = text_, .params = std::move(params), .caching = sqlite::Caching::cached, .fixed_slot = slot_};
  }

 private:
  std::string text_;
  std::size_t placeholders_;
  std::size_t slot_;
};

Filter by_id(const Table& table, std::int32_t id) { return Filter::eq(table, "id", id); }

// Without order terms the rows come in whatever order SQLite finds them, so a caller that depends
// on an order must pass one. When `limit_one` is set the limit is a bound value as well, which is
// why fixed texts built this way take an extra 1 as their last parameter.
Sql select(const Table& table, std::optional<Filter> where, std::vector<OrderTerm> order = {}, bool limit_one = false) {
  return Select{.from = &table, .where = std::move(where), .order = std::move(order), .limit_one = limit_one}.build();
}

Sql select_joined(const JoinSource& join, std::optional<Filter> where, std::vector<OrderTerm> order = {}) {
  return Select{.join = join, .where = std::move(where), .order = std::move(order)}.build();
}

// An UPDATE whose SET list is never empty.
Sql fixed_update(const Table& table, std::vector<Assignment> set, Filter where, bool returning) {
  // The build result is dereferenced without a check, so callers must pass at least one
  // assignment. Updates made from a change set, which may turn out empty, call Update's build()
  // themselves and hand its result to their caller.
  return std::move(
      *Update{.table = &table, .set = std::move(set), .where = std::move(where), .returning = returning}.build());
}

Sql delete_where(const Table& table, Filter where) { return Delete{.from = &table, .where = std::move(where)}.build(); }

Sql insert_returning(const Table& table, const Entries& entries) {
  return Insert{.into = &table, .values = entries.list(), .returning = true}.build();
}

std::vector<Param> texts(std::span<const std::string> values) { return {values.begin(), values.end()}; }

// One column of an upsert: left out of the INSERT part when absent, always written in the update list
// (NULL when absent), so the row ends with exactly the given values whether inserted or overwritten.
struct Field {
  // A view and not a copy: the name must outlive the field. The callers here pass string literals,
  // which last for the whole program.
  std::string_view column;
  // Two kinds of nothing are kept apart: an empty optional means the column is absent, while a
  // held Null means it is present and NULL is to be written.
  std::optional<Param> value;
};

// Chosen for optional arguments: an empty one makes the field absent. To write NULL as a present
// value, pass a Param made by nullable(), which goes to the overload below.
template <class T>
Field field(std::string_view column, const std::optional<T>& value) {
  return Field{column, value ? std::optional<Param>(Param(*value)) : std::nullopt};
}

Field field(std::string_view column, Param value) { return Field{column, std::move(value)}; }

// The fields are read where the caller built them: copying Fields (an optional around a variant holding a
// string) into a vector makes GCC 12 at -O3 report a false "may be used uninitialized".
Sql upsert_fields(const Table& table, std::span<const Field> fields, std::vector<std::string_view> target,
                  const std::vector<std::string_view>& updated, bool returning,
                  std::vector<std::string_view> returned = {}) {
  // Parameters come out as the present fields in field order, followed by the update list in the
  // order of `updated`. A column in both parts is bound twice. With state_id 5, an absent color
  // and color as the updated column, the INSERT lists only state_id and the parameters are 5,
  // NULL. UpsertText::with repeats this order by hand, so the two must change together.
  Insert insert{.into = &table,
                .conflict = Conflict{std::move(target), {}},
                .returning = returning,
                .returned = std::move(returned)};
  for (const Field& f : fields) {
    if (f.value) {
      insert.values.push_back(Assignment{f.column, *f.value});
    }
  }
  for (std::string_view column : updated) {
    for (const Field& f : fields) {
      // A name in `updated` that matches no field adds nothing to the update list and raises no
      // error here; UpsertText catches that case with an assertion when it is constructed.
      if (f.column == column) {
        insert.conflict->update.push_back(Assignment{column, f.value.value_or(Param(Null{}))});
      }
    }
  }
  return insert.build();
}

// The columns of the fields that carry a value: what an upsert that keeps absent values overwrites.
std::vector<std::string_view> given_columns(std::span<const Field> fields) {
  // Passing this list as `updated` turns the upsert from "absent becomes NULL" into "absent keeps
  // what is stored", since a column that isn't in the list is not touched on conflict. The key
  // column is in it too when it carries a value.
  std::vector<std::string_view> columns;
  for (const Field& f : fields) {
    if (f.value) columns.push_back(f.column);
  }
  return columns;
}

Sql upsert(const Table& table, std::initializer_list<Field> fields, std::vector<std::string_view> target,
           const std::vector<std::string_view>& updated, bool returning) {
  return upsert_fields(table, std::span<const Field>(fields.begin(), fields.size()), std::move(target), updated,
                       returning);
}

// An upsert written on every save: its text depends only on which of its optional fields are present,
// so each of those texts is written once up front, and a call only picks its text and lists its values
// in the text's placeholder order (the present fields, then the update list with NULL for absent ones).
template <std::size_t N>
class UpsertText {
 public:
  // `optional` marks the fields a call may leave absent; the others must always be present. `returned`
  // as for Insert.
  UpsertText(const Table& table, const std::array<std::string_view, N>& columns, const std::array<bool, N>& optional,
             const std::vector<std::string_view>& target, const std::vector<std::string_view>& updated, bool returning,
             const std::vector<std::string_view>& returned = {})
      : columns_(columns) {
    // Bit i stands for column i in every mask of this class. For eight columns of which the second
    // to fifth are required, the bits are 2 + 4 + 8 + 16, so the required mask is 30.
    for (std::size_t i = 0; i < N; ++i) {
      if (!optional[i]) {
        required_ |= 1u << i;
      }
    }
    // The table is indexed directly by mask, so it has 2^N entries, and each further column
    // doubles it. Entries lacking a required bit stay empty strings: with eight columns and four
    // of them optional, 16 of the 256 are built.
    texts_.resize(std::size_t{1} << N);
    for (unsigned mask = 0; mask < texts_.size(); ++mask) {
      if ((mask & required_) != required_) {
        continue;
      }
      std::array<Field, N> shape;
      for (std::size_t i = 0; i < N; ++i) {
        shape[i].column = columns[i];
        if ((mask & (1u << i)) != 0) {
          // Only presence matters here. A NULL takes a placeholder just as a real value does, so
          // the text fits whatever the call later binds.
          shape[i].value = Param(Null{});
        }
      }
      Sql sql = upsert_fields(table, shape, target, updated, returning, returned);
      texts_[mask] = std::move(sql.text);
      caching_ = sql.caching;
    }
    // Turns the update list into field positions once, so that a call can append its values by
    // index without comparing names.
    for (std::string_view column : updated) {
      update_order_.push_back(index_of(column));
    }
  }

  // `fields` in the order of the columns given at construction.
  Sql with(std::initializer_list<Field> fields) const {
    // Finds which fields are present, picks the text for that mask and lists the values to fit it.
    // For the columns state_id and color, state 5 without a color gives mask 1 and the values 5,
    // NULL; with "red" it gives mask 3 and 5, "red", "red".
    assert(fields.size() == N);
    const Field* f = fields.begin();
    unsigned mask = 0;
    std::size_t present = 0;
    for (std::size_t i = 0; i < N; ++i) {
      // The mask is made from positions, so a field out of place would select a text for other
      // columns and bind its value to the wrong one.
      assert(f[i].column == columns_[i]);
      if (f[i].value) {
        mask |= 1u << i;
        ++present;
      }
    }
    // A mask without all required bits leads to an entry that was never filled, that is to an
    // empty statement text.
    assert((mask & required_) == required_);
    Sql sql{.text = texts_[mask], .params = {}, .caching = caching_};
    sql.params.reserve(present + update_order_.size());
    for (std::size_t i = 0; i < N; ++i) {
      if (f[i].value) {
        sql.params.push_back(*f[i].value);
      }
    }
    // The update part has the same length whichever fields are present: an absent field still has
    // its placeholder there and needs a NULL, or every later value would move up by one.
    for (std::size_t i : update_order_) {
      sql.params.push_back(f[i].value ? *f[i].value : Param(Null{}));
    }
    return sql;
  }

 private:
  std::size_t index_of(std::string_view column) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (columns_[i] == column) {
        return i;
      }
    }
    // Reached only when a table's upsert is declared with an updated column that isn't among its
    // fields, a slip in the code and not in the data.
    assert(false && "an updated column must be one of the fields");
    return 0;
  }

  std::array<std::string_view, N> columns_;
  unsigned required_ = 0;
  std::vector<std::string> texts_;
  std::vector<std::size_t> update_order_;
  sqlite::Caching caching_ = sqlite::Caching::recent;
};

// Built on the first call and then shared by reference. A page belongs to its board through
// `board_id`, so board reads that use this join bring the page's columns along in the same
// statement.
const JoinSource& board_join() {
  static const JoinSource join{&t::board, {JoinPart{&t::page, "board_id", "id"}}};
  return join;
}

const JoinSource& profile_join() {
  static const JoinSource join{&t::profile,
                               {JoinPart{&t::layout, "profile_id", "id"}, JoinPart{&t::style, "profile_id", "id"}}};
  return join;
}

const JoinSource& state_join() {
  static const JoinSource join{&t::state,
                               {JoinPart{&t::title, "state_id", "id"}, JoinPart{&t::icon, "state_id", "id"},
                                JoinPart{&t::color, "state_id", "id"}}};
  return join;
}

// The ids of the profile's boards, of the items on them and of those items' events, as nested
// queries: a whole profile is then read with one statement per table, whatever its size.
Sql board_ids_of_profile(std::int32_t profile_id) {
  // Together with the next two functions this forms a chain from profile to boards to items to
  // events. Each passes the profile id inwards and adds no value of its own, so however deep the
  // nesting, the finished statement has a single placeholder, and the callers' fixed texts take
  // just the profile id.
  return Select{.from = &t::board, .picked = {{&t::board, "id"}}, .where = Filter::eq(t::board, "profile_id", profile_id)}
      .build();
}

Sql item_ids_of_profile(std::int32_t profile_id) {
  return Select{.from = &t::item,
                .picked = {{&t::item, "id"}},
                .where = Filter::in_query(t::item, "board_id", board_ids_of_profile(profile_id))}
      .build();
}

Sql item_event_ids_of_profile(std::int32_t profile_id) {
  return Select{.from = &t::event,
                .picked = {{&t::event, "id"}},
                .where = Filter::in_query(t::event, "item_id", item_ids_of_profile(profile_id))}
      .build();
}

}  // namespace

// ---- action ----

namespace action {

Sql list_by_lists(Ids action_list_ids) {
  // The order is by position over all the lists asked for, so rows of different lists may
  // alternate. load_action_trees sorts them into their lists one after the other, which keeps each
  // list in ascending position.
  static const InListText sql([](Ids ids) {
    return select(t::action, Filter::in(t::action, "action_list_id", ids), {{&t::action, "position"}});
  });
  return sql.with(action_list_ids);
}

// Reads only which action sits in which list, without settings or other columns, and promises no
// order.
Sql list_places_by_lists(Ids action_list_ids) {
  static const InListText sql([](Ids ids) {
    return Select{
        .from = &t::action,
        .picked = {{&t::action, "id"}, {&t::action, "action_list_id"}},
        .where = Filter::in(t::action, "action_list_id", ids)}
        .build();
  });
  return sql.with(action_list_ids);
}

Sql list_by_list(std::int32_t action_list_id) {
  static const FixedText sql(select(t::action, Filter::eq(t::action, "action_list_id", 0), {{&t::action, "position"}}));
  return sql.with({action_list_id});
}

Sql find_by_uuid(std::string_view uuid) {
  // Built on each call with a limit of one row, so at most one action is returned.
  return select(t::action, Filter::eq(t::action, "uuid", text(uuid)), {}, true);
}

Sql list_by_group(std::string_view group) {
  return select(t::action, Filter::eq(t::action, "group", text(group)), {{&t::action, "position"}});
}

Sql insert(const domain::NewAction& action) {
  static const FixedText sql(Insert{.into = &t::action,
                                    .values = {{"enabled", true},
                                               {"action_list_id", 0},
                                               {"uuid", text("")},
                                               {"type", text("")},
                                               {"group", text("")},
                                               {"position", 0},
                                               {"settings", Null{}}}}
                                 .build());
  // Same order as the columns in the shape above. Missing settings are bound as NULL, which leaves
  // the text unchanged.
  return sql.with({action.enabled, action.action_list_id, action.uuid, action.kind, action.group, action.position,
                   nullable(action.settings)});
}

// Writes only what the change set gives. The builder's result is returned as it is, because a
// change set can be empty and leave no assignment; the caller has to check it before use.
sqlite::SqlResult<Sql> update(std::int32_t id, const domain::ActionChangeSet& changes) {
  Entries set;
  set.add_if("uuid", changes.uuid)
      .add_if("action_list_id", changes.action_list_id)
      .add_if("type", changes.kind)
      .add_if("group", changes.group)
      .add_if("position", changes.position);
  // Two levels of optional: an empty outer one leaves the stored settings alone, and a set outer
  // one with nothing inside writes NULL and so clears them.
  if (changes.settings) {
    set.add("settings", nullable(*changes.settings));
  }
  set.add_if("enabled", changes.enabled);
  return Update{.table = &t::action, .set = set.list(), .where = by_id(t::action, id), .returning = true}.build();
}

// Unlike update(), writes all seven columns whatever they held before, so the text never varies.
// The id comes last because its placeholder is in the WHERE clause, after the SET list.
Sql overwrite(std::int32_t id, const domain::NewAction& values) {
  static const FixedText sql(fixed_update(t::action,
                                          {{"uuid", text("")},
                                           {"action_list_id", 0},
                                           {"type", text("")},
                                           {"group", text("")},
                                           {"position", 0},
                                           {"settings", Null{}},
                                           {"enabled", true}},
                                          by_id(t::action, 0), false));
  return sql.with({values.uuid, values.action_list_id, values.kind, values.group, values.position,
                   nullable(values.settings), values.enabled, id});
}

// Each id takes one bound variable, and SQLite limits how many a statement may have. The list
// isn't split here as the slice-wise loading of action trees does it, so the caller keeps its size
// within bounds.
Sql delete_many(Ids ids) { return delete_where(t::action, Filter::in(t::action, "id", ids)); }

Sql delete_by_lists(Ids action_list_ids) {
  return delete_where(t::action, Filter::in(t::action, "action_list_id", action_list_ids));
}

}  // namespace action

// ---- action_list ----

namespace action_list {

Sql insert() {
  // An action list row is inserted without any values, so the shape has no placeholders and the
  // call passes an empty parameter list.
  static const FixedText sql(Insert{.into = &t::action_list}.build());
  return sql.with({});
}

Sql delete_many(Ids ids) { return delete_where(t::action_list, Filter::in(t::action_list, "id", ids)); }

}  // namespace action_list

// ---- action_child_list ----

namespace action_child_list {

Sql list_by_actions(Ids action_ids) {
  static const InListText sql(
      [](Ids ids) { return select(t::action_child_list, Filter::in(t::action_child_list, "action_id", ids)); });
  return sql.with(action_ids);
}

Sql find_by_role(std::int32_t action_id, std::string_view role) {
  static const FixedText sql(select(
      t::action_child_list,
      Filter::eq(t::action_child_list, "action_id", 0) && Filter::eq(t::action_child_list, "role", text("")), {},
      true));
  // The third value is the row limit, which the shape holds as a placeholder after the two
  // conditions.
  return sql.with({action_id, text(role), std::int64_t{1}});
}

Sql insert(std::int32_t action_id, std::int32_t action_list_id, std::string_view role) {
  Entries entries;
  entries.add("action_id", action_id).add("action_list_id", action_list_id).add("role", text(role));
  return insert_returning(t::action_child_list, entries);
}

Sql delete_by_action(std::int32_t action_id) {
  return delete_where(t::action_child_list, Filter::eq(t::action_child_list, "action_id", action_id));
}

// Deletes the action's links only for the roles named; links under other roles stay. Both
// conditions must hold, so the same role of another action isn't affected.
Sql delete_roles(std::int32_t action_id, std::span<const std::string> roles) {
  return delete_where(t::action_child_list, Filter::eq(t::action_child_list, "action_id", action_id) &&
                                                Filter::in(t::action_child_list, "role", texts(roles)));
}

}  // namespace action_child_list

// ---- board ----

namespace board {

Sql find(std::int32_t id) {
  static const FixedText sql(select_joined(board_join(), by_id(t::board, 0)));
  return sql.with({id});
}

Sql list_by_profile(std::int32_t profile_id) {
  return select_joined(board_join(), Filter::eq(t::board, "profile_id", profile_id), {{&t::board, "id"}});
}

// The uuid is looked up within one profile, so a board with that uuid in another profile isn't
// found.
Sql find_by_uuid(std::int32_t profile_id, std::string_view uuid) {
  static const FixedText sql(
      select_joined(board_join(), Filter::eq(t::board, "profile_id", 0) && Filter::eq(t::board, "uuid", text(""))));
  return sql.with({profile_id, text(uuid)});
}

// Writes the board row alone. Its page is a second statement, insert_page, which needs the board's
// id and therefore comes after this one; the id can be read from the returned row.
Sql insert(const domain::NewBoard& board) {
  Entries entries;
  entries.add("profile_id", board.profile_id)
      .add("uuid", board.uuid)
      .add("name", nullable(board.name))
      .add("icon", nullable(board.icon))
      .add("auto_return", board.auto_return);
  return insert_returning(t::board, entries);
}

Sql insert_page(std::int32_t board_id, std::int32_t position, bool returning) {
  Entries entries;
  entries.add("board_id", board_id).add("position", position);
  return Insert{.into = &t::page, .values = entries.list(), .returning = returning}.build();
}

// Overwrites the name even when none is given, which stores NULL. The uuid, icon and profile
// aren't part of this update and keep their values.
Sql update(const domain::BoardChangeSet& changes) {
  return fixed_update(t::board, {{"name", nullable(changes.name)}, {"auto_return", changes.auto_return}},
                      by_id(t::board, changes.id), false);
}

Sql set_page_position(std::int32_t board_id, std::int32_t position) {
  return fixed_update(t::page, {{"position", position}}, Filter::eq(t::page, "board_id", board_id), false);
}

Sql delete_board(std::int32_t id) { return delete_where(t::board, by_id(t::board, id)); }

Sql delete_page(std::int32_t board_id) { return delete_where(t::page, Filter::eq(t::page, "board_id", board_id)); }

}  // namespace board

// ---- client ----

namespace client {

Sql find(std::int32_t id) { return select(t::client, by_id(t::client, id)); }

Sql find_by_uuid(std::string_view uuid) { return select(t::client, Filter::eq(t::client, "uuid", text(uuid))); }

Sql list() { return select(t::client, std::nullopt, {{&t::client, "id"}}); }

Sql insert(std::string_view uuid, std::string_view name, std::int32_t profile_id, std::int32_t board_id) {
  Entries entries;
  entries.add("uuid", text(uuid)).add("name", text(name)).add("profile_id", profile_id).add("board_id", board_id);
  return insert_returning(t::client, entries);
}

// Like the action update: only given fields are written, and the result must be checked because
// the change set may hold none. The changed row is returned.
sqlite::SqlResult<Sql> update(std::int32_t id, const domain::ClientChangeSet& changes) {
  Entries set;
  set.add_if("uuid", changes.uuid)
      .add_if("name", changes.name)
      .add_if("profile_id", changes.profile_id)
      .add_if("board_id", changes.board_id);
  return Update{.table = &t::client, .set = set.list(), .where = by_id(t::client, id), .returning = true}.build();
}

Sql delete_client(std::int32_t id) { return delete_where(t::client, by_id(t::client, id)); }

}  // namespace client

// ---- color ----

namespace color {

Sql upsert(std::int32_t state_id, const std::optional<std::string>& color) {
  // Of the four possible masks two are built, both with state_id present. Saving without a color
  // on an existing row sets the column to NULL and doesn't keep the old color.
  static const UpsertText<2> sql(t::color, {"state_id", "color"}, {false, true}, {"state_id"}, {"color"}, false);
  return sql.with({field("state_id", state_id), field("color", color)});
}

Sql delete_by_state(std::int32_t state_id) {
  return delete_where(t::color, Filter::eq(t::color, "state_id", state_id));
}

}  // namespace color

// ---- event ----

namespace event {

namespace {
// Shared by the event lists below. As a namespace-scope vector it is filled during program start,
// unlike the function-local statics, so these functions mustn't be called from another source
// file's static initialisers.
const std::vector<OrderTerm> by_event_id{{&t::event, "id"}};
}

Sql find(std::int32_t id) { return select(t::event, by_id(t::event, id)); }

Sql list_by_item(std::int32_t item_id) {
  static const FixedText sql(select(t::event, Filter::eq(t::event, "item_id", 0), by_event_id));
  return sql.with({item_id});
}

Sql list_by_profile(std::int32_t profile_id) {
  static const FixedText sql(select(t::event, Filter::in_query(t::event, "item_id", item_ids_of_profile(0)), by_event_id));
  return sql.with({profile_id});
}

// An event that belongs to an item is left out even if it carries this group id: the group lists
// only events whose item_id is NULL.
Sql list_by_group(std::int32_t event_group_id) {
  return select(t::event,
                Filter::eq(t::event, "event_group_id", event_group_id) && Filter::is_null(t::event, "item_id"),
                by_event_id);
}

Sql list_global() { return select(t::event, Filter::is_null(t::event, "item_id"), by_event_id); }

Sql list_by_ids(Ids ids) { return select(t::event, Filter::in(t::event, "id", ids), by_event_id); }

// Counts the same kind of events that list_global returns, minus those without a queue. The rows
// come from the event table, so a queue that no such event uses doesn't appear, and the caller
// must read its absence as zero.
Sql count_by_queue() {
  return Select{.from = &t::event,
                .count_by = "queue_id",
                .where = Filter::is_null(t::event, "item_id") && Filter::is_not_null(t::event, "queue_id")}
      .build();
}

Sql insert(const domain::NewEvent& event) {
  Entries entries;
  entries.add("action_list_id", event.action_list_id)
      .add("item_id", nullable(event.item_id))
      .add("event_group_id", nullable(event.event_group_id))
      .add("queue_id", nullable(event.queue_id))
      .add("name", event.name)
      .add("enabled", event.enabled)
      .add("settings", nullable(event.settings));
  return insert_returning(t::event, entries);
}

Sql set_group(std::int32_t id, std::optional<std::int32_t> event_group_id) {
  return fixed_update(t::event, {{"event_group_id", nullable(event_group_id)}}, by_id(t::event, id), true);
}

Sql rename(std::int32_t id, std::string_view name) {
  return fixed_update(t::event, {{"name", text(name)}}, by_id(t::event, id), true);
}

Sql set_enabled(std::int32_t id, bool enabled) {
  return fixed_update(t::event, {{"enabled", enabled}}, by_id(t::event, id), true);
}

// Passing no item writes NULL, which moves the event among the global ones that list_global
// selects; passing an id takes it out of them.
Sql set_item(std::int32_t id, std::optional<std::int32_t> item_id) {
  return fixed_update(t::event, {{"item_id", nullable(item_id)}}, by_id(t::event, id), true);
}

Sql set_queue(std::int32_t id, std::optional<std::int32_t> queue_id) {
  return fixed_update(t::event, {{"queue_id", nullable(queue_id)}}, by_id(t::event, id), true);
}

// Replaces name and settings together: leaving the settings out clears the stored ones, so a
// caller that only changes the name should use rename().
Sql update(std::int32_t id, std::string_view name, const std::optional<std::string>& settings) {
  return fixed_update(t::event, {{"name", text(name)}, {"settings", nullable(settings)}}, by_id(t::event, id), true);
}

Sql delete_many(Ids ids) { return delete_where(t::event, Filter::in(t::event, "id", ids)); }

}  // namespace event

// ---- event_group ----

namespace event_group {

Sql find(std::int32_t id) { return select(t::event_group, by_id(t::event_group, id)); }

// NOCASE folds only ASCII letters, so "alpha" and "Alpha" sort as equal while accented capitals
// and small letters don't. The id settles such ties and keeps the order stable from one read to
// the next.
Sql list() { return Select{.from = &t::event_group, .raw_order = "name COLLATE NOCASE, id"}.build(); }

Sql insert(std::string_view name) {
  Entries entries;
  entries.add("name", text(name)).add("enabled", true);
  return insert_returning(t::event_group, entries);
}

Sql rename(std::int32_t id, std::string_view name) {
  return fixed_update(t::event_group, {{"name", text(name)}}, by_id(t::event_group, id), true);
}

Sql set_enabled(std::int32_t id, bool enabled) {
  return fixed_update(t::event_group, {{"enabled", enabled}}, by_id(t::event_group, id), true);
}

Sql delete_group(std::int32_t id) { return delete_where(t::event_group, by_id(t::event_group, id)); }

}  // namespace event_group

// ---- event_source ----

namespace event_source {

// Ordered by source id over all events at once. attach_event_sources then splits the rows by
// event, and each event's sources remain in ascending id.
Sql list_by_events(Ids event_ids) {
  static const InListText sql([](Ids ids) {
    return select(t::event_source, Filter::in(t::event_source, "event_id", ids), {{&t::event_source, "id"}});
  });
  return sql.with(event_ids);
}

Sql list_by_profile(std::int32_t profile_id) {
  static const FixedText sql(select(t::event_source,
                                    Filter::in_query(t::event_source, "event_id", item_event_ids_of_profile(0)),
                                    {{&t::event_source, "id"}}));
  return sql.with({profile_id});
}

Sql list_by_event(std::int32_t event_id) {
  return select(t::event_source, Filter::eq(t::event_source, "event_id", event_id), {{&t::event_source, "id"}});
}

// Returns event ids and not events, and doesn't ask for distinct ones: if an event has two sources
// of this group and type, its id appears twice.
Sql event_ids_by_source(std::string_view group, std::string_view type) {
  return Select{
      .from = &t::event_source,
      .picked = {{&t::event_source, "event_id"}},
      .where = Filter::eq(t::event_source, "group", text(group)) && Filter::eq(t::event_source, "type", text(type))}
      .build();
}

Sql insert(std::int32_t event_id, std::string_view group, std::string_view type,
           const std::optional<std::string>& settings) {
  Entries entries;
  entries.add("event_id", event_id)
      .add("group", text(group))
      .add("type", text(type))
      .add("settings", nullable(settings));
  return insert_returning(t::event_source, entries);
}

Sql update(std::int32_t id, std::string_view group, std::string_view type, const std::optional<std::string>& settings) {
  return fixed_update(t::event_source, {{"group", text(group)}, {"type", text(type)}, {"settings", nullable(settings)}},
                      by_id(t::event_source, id), true);
}

Sql delete_source(std::int32_t id) { return delete_where(t::event_source, by_id(t::event_source, id)); }

Sql delete_by_event(std::int32_t event_id) {
  return delete_where(t::event_source, Filter::eq(t::event_source, "event_id", event_id));
}

}  // namespace event_source

// ---- icon ----

namespace icon {

// The icon sits at position 0 of its state. An id given in `icon` is used only when the row is
// inserted; on conflict the stored row keeps its own id, since `id` isn't in the update list. With
// no row returned, find_id is the way to learn which id is stored.
Sql upsert(std::int32_t state_id, const domain::IconState& icon) {
  const std::optional<std::string> mode =
      icon.mode ? std::optional<std::string>(domain::as_str(*icon.mode)) : std::nullopt;
  // The conflict target's columns already hold their values when the update runs, so the update list
  // leaves them out (rewriting them would rewrite the unique index for nothing). Nothing is returned:
  // a returned row costs SQLite a temporary table, and every column but the id holds what was given.
  static const UpsertText<8> sql(t::icon, {"id", "state_id", "position", "path", "version", "color", "scale", "mode"},
                                 {true, false, false, false, false, true, true, true}, {"state_id", "position"},
                                 {"path", "version", "color", "scale", "mode"}, false);
  return sql.with({field("id", icon.id), field("state_id", state_id), field("position", std::int32_t{0}),
                   field("path", icon.path), field("version", icon.version), field("color", icon.color),
                   field("scale", icon.scale), field("mode", mode)});
}

Sql find_id(std::int32_t state_id) {
  static const FixedText sql(Select{.from = &t::icon,
                                    .picked = {{&t::icon, "id"}},
                                    .where = Filter::eq(t::icon, "state_id", 0) && Filter::eq(t::icon, "position", 0)}
                                 .build());
  // Position is a placeholder in the shape too, so the 0 must be bound again here. It has to match
  // the position that upsert writes.
  return sql.with({state_id, std::int32_t{0}});
}

Sql delete_by_state(std::int32_t state_id) {
  return delete_where(t::icon, Filter::eq(t::icon, "state_id", state_id) && Filter::eq(t::icon, "position", 0));
}

}  // namespace icon

// ---- item ----

namespace item {

namespace {
// One grid cell, with the conditions in the order board, row, column. find_at binds its values in
// that order, so changing the order here means changing it there.
Filter cell(std::int32_t board_id, std::int32_t row, std::int32_t col) {
  return Filter::eq(t::item, "board_id", board_id) && Filter::eq(t::item, "row", row) &&
         Filter::eq(t::item, "col", col);
}
}  // namespace

Sql find(std::int32_t id) {
  static const FixedText sql(select(t::item, by_id(t::item, 0)));
  return sql.with({id});
}

// In grid order, so that a board's items reach the window and the devices the same way every time;
// the unique cell index serves the order.
Sql list_by_board(std::int32_t board_id) {
  static const FixedText sql(
      select(t::item, Filter::eq(t::item, "board_id", 0), {{&t::item, "row"}, {&t::item, "col"}}));
  return sql.with({board_id});
}

Sql list_by_profile(std::int32_t profile_id) {
  // Sorting by board first keeps each board's items together, and within a board the order is the
  // same as in list_by_board.
  static const FixedText sql(select(t::item, Filter::in_query(t::item, "board_id", board_ids_of_profile(0)),
                                    {{&t::item, "board_id"}, {&t::item, "row"}, {&t::item, "col"}}));
  return sql.with({profile_id});
}

Sql find_at(std::int32_t board_id, std::int32_t row, std::int32_t col) {
  static const FixedText sql(select(t::item, cell(0, 0, 0)));
  return sql.with({board_id, row, col});
}

Sql insert(std::int32_t board_id, std::int32_t row, std::int32_t col, const std::optional<std::string>& state) {
  static const FixedText sql(
      Insert{.into = &t::item, .values = {{"board_id", 0}, {"row", 0}, {"col", 0}, {"state", Null{}}}}.build());
  return sql.with({board_id, row, col, nullable(state)});
}

Sql update(std::int32_t id, std::int32_t board_id, std::int32_t row, std::int32_t col,
           const std::optional<std::string>& state) {
  static const FixedText sql(
      fixed_update(t::item, {{"board_id", 0}, {"row", 0}, {"col", 0}, {"state", Null{}}}, by_id(t::item, 0), false));
  // The id moves to the end of the values although it is the first argument, because the WHERE
  // clause follows the SET list.
  return sql.with({board_id, row, col, nullable(state), id});
}

// Replaces only the state column. An empty optional writes NULL and doesn't leave the stored text
// in place. The text is taken by value so that a caller can move it in.
Sql write_state(std::int32_t id, std::optional<std::string> state) {
  static const FixedText sql(fixed_update(t::item, {{"state", Param(Null{})}}, by_id(t::item, 0), false));
  // Built in place: a braced list would copy the document.
  std::vector<Param> params;
  params.reserve(2);
  if (state) {
    params.emplace_back(std::move(*state));
  } else {
    params.emplace_back(Null{});
  }
  // The id must be added after the state: the text has the SET placeholder first and the WHERE
  // placeholder second.
  params.emplace_back(id);
  return sql.with(std::move(params));
}

Sql delete_at(std::int32_t board_id, std::int32_t row, std::int32_t col) {
  return delete_where(t::item, cell(board_id, row, col));
}

}  // namespace item

// ---- layout ----

namespace layout {

// A value left out keeps the stored one when the row exists; a new row takes NULL for it.
Sql upsert(const domain::Layout& layout) {
  const std::array fields{field("profile_id", layout.profile_id), field("rows", layout.rows),
                          field("cols", layout.cols)};
  // The given columns are both inserted and updated. With rows 4 and no cols, an existing row gets
  // 4 and keeps its cols, while a new row is inserted without the column. The text therefore
  // varies with what is given and is built on each call.
  return upsert_fields(t::layout, fields, {"profile_id"}, given_columns(fields), false);
}

}  // namespace layout

// ---- plugin ----

namespace plugin {

Sql list() { return select(t::plugin, std::nullopt); }

Sql find(std::int32_t id) { return select(t::plugin, by_id(t::plugin, id)); }

Sql find_by_name(std::string_view name) { return select(t::plugin, Filter::eq(t::plugin, "name", text(name))); }

// Settings go through nullable(), so the field counts as present even when empty and saving
// without settings clears the stored ones. The call names its namespace because this function
// hides the helper of the same name.
Sql upsert(std::string_view name, const std::optional<std::string>& settings) {
  // The plugin row always writes its settings column, NULL included.
  return statement::upsert(t::plugin, {field("name", text(name)), field("settings", nullable(settings))}, {"name"},
                           {"settings"}, false);
}

Sql set_settings(std::int32_t id, const std::optional<std::string>& settings) {
  return fixed_update(t::plugin, {{"settings", nullable(settings)}}, by_id(t::plugin, id), false);
}

}  // namespace plugin

// ---- profile ----

namespace profile {

Sql list_with_settings() { return select_joined(profile_join(), std::nullopt); }

Sql find_with_settings(std::int32_t id) {
  static const FixedText sql(select_joined(profile_join(), by_id(t::profile, 0)));
  return sql.with({id});
}

Sql list_ids() { return Select{.from = &t::profile, .picked = {{&t::profile, "id"}}}.build(); }

Sql insert(std::string_view name) {
  Entries entries;
  entries.add("name", text(name));
  return insert_returning(t::profile, entries);
}

Sql rename(std::int32_t id, std::string_view name) {
  return fixed_update(t::profile, {{"name", text(name)}}, by_id(t::profile, id), true);
}

Sql delete_profile(std::int32_t id) { return delete_where(t::profile, by_id(t::profile, id)); }

}  // namespace profile

// ---- queue ----

namespace queue {

Sql find(std::int32_t id) { return select(t::queue, by_id(t::queue, id)); }

Sql list() { return select(t::queue, std::nullopt, {{&t::queue, "name"}}); }

Sql insert(std::string_view name) {
  Entries entries;
  entries.add("name", text(name));
  return insert_returning(t::queue, entries);
}

Sql rename(std::int32_t id, std::string_view name) {
  return fixed_update(t::queue, {{"name", text(name)}}, by_id(t::queue, id), true);
}

Sql delete_queue(std::int32_t id) { return delete_where(t::queue, by_id(t::queue, id)); }

}  // namespace queue

// ---- routine ----

namespace routine {

Sql find(std::int32_t id) {
  static const FixedText sql(select(t::routine, by_id(t::routine, 0)));
  return sql.with({id});
}

Sql find_by_uuid(std::string_view uuid) {
  static const FixedText sql(select(t::routine, Filter::eq(t::routine, "uuid", text(""))));
  return sql.with({text(uuid)});
}

Sql list() { return select(t::routine, std::nullopt, {{&t::routine, "name"}}); }

// Missing settings are left out of the INSERT, whereas update() below always writes the column and
// stores NULL for missing ones.
Sql insert(std::string_view uuid, std::int32_t action_list_id, std::string_view name,
           const std::optional<std::string>& settings) {
  Entries entries;
  entries.add("uuid", text(uuid))
      .add("action_list_id", action_list_id)
      .add("name", text(name))
      .add_if("settings", settings);
  return insert_returning(t::routine, entries);
}

Sql update(std::int32_t id, std::string_view name, const std::optional<std::string>& settings) {
  return fixed_update(t::routine, {{"name", text(name)}, {"settings", nullable(settings)}}, by_id(t::routine, id),
                      true);
}

Sql delete_routine(std::int32_t id) { return delete_where(t::routine, by_id(t::routine, id)); }

}  // namespace routine

// ---- routine_param ----

namespace routine_param {

Sql list_by_routine(std::int32_t routine_id) {
  static const FixedText sql(
      select(t::routine_param, Filter::eq(t::routine_param, "routine_id", 0), {{&t::routine_param, "position"}}));
  return sql.with({routine_id});
}

// Sorting by routine first puts the parameters of one routine next to each other, each group in
// position order, so a reader can split them in one pass.
Sql list_all() {
  return select(t::routine_param, std::nullopt, {{&t::routine_param, "routine_id"}, {&t::routine_param, "position"}});
}

Sql insert(std::int32_t routine_id, std::string_view key, std::string_view name, domain::VariableType type,
           std::int32_t position) {
  Entries entries;
  entries.add("routine_id", routine_id)
      .add("key", text(key))
      .add("name", text(name))
      .add("type", text(domain::as_str(type)))
      .add("position", position);
  return insert_returning(t::routine_param, entries);
}

// Only the name and position change; the key, the type and the owning routine stay as inserted.
Sql update(std::int32_t id, std::string_view name, std::int32_t position) {
  return fixed_update(t::routine_param, {{"name", text(name)}, {"position", position}}, by_id(t::routine_param, id),
                      true);
}

Sql delete_many(Ids ids) { return delete_where(t::routine_param, Filter::in(t::routine_param, "id", ids)); }

}  // namespace routine_param

// ---- state ----

namespace state {

Sql list_by_item(std::int32_t item_id) {
  static const FixedText sql(select_joined(state_join(), Filter::eq(t::state, "item_id", 0), {{&t::state, "id"}}));
  return sql.with({item_id});
}

Sql list_by_profile(std::int32_t profile_id) {
  static const FixedText sql(
      select_joined(state_join(), Filter::in_query(t::state, "item_id", item_ids_of_profile(0)), {{&t::state, "id"}}));
  return sql.with({profile_id});
}

// Ids only, without the joined tables, in the same ascending order as list_by_item, so the two
// lists match entry by entry.
Sql list_ids_by_item(std::int32_t item_id) {
  static const FixedText sql(Select{.from = &t::state,
                                    .picked = {{&t::state, "id"}},
                                    .where = Filter::eq(t::state, "item_id", 0),
                                    .order = {{&t::state, "id"}}}
                                 .build());
  return sql.with({item_id});
}

// Both the item and the state id must match, so the id of a state that belongs to another item
// finds nothing.
Sql find_in_item(std::int32_t item_id, std::int32_t state_id) {
  static const FixedText sql(
      select_joined(state_join(), Filter::eq(t::state, "item_id", 0) && Filter::eq(t::state, "id", 0)));
  return sql.with({item_id, state_id});
}

namespace {

// The state join with only what a snapshot holds.
Sql select_snapshot(Filter where) {
  // Several picked columns share a bare name: `color` comes from the title, the icon and the color
  // table, and `id` from the state and the icon. Only the table or the place in the list tells
  // them apart.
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

// Reads the state that follows `current` within its item and starts again at the first after the
// last. With states 3, 7 and 9, current 7 gives 9 and current 9 gives 3; an item with the single
// state 3 gives 3 again. If `current` isn't a state of this item, no row comes back.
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
      // Sorting by id and taking one row gives the lowest match, or an empty result, which SQLite
      // reads as NULL when the query is used as a value.
      return out.raw(" ORDER BY ").column(t::state, "id").raw(" LIMIT 1)");
    };
    // Each of these is one seek, or one walk to the item's first state: the item's states are not
    // indexed by item.
    Writer next;
    // The first subquery looks above `current`. When it finds nothing its NULL makes coalesce fall
    // through to the second, which has no lower bound and so yields the item's first state: this
    // is the wrap-around.
    next.bare().raw("SELECT coalesce(");
    lowest(next, true).raw(", ");
    // Without the EXISTS condition, a `current` from another item or one already deleted would
    // still lead to some state of this item. With it, the inner query has no row, and the outer
    // comparison matches nothing.
    lowest(next, false).raw(") WHERE EXISTS (SELECT 1 FROM ").ident(t::state.name).raw(" WHERE ");
    next.column(t::state, "id").raw(" = ").param(0).raw(" AND ").column(t::state, "item_id").raw(" = ").param(0);
    next.raw(")");
    return select_snapshot(Filter::eq(t::state, "item_id", 0) &&
                           Filter::eq_query(t::state, "id", std::move(next).finish()));
  }());
  // Six values in text order: the outer item filter; item and current for the state above; item
  // for the first state; current and item for the EXISTS check. The last pair is reversed because
  // the id is compared first there.
  return sql.with({item_id, item_id, current, item_id, current, item_id});
}

// The name is stored in the state table's `title` column, which is separate from the title table
// that holds the displayed title's text and font.
Sql insert(std::int32_t item_id, std::string_view uuid, const std::optional<std::string>& name) {
  static const FixedText sql(
      Insert{.into = &t::state, .values = {{"item_id", 0}, {"uuid", text("")}, {"title", Null{}}}}.build());
  return sql.with({item_id, text(uuid), nullable(name)});
}

Sql update(std::int32_t id, std::int32_t item_id, std::string_view uuid, const std::optional<std::string>& name) {
  static const FixedText sql(
      fixed_update(t::state, {{"item_id", 0}, {"uuid", text("")}, {"title", Null{}}}, by_id(t::state, 0), false));
  return sql.with({item_id, text(uuid), nullable(name), id});
}

Sql delete_many(Ids ids) { return delete_where(t::state, Filter::in(t::state, "id", ids)); }

}  // namespace state

// ---- style ----

namespace style {

// As the layout: an absent value keeps the stored one; an empty text is a value.
Sql upsert(const domain::Style& style) {
  const std::array fields{
      field("profile_id", style.profile_id), field("spacing", style.spacing), field("item_border", style.item_border),
      field("item_border_color", style.item_border_color), field("item_border_radius", style.item_border_radius),
      field("item_background_color", style.item_background_color),
      field("item_background_image", style.item_background_image), field("background_image", style.background_image),
      field("background_color", style.background_color)};
  // The columns to update are those given, so saving a style with only a new spacing leaves the
  // stored colors and images alone. To remove a stored text, pass an empty one, since an absent
  // value means no change.
  return upsert_fields(t::style, fields, {"profile_id"}, given_columns(fields), false);
}

}  // namespace style

// ---- title ----

namespace title {

// Unlike the style, this replaces the whole title: whatever is absent becomes NULL on an existing
// row. With only size 12 given for state 5, the values are 5, 12 for the INSERT, then NULL four
// times and 12 for the update.
Sql upsert(std::int32_t state_id, const domain::TitleState& title) {
  const std::optional<std::string> align =
      title.align ? std::optional<std::string>(domain::as_str(*title.align)) : std::nullopt;
  static const UpsertText<6> sql(t::title, {"state_id", "font", "title", "align", "color", "size"},
                                 {false, true, true, true, true, true}, {"state_id"},
                                 {"font", "title", "align", "color", "size"}, false);
  return sql.with({field("state_id", state_id), field("font", title.font), field("title", title.value),
                   field("align", align), field("color", title.color), field("size", title.size)});
}

Sql delete_by_state(std::int32_t state_id) {
  return delete_where(t::title, Filter::eq(t::title, "state_id", state_id));
}

}  // namespace title

// ---- trigger ----

namespace trigger {

Sql list_by_item(std::int32_t item_id) {
  static const FixedText sql(select(t::trigger, Filter::eq(t::trigger, "item_id", 0), {{&t::trigger, "id"}}));
  return sql.with({item_id});
}

Sql list_by_profile(std::int32_t profile_id) {
  static const FixedText sql(
      select(t::trigger, Filter::in_query(t::trigger, "item_id", item_ids_of_profile(0)), {{&t::trigger, "id"}}));
  return sql.with({profile_id});
}

Sql find_by_action_list(std::int32_t action_list_id) {
  static const FixedText sql(select(t::trigger, Filter::eq(t::trigger, "action_list_id", 0), {}, true));
  // The 1 is the bound row limit. No order is given, so if several triggers shared the list, which
  // one is returned would be up to SQLite.
  return sql.with({action_list_id, std::int64_t{1}});
}

// The type is stored as text from as_str. trigger_from_row reads it back by name and skips a row
// whose text it doesn't know, so renaming a type's text makes stored triggers disappear from loads
// unless the rows are changed too.
Sql insert(std::int32_t item_id, std::int32_t action_list_id, domain::TriggerType type) {
  static const FixedText sql(
      Insert{.into = &t::trigger, .values = {{"item_id", 0}, {"action_list_id", 0}, {"type", text("")}}}.build());
  return sql.with({item_id, action_list_id, text(domain::as_str(type))});
}

Sql set_type(std::int32_t id, domain::TriggerType type) {
  return fixed_update(t::trigger, {{"type", text(domain::as_str(type))}}, by_id(t::trigger, id), true);
}

Sql delete_many(Ids ids) { return delete_where(t::trigger, Filter::in(t::trigger, "id", ids)); }

Sql delete_by_item(std::int32_t item_id) {
  return delete_where(t::trigger, Filter::eq(t::trigger, "item_id", item_id));
}

}  // namespace trigger

// ---- variable ----

namespace variable {

Sql find_by_uuid(std::string_view uuid) { return select(t::variable, Filter::eq(t::variable, "uuid", text(uuid))); }

Sql list() { return select(t::variable, std::nullopt, {{&t::variable, "name"}}); }

Sql insert(std::string_view uuid, std::string_view name, domain::VariableType type, bool persistent,
           std::string_view value) {
  Entries entries;
  entries.add("uuid", text(uuid))
      .add("name", text(name))
      .add("type", text(domain::as_str(type)))
      .add("persistent", persistent)
      .add("value", text(value));
  return insert_returning(t::variable, entries);
}

// Name, persistence and value are written together, so the caller must pass the current ones for
// those it doesn't mean to change. The uuid and type aren't touched, and a new value has to suit
// the type already stored.
Sql update(std::int32_t id, std::string_view name, bool persistent, std::string_view value) {
  return fixed_update(t::variable, {{"name", text(name)}, {"persistent", persistent}, {"value", text(value)}},
                      by_id(t::variable, id), true);
}

Sql delete_by_uuid(std::string_view uuid) {
  return delete_where(t::variable, Filter::eq(t::variable, "uuid", text(uuid)));
}

}  // namespace variable

}  // namespace korvel::persistence::statement
