#include "sound/manager/sound_schemes.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

namespace {

template <class A, class E> bool scheme_item_io(A& ar, E& e) {
    bool ok = io(ar, "name", e.name);
    ok = io(ar, "enabled", e.enabled) && ok;
    ok = io(ar, "force_out", e.force_out) && ok;
    ok = io(ar, "sound", e.sound) && ok;
    ok = io(ar, "priority", e.priority) && ok;
    ok = io(ar, "mask", e.mask) && ok;
    ok = io(ar, "game_type", e.game_type) && ok;
    ok = io(ar, "min_start_time", e.min_start_time) && ok;
    ok = io(ar, "max_start_time", e.max_start_time) && ok;
    ok = io(ar, "min_stop_time", e.min_stop_time) && ok;
    ok = io(ar, "max_stop_time", e.max_stop_time) && ok;
    return ok;
}

} // namespace

bool dialog_scheme_item::load(archive_stream& ar) {
    const bool ok = scheme_item_io(ar, *this);
    if (max_start_time < min_start_time) max_start_time = min_start_time;
    if (max_stop_time < min_stop_time) max_stop_time = min_stop_time;
    return ok && !ar.failed();
}

bool dialog_scheme_item::save(archive_stream& ar) const {
    return scheme_item_io(ar, *this);
}
