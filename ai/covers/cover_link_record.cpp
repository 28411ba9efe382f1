/*
 * Moves both kinds of cover link through an archive, with the same calls serving reading and
 * writing. io_link passes each end as a bare id, and the result reports whether the archive has
 * failed by the end.
 */
#include "ai/covers/cover_link_record.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace {

// A link's stored id: written as the id it names (0xFFFF when it names none), read into the link
// unresolved.
void io_link(archive_stream& ar, const char* name, ucover_link& l) {
    uint16_t id = ar.is_writer() && l.valid ? l.id : uint16_t(0xFFFF);
    io(ar, name, io_cover_link(id));
    if (!ar.is_writer()) l.load_id(id);
}

} // namespace

bool cover_link_record::io_fields(archive_stream& ar, uint8_t option, motion_announcer* motions) {
    io_link(ar, "from", from);
    io_link(ar, "to", to);
    for (str_shared* name : {&move_action, &move_action_add}) {
        io(ar, name == &move_action ? "move_action" : "move_action_add",
           io_tagged(archive_string_kind::animation_str, *name));
        // Animations are announced only while reading, and the null test must precede the look at
        // the first character.
        if (!ar.is_writer() && motions && !name->is_null() && *name->c_str())
            motions->announce(*name, option);
    }
    io(ar, "cost", cost);
    io(ar, "trans_frame", trans_frame);
    io(ar, "trans_speed", trans_speed);
    // Stored as 32 bits but kept as the low byte: 0x104 reads back as 4.
    uint32_t type32 = lnk_type;
    io(ar, "lnk_type", type32);
    lnk_type = uint8_t(type32 & 0xFF);
    // Stored for the editor, not kept.
    uint32_t type = 0;
    // When writing, these go out as zeros.
    uint8_t anim_state = 0, mental_state = 0;
    io(ar, "type", type);
    io(ar, "anim_state", anim_state);
    io(ar, "mental_state", mental_state);
    return !ar.failed();
}

// Unlike the record above, this link keeps its animation and mental state.
bool cover_path_link::io_fields(archive_stream& ar) {
    io_link(ar, "from", from);
    io_link(ar, "to", to);
    io(ar, "cost", cost);
    io(ar, "anim_state", anim_state);
    io(ar, "mental_state", mental_state);
    return !ar.failed();
}
