// The game's achievements as its data lists them ("achievement_types": records of name, id and
// trophy id), and the achievement table the platform state reads: rows of (name, id) in id order,
// ended by a null name. The table's id is the record's id; it is what the unlocked list and the
// user configuration's state line keep, so it stays the same from run to run.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "engine/session/game_session.h"
#include "game/session/tables/game_table_records.h"

class archive_stream;

// The game table's record: (name, id) and the trophy id.
using achievement_type = achievement_type_record;

class achievement_types {
  public:
    // Reads the array "achievement_types" (one "rec_%04d" section per record: "name" stringz, "id"
    // u32, "trophy_id" u32). A record without a name, or whose id does not fit the table's 16 bits
    // (0xFFFF means "no achievement"), is left out and logged. False when the data is damaged; what
    // was read stays.
    bool load(archive_stream& ar);
    // The table (only the terminator when the data listed none), or null before a load.
    const achievement_row* table() const { return rows_.empty() ? nullptr : rows_.begin(); }
    const u_vector<achievement_type>& records() const { return records_; }

  private:
    u_vector<achievement_type> records_;
    u_vector<achievement_row> rows_;
};
