// cover_link_record: one element of the "ulinks" array of a level's cover data, a move a
// character may make from one cover to another with its cost and animations; cover_path_link: one
// element of "ulinks_pe", a link between two covers that joins two regions of the path-finding map.
// The cover manager owns both and resolves their cover links.
#pragma once

#include <cstdint>

#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"

class archive_stream;

// Where the record's animation names go so that their motions are loaded before a move needs
// them (the animation storage in the game).
class motion_announcer {
  public:
    virtual void announce(const str_shared& motion, uint8_t option) = 0;

  protected:
    ~motion_announcer() = default;
};

struct cover_link_record {
    ucover_link from, to;
    str_shared move_action, move_action_add;
    uint32_t cost = 0;
    uint16_t trans_frame = 0;
    uint8_t trans_speed = 0;
    uint8_t lnk_type = 0; // the low byte of the stored 32 bits

    // Reads the record in its stored order; each non-empty animation name is announced with the
    // option (null: announced nowhere). "type", "anim_state" and "mental_state" are read past. False
    // when the archive failed; the fields read before stay.
    bool read(archive_stream& ar, uint8_t option, motion_announcer* motions) {
        return io_fields(ar, option, motions);
    }
    // The same record written (the three editor values as 0).
    bool write(archive_stream& ar) { return io_fields(ar, 0, nullptr); }

  private:
    bool io_fields(archive_stream& ar, uint8_t option, motion_announcer* motions);
};

struct cover_path_link {
    ucover_link from, to; // a stored 0xFFFF reads as a link with its valid flag clear
    uint32_t cost = 0;
    uint8_t anim_state = 0;
    uint8_t mental_state = 0;

    // Read or written in the stored order; false when the archive failed.
    bool io_fields(archive_stream& ar);
};
