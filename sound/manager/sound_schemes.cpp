/*
 * Reads and writes dialog schemes and their items as keyed archive fields. One template lists an
 * item's fields for both directions, so the keys and their order cannot drift apart. A scheme
 * handles its name first, then lets io_array call the item's own load or save for each record.
 * Time windows are corrected on load only; save writes them as they stand.
 */
#include "sound/manager/sound_schemes.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

#include <new>

namespace {

template <class A, class E> bool scheme_item_io(A& ar, E& e) {
    bool ok = io(ar, "name", e.name);
    // The io call stands left of && so that the remaining fields are still visited after a
    // failure; ok stays false from then on.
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
    // The cut comes first, so a minimum above it still wins.
    const auto window = [](float lo, float hi) {
        if (hi > 100.0f) hi = 100.0f;
        // A window of 20 to 150 becomes 20 to 100; one of 120 to 150 is cut to 100, then raised to
        // 120.
        return hi < lo ? lo : hi;
    };
    max_start_time = window(min_start_time, max_start_time);
    max_stop_time = window(min_stop_time, max_stop_time);
    return ok && !ar.failed();
}

bool dialog_scheme_item::save(archive_stream& ar, bool in_dialog) const {
    // The captions only name the values for the editors: the stored bytes are the same.
    (void)in_dialog;
    return scheme_item_io(ar, *this);
}

bool dialog_scheme::load(archive_stream& ar) {
    // Loading replaces the items held before, even when the record then proves damaged.
    items.clear();
    bool ok = io(ar, "name", name);
    uint32_t count = 0;
    ok = io_array(ar, 0, "array with no key", "rec_%04d", count,
                  [&](archive_stream& rec, uint32_t) {
                      // A scheme holds at most 65535 items; a further record fails the load.
                      if (items.size() >= 0xFFFF) return false;
                      ref_ptr<dialog_scheme_item> it(new (std::nothrow) dialog_scheme_item);
                      if (!it || !it->load(rec)) return false;
                      // The list takes over the reference; a null result means it could not grow,
                      // which fails the load too.
                      return items.push_back(static_cast<ref_ptr<dialog_scheme_item>&&>(it)) != nullptr;
                  }) &&
         ok;
    return ok && !ar.failed();
}

bool dialog_scheme::save(archive_stream& ar) const {
    bool ok = io(ar, "name", static_cast<const str_shared&>(name));
    uint32_t count = items.size();
    // The array is written before ok is tested, so a failed name does not skip the items.
    return io_array(ar, 0, "array with no key", "rec_%04d", count,
                    [&](archive_stream& rec, uint32_t i) { return items[i]->save(rec, false); }) &&
           ok;
}
