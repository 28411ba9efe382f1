#include "core/archive/archive_stream.h"
#include "game/world/world_classes.h"

bool interest_point::load_config(archive_stream& ar, uint16_t version) {
    if (!uobject::load_config(ar, version)) return false;
    if (!interest.load(ar, name.is_null() ? "" : name.c_str())) return false;
    // Characters' sight tests it too: a glance at it needs a line of sight.
    if (interest.active()) set_spatial_flags(spatial_loudness | spatial_visible_for_ai, 0);
    return true;
}

void interest_point::save_config(archive_stream& ar) {
    uobject::save_config(ar);
    interest.save(ar);
}

void interest_point::update_post(uint32_t time) {
    uobject::update_post(time);
    set_rest_counter(7);
    wants_timed_updates = 0;
    on_frame_list = 0;
}
