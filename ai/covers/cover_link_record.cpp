#include "ai/covers/cover_link_record.h"

#include "core/archive/archive_stream.h"

bool cover_link_record::read(archive_stream& ar, uint8_t option, motion_announcer* motions) {
    uint16_t id = 0xFFFF;
    ar.read_cover_link(0, "from", id);
    from.load_id(id);
    id = 0xFFFF;
    ar.read_cover_link(0, "to", id);
    to.load_id(id);
    for (str_shared* name : {&move_action, &move_action_add}) {
        ar.read_tagged_string(0, name == &move_action ? "move_action" : "move_action_add",
                              archive_string_kind::animation_str, *name);
        if (motions && !name->is_null() && *name->c_str()) motions->announce(*name, option);
    }
    ar.read_u32(0, "cost", cost);
    ar.read_u16(0, "trans_frame", trans_frame);
    ar.read_u8(0, "trans_speed", trans_speed);
    uint32_t type32 = 0;
    ar.read_u32(0, "lnk_type", type32);
    lnk_type = uint8_t(type32 & 0xFF);
    uint32_t ignored32 = 0;
    uint8_t ignored8 = 0;
    ar.read_u32(0, "type", ignored32);
    ar.read_u8(0, "anim_state", ignored8);
    ar.read_u8(0, "mental_state", ignored8);
    return !ar.failed();
}
