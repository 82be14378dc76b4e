// The SQL texts of the schema's migrations. Once released, a migration's text never changes: files that
// have recorded it will not run it again, so a fix always comes as a new migration.

#include <array>

#include "persistence/migrations/migrations.hpp"

namespace korvel::persistence::migrations {

namespace {

// The tables may stand in any order, since SQLite does not look for the parent table when it
// creates a foreign key: "title" refers to "state", which comes later. With foreign keys switched
// on, deleting a profile takes its boards, their items, states and icons along. It is refused
// while a "client" row points at the profile or one of its boards, because NO ACTION leaves that
// row. Deleting an item removes its triggers and events but leaves their "action_list" rows;
// deleting the list takes both. An event may not name both an item and a queue.
constexpr std::string_view init_up = R"sql(
CREATE TABLE IF NOT EXISTS "profile" (
  "id" INTEGER NOT NULL,
  "name" VARCHAR NOT NULL,
  PRIMARY KEY ("id")
);

CREATE TABLE IF NOT EXISTS "board" (
  "id" INTEGER NOT NULL,
  "profile_id" INTEGER NOT NULL,
  "uuid" VARCHAR NOT NULL,
  "name" VARCHAR,
  "icon" VARCHAR,
  PRIMARY KEY ("id"),
  FOREIGN KEY ("profile_id") REFERENCES "profile" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "page" (
  "board_id" INTEGER NOT NULL,
  "position" INTEGER NOT NULL,
  PRIMARY KEY ("board_id", "position"),
  FOREIGN KEY ("board_id") REFERENCES "board" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "item" (
  "id" INTEGER NOT NULL,
  "board_id" INTEGER NOT NULL,
  "row" INTEGER NOT NULL,
  "col" INTEGER NOT NULL,
  "state" TEXT,
  PRIMARY KEY ("id"),
  FOREIGN KEY ("board_id") REFERENCES "board" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS "item_index_board_id_row_col" ON "item" ("board_id", "row", "col");

CREATE TABLE IF NOT EXISTS "title" (
  "state_id" INTEGER NOT NULL,
  "font" VARCHAR,
  "title" VARCHAR,
  "align" VARCHAR,
  "color" VARCHAR,
  "size" INTEGER,
  PRIMARY KEY ("state_id"),
  FOREIGN KEY ("state_id") REFERENCES "state" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "icon" (
  "id" INTEGER NOT NULL,
  "state_id" INTEGER NOT NULL,
  "position" INTEGER NOT NULL,
  "path" VARCHAR NOT NULL,
  "version" INTEGER NOT NULL,
  "color" VARCHAR,
  "scale" INTEGER,
  "mode" VARCHAR,
  PRIMARY KEY ("id"),
  FOREIGN KEY ("state_id") REFERENCES "state" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS "icon_index_state_id_position" ON "icon" ("state_id", "position");

CREATE TABLE IF NOT EXISTS "color" (
  "state_id" INTEGER NOT NULL,
  "color" VARCHAR,
  PRIMARY KEY ("state_id"),
  FOREIGN KEY ("state_id") REFERENCES "state" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "action" (
  "id" INTEGER NOT NULL,
  "uuid" VARCHAR NOT NULL UNIQUE,
  "action_list_id" INTEGER NOT NULL,
  "type" VARCHAR NOT NULL,
  "group" VARCHAR NOT NULL,
  "position" INTEGER NOT NULL,
  "settings" TEXT,
  "enabled" BOOLEAN NOT NULL DEFAULT TRUE,
  PRIMARY KEY ("id"),
  FOREIGN KEY ("action_list_id") REFERENCES "action_list" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "plugin" (
  "id" INTEGER NOT NULL,
  "name" VARCHAR NOT NULL UNIQUE,
  "settings" TEXT,
  PRIMARY KEY ("id")
);

CREATE TABLE IF NOT EXISTS "style" (
  "profile_id" INTEGER NOT NULL,
  "spacing" INTEGER,
  "item_border" INTEGER,
  "item_border_color" VARCHAR,
  "item_border_radius" INTEGER,
  "item_background_color" VARCHAR,
  "item_background_image" VARCHAR,
  "background_image" VARCHAR,
  "background_color" VARCHAR,
  PRIMARY KEY ("profile_id"),
  FOREIGN KEY ("profile_id") REFERENCES "profile" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "layout" (
  "profile_id" INTEGER NOT NULL,
  "rows" INTEGER,
  "cols" INTEGER,
  PRIMARY KEY ("profile_id"),
  FOREIGN KEY ("profile_id") REFERENCES "profile" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "state" (
  "id" INTEGER NOT NULL,
  "uuid" VARCHAR NOT NULL UNIQUE,
  "item_id" INTEGER NOT NULL,
  "title" VARCHAR,
  PRIMARY KEY ("id"),
  FOREIGN KEY ("item_id") REFERENCES "item" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "trigger" (
  "id" INTEGER NOT NULL,
  "action_list_id" INTEGER NOT NULL,
  "item_id" INTEGER NOT NULL,
  "type" VARCHAR NOT NULL,
  PRIMARY KEY ("id"),
  FOREIGN KEY ("action_list_id") REFERENCES "action_list" ("id") ON UPDATE NO ACTION ON DELETE CASCADE,
  FOREIGN KEY ("item_id") REFERENCES "item" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS "trigger_index_item_id_type" ON "trigger" ("item_id", "type");

CREATE TABLE IF NOT EXISTS "event_group" (
  "id" INTEGER NOT NULL,
  "name" VARCHAR NOT NULL,
  "enabled" BOOLEAN NOT NULL DEFAULT TRUE,
  PRIMARY KEY ("id")
);

CREATE TABLE IF NOT EXISTS "queue" (
  "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  "name" VARCHAR NOT NULL COLLATE NOCASE UNIQUE
);

CREATE TABLE IF NOT EXISTS "event" (
  "id" INTEGER NOT NULL,
  "action_list_id" INTEGER NOT NULL,
  "item_id" INTEGER,
  "event_group_id" INTEGER,
  "queue_id" INTEGER,
  "name" VARCHAR NOT NULL DEFAULT '',
  "enabled" BOOLEAN NOT NULL DEFAULT TRUE,
  "settings" TEXT,
  PRIMARY KEY ("id"),
  FOREIGN KEY ("item_id") REFERENCES "item" ("id") ON UPDATE NO ACTION ON DELETE CASCADE,
  FOREIGN KEY ("action_list_id") REFERENCES "action_list" ("id") ON UPDATE NO ACTION ON DELETE CASCADE,
  FOREIGN KEY ("event_group_id") REFERENCES "event_group" ("id") ON UPDATE NO ACTION ON DELETE SET NULL,
  FOREIGN KEY ("queue_id") REFERENCES "queue" ("id") ON UPDATE NO ACTION ON DELETE RESTRICT,
  CHECK ("item_id" IS NULL OR "queue_id" IS NULL)
);

CREATE TABLE IF NOT EXISTS "event_source" (
  "id" INTEGER NOT NULL,
  "event_id" INTEGER NOT NULL,
  "group" VARCHAR NOT NULL,
  "type" VARCHAR NOT NULL,
  "settings" TEXT,
  PRIMARY KEY ("id"),
  FOREIGN KEY ("event_id") REFERENCES "event" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS "event_source_index_group_type" ON "event_source" ("group", "type");

CREATE TABLE IF NOT EXISTS "action_list" ("id" INTEGER NOT NULL UNIQUE, PRIMARY KEY ("id"));

CREATE TABLE IF NOT EXISTS "action_child_list" (
  "id" INTEGER NOT NULL UNIQUE,
  "action_id" INTEGER NOT NULL,
  "action_list_id" INTEGER NOT NULL,
  "role" VARCHAR NOT NULL,
  PRIMARY KEY ("id"),
  FOREIGN KEY ("action_id") REFERENCES "action" ("id") ON UPDATE NO ACTION ON DELETE CASCADE,
  FOREIGN KEY ("action_list_id") REFERENCES "action_list" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS "client" (
  "id" INTEGER NOT NULL,
  "uuid" VARCHAR NOT NULL,
  "name" VARCHAR NOT NULL,
  "profile_id" INTEGER NOT NULL,
  "board_id" INTEGER NOT NULL,
  PRIMARY KEY ("id"),
  FOREIGN KEY ("profile_id") REFERENCES "profile" ("id") ON UPDATE NO ACTION ON DELETE NO ACTION,
  FOREIGN KEY ("board_id") REFERENCES "board" ("id") ON UPDATE NO ACTION ON DELETE NO ACTION
);
)sql";

// With foreign keys on, SQLite deletes a table's rows before it drops the table, so the references
// that do not cascade decide the order. "client" must go before "board" and "profile", and "event"
// before "queue", or rows still pointing there would make the drop fail. Tables added by later
// migrations are not listed; their own down texts drop them.
constexpr std::string_view init_down = R"sql(
DROP TABLE IF EXISTS "client";
DROP TABLE IF EXISTS "action_child_list";
DROP TABLE IF EXISTS "action_list";
DROP TABLE IF EXISTS "event_source";
DROP TABLE IF EXISTS "event";
DROP TABLE IF EXISTS "queue";
DROP TABLE IF EXISTS "event_group";
DROP TABLE IF EXISTS "trigger";
DROP TABLE IF EXISTS "state";
DROP TABLE IF EXISTS "layout";
DROP TABLE IF EXISTS "style";
DROP TABLE IF EXISTS "plugin";
DROP TABLE IF EXISTS "action";
DROP TABLE IF EXISTS "color";
DROP TABLE IF EXISTS "icon";
DROP TABLE IF EXISTS "title";
DROP TABLE IF EXISTS "item";
DROP TABLE IF EXISTS "page";
DROP TABLE IF EXISTS "board";
DROP TABLE IF EXISTS "profile";
)sql";

// The unique index ignores the case of ASCII letters, so "Volume" and "volume" cannot both exist,
// while "É" and "é" can. The column itself keeps the default collation: a query that compares
// "name" without COLLATE NOCASE matches exact case and cannot use this index. "value" has text
// affinity, so a number bound to it is stored as text and "type" must tell how to read it.
// AUTOINCREMENT keeps the id of a deleted variable from being given out again.
constexpr std::string_view variables_up = R"sql(
CREATE TABLE IF NOT EXISTS "variable" (
  "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  "uuid" VARCHAR NOT NULL UNIQUE,
  "name" VARCHAR NOT NULL,
  "type" VARCHAR NOT NULL CHECK ("type" IN ('string', 'number', 'boolean')),
  "persistent" BOOLEAN NOT NULL,
  "value" TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS "variable_index_name_nocase" ON "variable" ("name" COLLATE NOCASE);
)sql";

// Dropping the table drops its index too, so the index needs no statement of its own. The stored
// variables are lost.
constexpr std::string_view variables_down = R"sql(
DROP TABLE IF EXISTS "variable";
)sql";

// The reference runs from the routine to its list: deleting the "action_list" row deletes the
// routine, but deleting the routine leaves the list and its actions behind, to be deleted
// separately. The schema lets two routines share a name or a list; "uuid" is what must be unique.
// IF NOT EXISTS goes by the table's name alone, so a table already there under that name is kept
// with whatever columns it has.
constexpr std::string_view routines_up = R"sql(
CREATE TABLE IF NOT EXISTS "routine" (
  "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  "uuid" VARCHAR NOT NULL UNIQUE,
  "action_list_id" INTEGER NOT NULL,
  "name" VARCHAR NOT NULL,
  "settings" TEXT,
  FOREIGN KEY ("action_list_id") REFERENCES "action_list" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);
)sql";

// The action lists that the routines pointed to stay in the file, as nothing cascades from a
// routine to its list.
constexpr std::string_view routines_down = R"sql(
DROP TABLE IF EXISTS "routine";
)sql";

// A key is unique within its routine: routines 1 and 2 may both have "level", but routine 1 cannot
// have it twice. Case counts here, unlike in variable names, so "level" and "Level" are two keys.
// "position" is not unique, so reads that sort by it need a second column to settle ties. The
// CHECK repeats the three types of "variable"; a type added to one table does not reach the other.
constexpr std::string_view routine_params_up = R"sql(
CREATE TABLE IF NOT EXISTS "routine_param" (
  "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  "routine_id" INTEGER NOT NULL,
  "key" VARCHAR NOT NULL,
  "name" VARCHAR NOT NULL,
  "type" VARCHAR NOT NULL CHECK ("type" IN ('string', 'number', 'boolean')),
  "position" INTEGER NOT NULL,
  FOREIGN KEY ("routine_id") REFERENCES "routine" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS "routine_param_index_routine_id_key" ON "routine_param" ("routine_id", "key");
)sql";

// Takes the parameters of every routine away and leaves the routines themselves.
constexpr std::string_view routine_params_down = R"sql(
DROP TABLE IF EXISTS "routine_param";
)sql";

// Older files could hold profiles without a page; every profile with boards gets its first board
// pinned at position 0. Profiles with a page anywhere, and profiles without boards, are left alone.
constexpr std::string_view pin_page_up = R"sql(
INSERT INTO "page" ("board_id", "position")
SELECT MIN("board"."id"), 0
FROM "board"
WHERE NOT EXISTS (
  SELECT 1
  FROM "page"
  JOIN "board" AS "pinned" ON "pinned"."id" = "page"."board_id"
  WHERE "pinned"."profile_id" = "board"."profile_id"
)
GROUP BY "board"."profile_id";
)sql";

// Running the up text again after this adds no second page, because its NOT EXISTS test finds the
// one pinned before. The SELECT returns a row, which whatever runs this text has to accept.
constexpr std::string_view pin_page_down = R"sql(
-- Nothing to undo: the pinned boards were valid pages before, and unpinning them would leave
-- profiles without a Home.
SELECT 1;
)sql";

// SQLite adds a NOT NULL column only with a default that is not null; boards already in the file
// then read as FALSE. ADD COLUMN has no IF NOT EXISTS, so a second run fails with a duplicate
// column, where the texts that create tables would pass.
constexpr std::string_view board_auto_return_up = R"sql(
ALTER TABLE "board" ADD COLUMN "auto_return" BOOLEAN NOT NULL DEFAULT FALSE;
)sql";

// SQLite refuses to drop a column that an index, a view or a trigger still uses, so a later
// migration that builds on "auto_return" must be undone before this one. The setting of each board
// is lost.
constexpr std::string_view board_auto_return_down = R"sql(
ALTER TABLE "board" DROP COLUMN "auto_return";
)sql";

// Every child column that a foreign key points from gets an index: deleting a parent row makes SQLite
// look up the rows that refer to it (to cascade, set null, or refuse), and without an index each such
// look-up reads the whole child table, so a delete of many rows took time growing with their square.
// The child columns that lead an index already (page, title, icon, color, trigger.item_id, style,
// layout, routine_param) are left as they are.
constexpr std::string_view child_key_indexes_up = R"sql(
CREATE INDEX IF NOT EXISTS "board_index_profile_id" ON "board" ("profile_id");
CREATE INDEX IF NOT EXISTS "state_index_item_id" ON "state" ("item_id");
CREATE INDEX IF NOT EXISTS "action_index_action_list_id" ON "action" ("action_list_id");
CREATE INDEX IF NOT EXISTS "trigger_index_action_list_id" ON "trigger" ("action_list_id");
CREATE INDEX IF NOT EXISTS "event_index_item_id" ON "event" ("item_id");
CREATE INDEX IF NOT EXISTS "event_index_action_list_id" ON "event" ("action_list_id");
CREATE INDEX IF NOT EXISTS "event_index_event_group_id" ON "event" ("event_group_id");
CREATE INDEX IF NOT EXISTS "event_index_queue_id" ON "event" ("queue_id");
CREATE INDEX IF NOT EXISTS "event_source_index_event_id" ON "event_source" ("event_id");
CREATE INDEX IF NOT EXISTS "action_child_list_index_action_id" ON "action_child_list" ("action_id");
CREATE INDEX IF NOT EXISTS "action_child_list_index_action_list_id" ON "action_child_list" ("action_list_id");
CREATE INDEX IF NOT EXISTS "routine_index_action_list_id" ON "routine" ("action_list_id");
CREATE INDEX IF NOT EXISTS "client_index_profile_id" ON "client" ("profile_id");
CREATE INDEX IF NOT EXISTS "client_index_board_id" ON "client" ("board_id");
)sql";

// Removes the same indexes in reverse order. No data changes and the foreign keys are still
// enforced, since SQLite does not require an index on the child side; deletes of parent rows go
// back to scanning the child tables.
constexpr std::string_view child_key_indexes_down = R"sql(
DROP INDEX IF EXISTS "client_index_board_id";
DROP INDEX IF EXISTS "client_index_profile_id";
DROP INDEX IF EXISTS "routine_index_action_list_id";
DROP INDEX IF EXISTS "action_child_list_index_action_list_id";
DROP INDEX IF EXISTS "action_child_list_index_action_id";
DROP INDEX IF EXISTS "event_source_index_event_id";
DROP INDEX IF EXISTS "event_index_queue_id";
DROP INDEX IF EXISTS "event_index_event_group_id";
DROP INDEX IF EXISTS "event_index_action_list_id";
DROP INDEX IF EXISTS "event_index_item_id";
DROP INDEX IF EXISTS "trigger_index_action_list_id";
DROP INDEX IF EXISTS "action_index_action_list_id";
DROP INDEX IF EXISTS "state_index_item_id";
DROP INDEX IF EXISTS "board_index_profile_id";
)sql";

// A profile whose deletion has begun: the reads of profiles leave it out from then on, and its
// boards go a few at a time, each piece a transaction of its own, so that a large profile never
// holds the writer for the whole of its delete. A start finishes what a stop left begun.
constexpr std::string_view profile_deletion_up = R"sql(
CREATE TABLE IF NOT EXISTS "profile_deletion" (
  "profile_id" INTEGER NOT NULL PRIMARY KEY,
  FOREIGN KEY ("profile_id") REFERENCES "profile" ("id") ON UPDATE NO ACTION ON DELETE CASCADE
);
)sql";

// The marks go but the profiles stay, each with the boards that had not been deleted yet. Nothing
// then tells a half-deleted profile from a whole one.
constexpr std::string_view profile_deletion_down = R"sql(
DROP TABLE IF EXISTS "profile_deletion";
)sql";

// Oldest first, and the order matters: "routine" refers to "action_list" from the first entry, the
// index migration needs "routine" to exist, and "profile_deletion" refers to "profile". The names
// also sort in this order as plain text. A new migration goes at the end, and the array's size has
// to grow with it, as a row beyond the stated number does not compile.
constexpr std::array<Migration, 8> migrations{{
    {"2026-01-02-152221-0000_init", init_up, init_down, true},
    {"2026-07-22-0000_add_variables", variables_up, variables_down, true},
    {"2026-09-20-0000_add_routines", routines_up, routines_down, true},
    {"2026-09-20-0100_add_routine_params", routine_params_up, routine_params_down, true},
    {"2026-10-04-0000_pin_a_page_for_every_profile", pin_page_up, pin_page_down, true},
    {"2026-10-04-0200_add_board_auto_return", board_auto_return_up, board_auto_return_down, true},
    {"2026-12-25-0000_index_child_keys", child_key_indexes_up, child_key_indexes_down, true},
    {"2026-12-25-0100_add_profile_deletion", profile_deletion_up, profile_deletion_down, true},
}};

}  // namespace

// The span looks into a constant array of static lifetime whose texts are string literals, so it
// stays valid for the whole run and can be used even while other globals are being initialised.
std::span<const Migration> embedded_migrations() { return migrations; }

}  // namespace korvel::persistence::migrations
