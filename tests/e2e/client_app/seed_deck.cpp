// Seeds a data folder for the device application's end-to-end tests and its benchmark: opens (and
// so migrates) the database in the folder, runs the SQL read from standard input, then sets the
// current state of each item named as ITEM:STATE on the command line. With --query it runs the one
// statement read from standard input instead and prints its rows, one per line, columns split by tabs
// (what a test reads back from the running program's database).
//
//   korvel_seed_deck <data folder> [ITEM:STATE ...] < deck.sql
//   korvel_seed_deck --query <data folder> < select.sql

#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "persistence/pool.hpp"
#include "persistence/transactions/writer_item_states.hpp"

namespace {

bool parse_int(std::string_view text, std::int32_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

int print_rows(korvel::persistence::DbHandles& handles, const std::string& sql) {
  using korvel::persistence::sqlite::Caching;
  using korvel::persistence::sqlite::StepResult;
  auto writer = handles.writer.lock();
  auto statement = writer->prepare(sql, Caching::uncached);
  if (!statement) {
    std::fprintf(stderr, "query: %s\n", statement.error().message().c_str());
    return 1;
  }
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) {
      std::fprintf(stderr, "query: %s\n", stepped.error().message().c_str());
      return 1;
    }
    if (*stepped == StepResult::done) return 0;
    for (int column = 0; column < statement->column_count(); ++column) {
      std::string text = "NULL";
      if (statement->column_type(column) == korvel::persistence::sqlite::ColumnType::integer) {
        text = std::to_string(statement->column_i64(column).value_or(0));
      } else if (!statement->is_null(column)) {
        text = statement->column_text(column).value_or("");
      }
      std::printf("%s%s", column > 0 ? "\t" : "", text.c_str());
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvel;
  const bool query = argc >= 2 && std::string_view(argv[1]) == "--query";
  if (argc < (query ? 3 : 2)) {
    std::fprintf(stderr, "usage: korvel_seed_deck [--query] <data folder> [ITEM:STATE ...] < deck.sql\n");
    return 2;
  }
  auto handles = persistence::create_pool(argv[query ? 2 : 1]);
  if (!handles) {
    std::fprintf(stderr, "seed: %s\n", handles.error().to_string().c_str());
    return 1;
  }
  const std::string sql((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (query) return print_rows(*handles, sql);
  if (auto done = handles->writer.lock()->execute_script(sql); !done) {
    std::fprintf(stderr, "seed: %s\n", done.error().message().c_str());
    return 1;
  }
  persistence::transactions::WriterItemStates states(handles->writer);
  for (int i = 2; i < argc; ++i) {
    const std::string_view pair = argv[i];
    const std::size_t colon = pair.find(':');
    std::int32_t item = 0;
    std::int32_t state = 0;
    if (colon == std::string_view::npos || !parse_int(pair.substr(0, colon), item) ||
        !parse_int(pair.substr(colon + 1), state)) {
      std::fprintf(stderr, "seed: not ITEM:STATE: %s\n", argv[i]);
      return 2;
    }
    if (auto set = states.set_state_blocking(item, state); !set) {
      std::fprintf(stderr, "seed: item %d state %d: %s\n", item, state, set.error().to_string().c_str());
      return 1;
    }
  }
  return 0;
}
