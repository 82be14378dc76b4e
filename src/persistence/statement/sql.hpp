#pragma once
// The statement builder: every statement the repositories send is written here, left to right, from
// fixed pieces. Identifiers are quoted with backquotes; values never enter the text, they are carried
// beside it as anonymous "?" parameters in text order. Columns are table-qualified in select lists,
// filters, joins and orderings, and bare in insert column lists, SET lists, conflict targets and after
// " RETURNING ".

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "persistence/sqlite/connection.hpp"
#include "persistence/sqlite/error.hpp"

namespace korvel::persistence::statement {

// A table and its columns in declaration order.
struct Table {
  std::string_view name;
  std::span<const std::string_view> columns;
};

// A bound value. `Null` binds SQL NULL.
struct Null {
  friend bool operator==(Null, Null) = default;
};
using Param = std::variant<Null, std::int32_t, std::int64_t, std::string, bool>;

// NULL for an empty optional, the value otherwise.
template <class T>
Param nullable(const std::optional<T>& value) {
  if (!value) {
    return Null{};
  }
  return Param(*value);
}

// A finished statement: its text, its values in placeholder order, and how long its prepared form may be
// kept in the connection's statement cache.
struct Sql {
  std::string text;
  std::vector<Param> params;
  sqlite::Caching caching = sqlite::Caching::cached;
  // Set (never 0) on a text that never varies, cached: its kept statement is then found by this slot.
  std::size_t fixed_slot = 0;

  // Prepares the text on `connection` (through its cache unless uncached) and binds the values. Texts
  // are bound without a copy: the statement reads them from this Sql, which must outlive its use (the
  // runners hold both for one call), and a temporary Sql cannot be prepared.
  sqlite::SqlResult<sqlite::Statement> prepare(sqlite::Connection& connection) const&;
  sqlite::SqlResult<sqlite::Statement> prepare(sqlite::Connection& connection) const&& = delete;
};

// "There are no changes to save. This query cannot be built": an update with nothing to set.
sqlite::SqlError no_changes_error();

// The text buffer with its parameters. `bare` switches column references to bare names, as after
// " RETURNING ".
class Writer {
 public:
  Writer& raw(std::string_view piece);
  // `name` between backquotes, inner backquotes doubled.
  Writer& ident(std::string_view name);
  // `table`.`column`, or `column` in bare mode.
  Writer& column(const Table& table, std::string_view column);
  // A "?" bound to `value`.
  Writer& param(Param value);
  // `nested` in parentheses, its values bound where its placeholders stand.
  Writer& nested(const Sql& nested);
  // The table's columns in declaration order, separated by ", ".
  Writer& column_group(const Table& table);
  Writer& bare();
  Writer& uncached();
  // Kept among the connection's recent statements, unless already uncached.
  Writer& recent();

  Sql finish() &&;

 private:
  Sql sql_;
  bool bare_ = false;
};

// A WHERE predicate: equalities, null tests, IN lists and left-nested conjunctions.
class Filter {
 public:
  static Filter eq(const Table& table, std::string_view column, Param value);
  static Filter is_null(const Table& table, std::string_view column);
  static Filter is_not_null(const Table& table, std::string_view column);
  // "1=0" for an empty list.
  static Filter in(const Table& table, std::string_view column, std::vector<Param> values);
  // `table`.`column` = (query), for a query of one row and one column.
  static Filter eq_query(const Table& table, std::string_view column, Sql query);
  // `table`.`column` IN (query), for a query of one column.
  static Filter in_query(const Table& table, std::string_view column, Sql query);
  // `table`.`column` NOT IN (query), for a query of one column whose values are never NULL.
  static Filter not_in_query(const Table& table, std::string_view column, Sql query);
  template <class T>
  static Filter in(const Table& table, std::string_view column, std::span<const T> values) {
    return in(table, column, std::vector<Param>(values.begin(), values.end()));
  }
  // (left) AND (right)
  friend Filter operator&&(Filter left, Filter right);

  // The predicate without its enclosing parentheses.
  void write(Writer& out) const;
  // Whether the text depends on the number of values (a non-empty IN list).
  bool varies() const;

  struct Node;

 private:
  explicit Filter(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// One table joined to the leading table by `joined`.`foreign_key` = `leading`.`key`.
struct JoinPart {
  const Table* joined;
  std::string_view foreign_key;
  std::string_view key;
};

// A chain of left outer joins onto one leading table; the select list is the leading table's group,
// then each joined table's group.
struct JoinSource {
  const Table* leading;
  std::vector<JoinPart> parts;
};

// A column of one table, as a select list or an ordering names it.
struct ColumnRef {
  const Table* table;
  std::string_view column;
};
using OrderTerm = ColumnRef;

struct Select {
  // Whole rows of the table (or the join source); with `picked`, only those columns, in that order.
  const Table* from = nullptr;
  std::optional<JoinSource> join{};
  std::vector<ColumnRef> picked{};
  // SELECT `t`.`c`, COUNT(*) ... GROUP BY `t`.`c`
  std::optional<std::string_view> count_by{};
  std::optional<Filter> where{};
  std::vector<OrderTerm> order{};
  // A literal ordering text, written unchanged; the statement is then not cached.
  std::optional<std::string_view> raw_order{};
  bool limit_one = false;
  // LIMIT with this many rows, bound as a value.
  std::optional<std::int64_t> limit{};

  Sql build() const;
};

// One column of an INSERT or of an update list.
struct Assignment {
  std::string_view column;
  Param value;
};

// The entries a sparse record writes: present values only.
class Entries {
 public:
  Entries& add(std::string_view column, Param value);
  template <class T>
  Entries& add_if(std::string_view column, const std::optional<T>& value) {
    if (value) {
      add(column, Param(*value));
    }
    return *this;
  }
  const std::vector<Assignment>& list() const { return list_; }

 private:
  std::vector<Assignment> list_;
};

struct Conflict {
  std::vector<std::string_view> target;
  std::vector<Assignment> update;
};

struct Insert {
  const Table* into = nullptr;
  // Empty: "DEFAULT VALUES".
  std::vector<Assignment> values{};
  std::optional<Conflict> conflict{};
  bool returning = false;
  // With `returning`: the columns returned, the table's whole group when empty.
  std::vector<std::string_view> returned{};

  Sql build() const;
};

struct Update {
  const Table* table = nullptr;
  std::vector<Assignment> set{};
  Filter where;
  bool returning = false;

  // Fails with `no_changes_error()` when `set` is empty.
  sqlite::SqlResult<Sql> build() const;
};

struct Delete {
  const Table* from = nullptr;
  Filter where;

  Sql build() const;
};

}  // namespace korvel::persistence::statement
