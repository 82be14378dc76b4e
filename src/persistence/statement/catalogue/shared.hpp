#pragma once
// What the statements of every table are written with: the shapes whose text is written once
// (an IN list, a fixed text, an upsert), the builders the statements share, and the joins and nested
// id queries that more than one table reads through. For the catalogue's own files only.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/sqlite/connection.hpp"
#include "persistence/statement/catalogue.hpp"
#include "persistence/statement/sql.hpp"
#include "persistence/statement/tables.hpp"

namespace korvel::persistence::statement::catalogue_shared {

namespace t = tables;

inline Param text(std::string_view value) { return std::string(value); }

// A statement whose only values are one IN list: the text around the list is written once, from
// shapes built with no value and with one; each call writes only its placeholders.
class InListText {
 public:
  template <class Build>
  explicit InListText(Build build) : empty_(build(Ids{})) {
    static constexpr std::int32_t stand_in[] = {0};
    const Sql one = build(Ids{stand_in});
    constexpr std::string_view list = "(?)";
    const std::size_t at = one.text.find(list);
    assert(at != std::string::npos && one.params.size() == 1);
    prefix_ = one.text.substr(0, at + 1);
    suffix_ = one.text.substr(at + list.size() - 1);
    caching_ = one.caching;
  }

  Sql with(Ids ids) const {
    if (ids.empty()) {
      return empty_;
    }
    Sql sql{.text = {}, .params = {ids.begin(), ids.end()}, .caching = caching_};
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
  explicit FixedText(const Sql& shape)
      : text_(shape.text), placeholders_(shape.params.size()), slot_(sqlite::fixed_statement_slot()) {}

  Sql with(std::vector<Param> params) const {
    assert(params.size() == placeholders_);
    return Sql{.text = text_, .params = std::move(params), .caching = sqlite::Caching::cached, .fixed_slot = slot_};
  }

 private:
  std::string text_;
  std::size_t placeholders_;
  std::size_t slot_;
};

inline Filter by_id(const Table& table, std::int32_t id) { return Filter::eq(table, "id", id); }

inline Sql select(const Table& table, std::optional<Filter> where, std::vector<OrderTerm> order = {},
                  bool limit_one = false) {
  return Select{.from = &table, .where = std::move(where), .order = std::move(order), .limit_one = limit_one}.build();
}

inline Sql select_joined(const JoinSource& join, std::optional<Filter> where, std::vector<OrderTerm> order = {}) {
  return Select{.join = join, .where = std::move(where), .order = std::move(order)}.build();
}

// An UPDATE whose SET list is never empty.
inline Sql fixed_update(const Table& table, std::vector<Assignment> set, Filter where, bool returning) {
  return std::move(
      *Update{.table = &table, .set = std::move(set), .where = std::move(where), .returning = returning}.build());
}

inline Sql delete_where(const Table& table, Filter where) {
  return Delete{.from = &table, .where = std::move(where)}.build();
}

inline Sql insert_returning(const Table& table, const Entries& entries) {
  return Insert{.into = &table, .values = entries.list(), .returning = true}.build();
}

inline std::vector<Param> texts(std::span<const std::string> values) { return {values.begin(), values.end()}; }

// One column of an upsert: left out of the INSERT part when absent, always written in the update list
// (NULL when absent), so the row ends with exactly the given values whether inserted or overwritten.
struct Field {
  std::string_view column;
  std::optional<Param> value;
};

template <class T>
inline Field field(std::string_view column, const std::optional<T>& value) {
  return Field{column, value ? std::optional<Param>(Param(*value)) : std::nullopt};
}

inline Field field(std::string_view column, Param value) { return Field{column, std::move(value)}; }

// The fields are read where the caller built them: copying Fields (an optional around a variant holding a
// string) into a vector makes GCC 12 at -O3 report a false "may be used uninitialized".
inline Sql upsert_fields(const Table& table, std::span<const Field> fields, std::vector<std::string_view> target,
                  const std::vector<std::string_view>& updated, bool returning,
                  std::vector<std::string_view> returned = {}) {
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
      if (f.column == column) {
        insert.conflict->update.push_back(Assignment{column, f.value.value_or(Param(Null{}))});
      }
    }
  }
  return insert.build();
}

// The columns of the fields that carry a value: what an upsert that keeps absent values overwrites.
inline std::vector<std::string_view> given_columns(std::span<const Field> fields) {
  std::vector<std::string_view> columns;
  for (const Field& f : fields) {
    if (f.value) columns.push_back(f.column);
  }
  return columns;
}

inline Sql upsert(const Table& table, std::initializer_list<Field> fields, std::vector<std::string_view> target,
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
    for (std::size_t i = 0; i < N; ++i) {
      if (!optional[i]) {
        required_ |= 1u << i;
      }
    }
    texts_.resize(std::size_t{1} << N);
    for (unsigned mask = 0; mask < texts_.size(); ++mask) {
      if ((mask & required_) != required_) {
        continue;
      }
      std::array<Field, N> shape;
      for (std::size_t i = 0; i < N; ++i) {
        shape[i].column = columns[i];
        if ((mask & (1u << i)) != 0) {
          shape[i].value = Param(Null{});
        }
      }
      Sql sql = upsert_fields(table, shape, target, updated, returning, returned);
      texts_[mask] = std::move(sql.text);
      caching_ = sql.caching;
    }
    for (std::string_view column : updated) {
      update_order_.push_back(index_of(column));
    }
  }

  // `fields` in the order of the columns given at construction.
  Sql with(std::initializer_list<Field> fields) const {
    assert(fields.size() == N);
    const Field* f = fields.begin();
    unsigned mask = 0;
    std::size_t present = 0;
    for (std::size_t i = 0; i < N; ++i) {
      assert(f[i].column == columns_[i]);
      if (f[i].value) {
        mask |= 1u << i;
        ++present;
      }
    }
    assert((mask & required_) == required_);
    Sql sql{.text = texts_[mask], .params = {}, .caching = caching_};
    sql.params.reserve(present + update_order_.size());
    for (std::size_t i = 0; i < N; ++i) {
      if (f[i].value) {
        sql.params.push_back(*f[i].value);
      }
    }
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
    assert(false && "an updated column must be one of the fields");
    return 0;
  }

  std::array<std::string_view, N> columns_;
  unsigned required_ = 0;
  std::vector<std::string> texts_;
  std::vector<std::size_t> update_order_;
  sqlite::Caching caching_ = sqlite::Caching::recent;
};

inline const JoinSource& board_join() {
  static const JoinSource join{&t::board, {JoinPart{&t::page, "board_id", "id"}}};
  return join;
}

inline const JoinSource& profile_join() {
  static const JoinSource join{&t::profile,
                               {JoinPart{&t::layout, "profile_id", "id"}, JoinPart{&t::style, "profile_id", "id"}}};
  return join;
}

inline const JoinSource& state_join() {
  static const JoinSource join{&t::state,
                               {JoinPart{&t::title, "state_id", "id"}, JoinPart{&t::icon, "state_id", "id"},
                                JoinPart{&t::color, "state_id", "id"}}};
  return join;
}

// The ids of the profile's boards, of the items on them and of those items' events, as nested
// queries: a whole profile is then read with one statement per table, whatever its size.
inline Sql board_ids_of_profile(std::int32_t profile_id) {
  return Select{.from = &t::board, .picked = {{&t::board, "id"}}, .where = Filter::eq(t::board, "profile_id", profile_id)}
      .build();
}

inline Sql item_ids_of_board(std::int32_t board_id) {
  return Select{.from = &t::item, .picked = {{&t::item, "id"}}, .where = Filter::eq(t::item, "board_id", board_id)}
      .build();
}

inline Sql item_ids_of_profile(std::int32_t profile_id) {
  return Select{.from = &t::item,
                .picked = {{&t::item, "id"}},
                .where = Filter::in_query(t::item, "board_id", board_ids_of_profile(profile_id))}
      .build();
}

inline Sql item_event_ids_of_profile(std::int32_t profile_id) {
  return Select{.from = &t::event,
                .picked = {{&t::event, "id"}},
                .where = Filter::in_query(t::event, "item_id", item_ids_of_profile(profile_id))}
      .build();
}

}  // namespace korvel::persistence::statement::catalogue_shared
