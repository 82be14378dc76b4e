#pragma once
// For the benchmarks that write through the real repositories: a migrated database in a temporary
// folder holding one profile with its home board pinned as the first page, and a state as the editor
// saves it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "domain/ports/file_store.hpp"
#include "persistence/pool.hpp"
#include "persistence/transactions/item_transactions.hpp"
#include "support/uuid.hpp"

namespace korvel::bench {

// A set-up step that fails ends the run: what it would measure is not the benchmark's.
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "benchmark set-up failed: %s\n", what.c_str());
  std::exit(1);
}

// Icons keep their reference; nothing is copied.
class NoFiles final : public domain::FileStore {
 public:
  domain::Result<std::string> import_icon(std::string_view, std::string_view) override { return std::string(); }
  domain::Result<std::string> import_file(std::string_view) override { return std::string(); }
  domain::Result<std::string> import_named_file(std::string_view, const CopyProgress&) override { return std::string(); }
};

struct DeckDatabase {
  // `name` tells the folders of the benchmarks apart.
  explicit DeckDatabase(std::string_view name, persistence::PoolOptions options = {.max_size = 2}) {
    folder = std::filesystem::temp_directory_path() /
             ("korvel-" + std::string(name) + "-bench-" + support::new_uuid_v4());
    auto opened = persistence::create_pool(folder, options);
    if (!opened) die(opened.error().to_string());
    handles = std::make_unique<persistence::DbHandles>(std::move(*opened));
    auto seeded = handles->writer.lock()->execute_script(R"sql(
      INSERT INTO profile (id, name) VALUES (1, 'P');
      INSERT INTO board (id, profile_id, uuid, name) VALUES (1, 1, 'b1', 'Home');
      INSERT INTO page (board_id, position) VALUES (1, 0);
    )sql");
    if (!seeded) die(seeded.error().message());
  }
  DeckDatabase(const DeckDatabase&) = delete;
  DeckDatabase& operator=(const DeckDatabase&) = delete;
  ~DeckDatabase() {
    handles.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::filesystem::path folder;
  std::unique_ptr<persistence::DbHandles> handles;
};

// A new state with a title, an icon and a colour, as most stored states have.
inline persistence::transactions::StateInput styled_state() {
  persistence::transactions::StateInput state;
  state.uuid = support::new_uuid_v4();
  state.title = domain::TitleState{"Mute", domain::TextAlign::Middle, "Inter", "#fff", 14};
  state.icon = domain::IconState{std::nullopt, "core/mic.svg", 1, std::nullopt, 80, domain::IconColorMode::Fill};
  state.color = domain::ColorState{"#202830"};
  return state;
}

}  // namespace korvel::bench
