#pragma once
// The small deck of the live-deck tests, as SQL over the migrated schema: profile 1 "Main" (3 x 5)
// with boards 1 (page 0), 2 "Pad" (returns by itself) and 4 (page 1); profile 2 "Other" with board 3.
// Items 10 and 11 on board 1 and 20 on board 2, two states each; item 10 goes to its next state on a
// press, 11 and 20 on a release. Client 1 "Known" (uuid "known-uuid") shows board 1. The items'
// current states (100, 110, 200) are set apart from this, through the state writer.

namespace korvel::test_support {

inline constexpr const char* deck_sql = R"sql(
  INSERT INTO profile (id, name) VALUES (1, 'Main'), (2, 'Other');
  INSERT INTO layout (profile_id, rows, cols) VALUES (1, 3, 5);
  INSERT INTO style (profile_id, spacing, background_color) VALUES (2, 4, '#123');
  INSERT INTO board (id, profile_id, uuid, name, auto_return) VALUES
    (1, 1, 'b1', 'Home', 0), (2, 1, 'b2', 'Pad', 1), (3, 2, 'b3', 'Far', 0), (4, 1, 'b4', NULL, 1);
  INSERT INTO page (board_id, position) VALUES (1, 0), (3, 0), (4, 1);
  INSERT INTO item (id, board_id, row, col) VALUES (10, 1, 0, 0), (11, 1, 0, 1), (20, 2, 1, 1);
  INSERT INTO state (id, uuid, item_id) VALUES
    (100, 's100', 10), (101, 's101', 10), (110, 's110', 11), (111, 's111', 11), (200, 's200', 20), (201, 's201', 20);
  INSERT INTO title (state_id, title) VALUES (100, 'Off'), (101, 'On');
  INSERT INTO action_list (id) VALUES (1), (2), (3);
  INSERT INTO trigger (action_list_id, item_id, type) VALUES (1, 10, 'press'), (2, 11, 'release'), (3, 20, 'release');
  INSERT INTO action (uuid, action_list_id, type, "group", position) VALUES
    ('a1', 1, 'next-state', 'system', 0), ('a2', 2, 'next-state', 'system', 0), ('a3', 3, 'next-state', 'system', 0);
  INSERT INTO client (id, uuid, name, profile_id, board_id) VALUES (1, 'known-uuid', 'Known', 1, 1);
)sql";

}  // namespace korvel::test_support
