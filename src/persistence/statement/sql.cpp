/*
 * Turns descriptions of statements (tables, columns, filters, assignments) into SQL text with its
 * values, then prepares and binds them. Each build function drives one Writer from left to right,
 * and the Writer records a value at the moment it writes that value's placeholder, so text and
 * values stay in step. A Filter is an immutable tree that writes itself into the same Writer. The
 * caching choice travels along with the text: pieces that make the text vary can only shorten how
 * long it is kept, and prepare finally passes that choice to the connection.
 */
#include "persistence/statement/sql.hpp"

#include <type_traits>
#include <utility>

namespace korvel::persistence::statement {

using sqlite::SqlError;
using sqlite::SqlResult;

// ---- Sql ----

SqlResult<sqlite::Statement> Sql::prepare(sqlite::Connection& connection) const& {
  // The slot counts only while the statement is still fully cached. Once it is lowered to recent
  // or uncached it goes by its text, even if a slot was set.
  auto prepared = fixed_slot != 0 && caching == sqlite::Caching::cached ? connection.prepare_fixed(fixed_slot, text)
                                                                         : connection.prepare(text, caching);
  if (!prepared) {
    return prepared;
  }
  // SQLite numbers parameters from 1, so the counter is raised before each bind: three values go
  // to positions 1, 2 and 3. The first bind that fails ends the loop and its error is returned
  // instead of the statement.
  int position = 0;
  for (const Param& value : params) {
    ++position;
    auto bound = std::visit(
        [&](const auto& v) -> SqlResult<void> {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, Null>) {
            return prepared->bind_null(position);
          } else if constexpr (std::is_same_v<V, std::string>) {
            return prepared->bind_text_borrowed(position, v);
          } else {
            return prepared->bind(position, v);
          }
        },
        value);
    if (!bound) {
      return std::unexpected(std::move(bound.error()));
    }
  }
  return prepared;
}

SqlError no_changes_error() { return SqlError::misuse("There are no changes to save. This query cannot be built"); }

// ---- Writer ----

Writer& Writer::raw(std::string_view piece) {
  sql_.text.append(piece);
  return *this;
}

// Doubling keeps an inner backquote from ending the name early: a`b is written as `a``b`.
Writer& Writer::ident(std::string_view name) {
  sql_.text.push_back('`');
  for (char c : name) {
    if (c == '`') {
      sql_.text.push_back('`');
    }
    sql_.text.push_back(c);
  }
  sql_.text.push_back('`');
  return *this;
}

Writer& Writer::column(const Table& table, std::string_view column) {
  if (!bare_) {
    ident(table.name).raw(".");
  }
  return ident(column);
}

// Value and placeholder are added together. A "?" written through raw() would have no value of its
// own and would shift every later value by one position.
Writer& Writer::param(Param value) {
  sql_.params.push_back(std::move(value));
  return raw("?");
}

// The values go in before the text, which is harmless because no other placeholder is written in
// between. With one value already held and two in `nested`, the nested ones become positions 2 and
// 3. The slot of `nested` is not taken over, since the whole is a different text.
Writer& Writer::nested(const Sql& nested) {
  sql_.params.insert(sql_.params.end(), nested.params.begin(), nested.params.end());
  // The whole is kept no longer than its part would be.
  if (nested.caching == sqlite::Caching::uncached) {
    uncached();
  } else if (nested.caching == sqlite::Caching::recent) {
    recent();
  }
  return raw("(").raw(nested.text).raw(")");
}

Writer& Writer::column_group(const Table& table) {
  bool first = true;
  for (std::string_view name : table.columns) {
    if (!first) {
      raw(", ");
    }
    first = false;
    column(table, name);
  }
  return *this;
}

// Nothing switches this back, so every later column() on this Writer is unqualified. The builders
// call it only for their last clause.
Writer& Writer::bare() {
  bare_ = true;
  return *this;
}

Writer& Writer::uncached() {
  sql_.caching = sqlite::Caching::uncached;
  return *this;
}

// The order of calls does not matter: recent() after uncached() changes nothing, and uncached()
// after recent() still wins.
Writer& Writer::recent() {
  if (sql_.caching == sqlite::Caching::cached) {
    sql_.caching = sqlite::Caching::recent;
  }
  return *this;
}

Sql Writer::finish() && { return std::move(sql_); }

// ---- Filter ----

struct Filter::Node {
  // The kind decides which fields are filled: one entry in `values` for eq, any number for in,
  // `query` for the three query kinds, `left` and `right` for conjunction. The null tests need
  // only `table` and `column`. write_node dereferences these without checking.
  enum class Kind { eq, eq_query, in_query, not_in_query, is_null, is_not_null, in, conjunction };
  Kind kind;
  const Table* table = nullptr;
  std::string_view column{};
  std::vector<Param> values{};
  std::optional<Sql> query{};
  // Children are shared and const, so copying or combining filters copies pointers and cannot
  // alter a tree that another filter holds.
  std::shared_ptr<const Node> left{};
  std::shared_ptr<const Node> right{};
};

namespace {

void write_node(const Filter::Node& node, Writer& out) {
  using Kind = Filter::Node::Kind;
  switch (node.kind) {
    case Kind::eq:
      out.column(*node.table, node.column).raw(" = ").param(node.values.front());
      return;
    case Kind::eq_query:
      out.column(*node.table, node.column).raw(" = ").nested(*node.query);
      return;
    case Kind::in_query:
      out.column(*node.table, node.column).raw(" IN ").nested(*node.query);
      return;
    case Kind::not_in_query:
      out.column(*node.table, node.column).raw(" NOT IN ").nested(*node.query);
      return;
    case Kind::is_null:
      out.column(*node.table, node.column).raw(" IS NULL");
      return;
    case Kind::is_not_null:
      out.column(*node.table, node.column).raw(" IS NOT NULL");
      return;
    case Kind::in: {
      // An empty list matches no row, and a constant false condition says so without any
      // placeholder.
      if (node.values.empty()) {
        out.raw("1=0");
        return;
      }
      out.column(*node.table, node.column).raw(" IN (");
      bool first = true;
      for (const Param& value : node.values) {
        if (!first) {
          out.raw(", ");
        }
        first = false;
        out.param(value);
      }
      out.raw(")");
      return;
    }
    case Kind::conjunction:
      // Each side gets its own parentheses, so a && b && c becomes ((a) AND (b)) AND (c).
      out.raw("(");
      write_node(*node.left, out);
      out.raw(") AND (");
      write_node(*node.right, out);
      out.raw(")");
      return;
  }
}

// True when an IN list makes the text depend on its length: three values give "(?, ?, ?)", four
// give another text. Nested queries are not examined here, because Writer::nested already takes
// over their shorter caching.
bool node_varies(const Filter::Node& node) {
  if (node.kind == Filter::Node::Kind::in) {
    return !node.values.empty();
  }
  if (node.kind == Filter::Node::Kind::conjunction) {
    return node_varies(*node.left) || node_varies(*node.right);
  }
  return false;
}

}  // namespace

// The node keeps the address of `table` and a view of `column`, so both must outlive the filter. A
// Null value gives "= NULL", which SQL never finds true; is_null is the test for that.
Filter Filter::eq(const Table& table, std::string_view column, Param value) {
  return Filter(std::make_shared<const Node>(
      Node{.kind = Node::Kind::eq, .table = &table, .column = column, .values = {std::move(value)}}));
}

Filter Filter::eq_query(const Table& table, std::string_view column, Sql query) {
  return Filter(std::make_shared<const Node>(
      Node{.kind = Node::Kind::eq_query, .table = &table, .column = column, .query = std::move(query)}));
}

Filter Filter::in_query(const Table& table, std::string_view column, Sql query) {
  return Filter(std::make_shared<const Node>(
      Node{.kind = Node::Kind::in_query, .table = &table, .column = column, .query = std::move(query)}));
}

Filter Filter::not_in_query(const Table& table, std::string_view column, Sql query) {
  return Filter(std::make_shared<const Node>(
      Node{.kind = Node::Kind::not_in_query, .table = &table, .column = column, .query = std::move(query)}));
}

Filter Filter::is_null(const Table& table, std::string_view column) {
  return Filter(std::make_shared<const Node>(Node{.kind = Node::Kind::is_null, .table = &table, .column = column}));
}

Filter Filter::is_not_null(const Table& table, std::string_view column) {
  return Filter(std::make_shared<const Node>(Node{.kind = Node::Kind::is_not_null, .table = &table, .column = column}));
}

Filter Filter::in(const Table& table, std::string_view column, std::vector<Param> values) {
  return Filter(std::make_shared<const Node>(
      Node{.kind = Node::Kind::in, .table = &table, .column = column, .values = std::move(values)}));
}

Filter operator&&(Filter left, Filter right) {
  return Filter(std::make_shared<const Filter::Node>(Filter::Node{
      .kind = Filter::Node::Kind::conjunction, .left = std::move(left.node_), .right = std::move(right.node_)}));
}

void Filter::write(Writer& out) const { write_node(*node_, out); }

bool Filter::varies() const { return node_varies(*node_); }

namespace {

void write_where(Writer& out, const Filter& where) {
  out.raw(" WHERE (");
  where.write(out);
  out.raw(")");
  // One text per list length: kept, but only among the recent ones.
  if (where.varies()) {
    out.recent();
  }
}

// The leading table, then each join wrapped around what came before it.
void write_join(Writer& out, const JoinSource& join, std::size_t count) {
  // Recursion ends at the leading table. Two parts give (`a` LEFT OUTER JOIN `b` ON (...)) LEFT
  // OUTER JOIN `c` ON (...); a single part needs no parentheses. Each ON condition compares with
  // the leading table, not with the table joined just before.
  if (count == 0) {
    out.ident(join.leading->name);
    return;
  }
  if (count > 1) {
    out.raw("(");
  }
  write_join(out, join, count - 1);
  if (count > 1) {
    out.raw(")");
  }
  const JoinPart& part = join.parts[count - 1];
  out.raw(" LEFT OUTER JOIN ").ident(part.joined->name).raw(" ON (");
  out.column(*part.joined, part.foreign_key).raw(" = ").column(*join.leading, part.key).raw(")");
}

void write_assignments(Writer& out, const std::vector<Assignment>& entries) {
  bool first = true;
  for (const Assignment& entry : entries) {
    if (!first) {
      out.raw(", ");
    }
    first = false;
    out.ident(entry.column).raw(" = ").param(entry.value);
  }
}

}  // namespace

// ---- Select ----

Sql Select::build() const {
  Writer out;
  out.raw("SELECT ");
  // A join takes precedence over `from`; without a join, `from` must be set, as it is dereferenced
  // here.
  const Table& table = join ? *join->leading : *from;
  // The first that applies wins: `count_by`, then `picked`, then whole rows.
  if (count_by) {
    out.column(table, *count_by).raw(", COUNT(*)");
  } else if (!picked.empty()) {
    bool first = true;
    for (const ColumnRef& ref : picked) {
      if (!first) {
        out.raw(", ");
      }
      first = false;
      out.column(*ref.table, ref.column);
    }
  } else {
    out.column_group(table);
    if (join) {
      for (const JoinPart& part : join->parts) {
        out.raw(", ").column_group(*part.joined);
      }
    }
  }
  out.raw(" FROM ");
  if (join) {
    out.raw("(");
    write_join(out, *join, join->parts.size());
    out.raw(")");
  } else {
    out.ident(table.name);
  }
  if (where) {
    write_where(out, *where);
  }
  if (count_by) {
    out.raw(" GROUP BY ").column(table, *count_by);
  }
  // A raw ordering replaces the terms in `order`; the two are not combined.
  if (raw_order) {
    out.raw(" ORDER BY ").raw(*raw_order).uncached();
  } else if (!order.empty()) {
    out.raw(" ORDER BY ");
    bool first = true;
    for (const OrderTerm& term : order) {
      if (!first) {
        out.raw(", ");
      }
      first = false;
      out.column(*term.table, term.column).raw(" ASC");
    }
  }
  // `limit_one` wins over `limit`. Binding the number keeps one text for every limit, so a cached
  // statement can serve them all.
  if (limit_one) {
    out.raw(" LIMIT ").param(std::int64_t{1});
  } else if (limit) {
    out.raw(" LIMIT ").param(*limit);
  }
  return std::move(out).finish();
}

// ---- Entries ----

Entries& Entries::add(std::string_view column, Param value) {
  list_.push_back(Assignment{column, std::move(value)});
  return *this;
}

// ---- Insert ----

Sql Insert::build() const {
  Writer out;
  out.raw("INSERT INTO ").ident(into->name).raw(" ");
  if (values.empty()) {
    out.raw("DEFAULT VALUES");
  } else {
    out.raw("(");
    bool first = true;
    for (const Assignment& entry : values) {
      if (!first) {
        out.raw(", ");
      }
      first = false;
      out.ident(entry.column);
    }
    out.raw(") VALUES (");
    // Second pass over the same vector, so the nth placeholder belongs to the nth column named
    // above.
    first = true;
    for (const Assignment& entry : values) {
      if (!first) {
        out.raw(", ");
      }
      first = false;
      out.param(entry.value);
    }
    out.raw(")");
  }
  if (conflict) {
    out.raw(" ON CONFLICT (");
    bool first = true;
    for (std::string_view name : conflict->target) {
      if (!first) {
        out.raw(", ");
      }
      first = false;
      out.ident(name);
    }
    out.raw(")");
    // With DO NOTHING a conflicting row is left alone and SQLite returns no row for it, even with
    // RETURNING. Values of an update list are bound after those of the insert, following the text.
    if (conflict->update.empty()) {
      out.raw(" DO NOTHING");
    } else {
      out.raw(" DO UPDATE SET ");
      write_assignments(out, conflict->update);
    }
    // Upsert and update texts vary with the columns they set: they are kept only among the
    // connection's bounded recent statements, so repeated saves skip re-preparing them.
    out.recent();
  }
  if (returning) {
    out.raw(" RETURNING ").bare();
    if (returned.empty()) {
      out.column_group(*into);
    } else {
      for (std::size_t i = 0; i < returned.size(); ++i) {
        out.raw(i == 0 ? "" : ", ").column(*into, returned[i]);
      }
    }
  }
  return std::move(out).finish();
}

// ---- Update ----

SqlResult<Sql> Update::build() const {
  // Checked first because "SET" with nothing after it is not valid SQL.
  if (set.empty()) {
    return std::unexpected(no_changes_error());
  }
  Writer out;
  out.recent();
  out.raw("UPDATE ").ident(table->name).raw(" SET ");
  write_assignments(out, set);
  write_where(out, where);
  if (returning) {
    out.raw(" RETURNING ").bare().column_group(*table);
  }
  return std::move(out).finish();
}

// ---- Delete ----

Sql Delete::build() const {
  // Stays fully cached unless the filter holds a non-empty IN list or a nested query that is kept
  // for less time. Filter has no default constructor, so a Delete cannot be made without a
  // predicate.
  Writer out;
  out.raw("DELETE FROM ").ident(from->name);
  write_where(out, where);
  return std::move(out).finish();
}

}  // namespace korvel::persistence::statement
