// Script holders: invisible carriers of script containers, and those that name a shared script.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/entity/property_helpers.h"
#include "game/world/world_classes.h"

namespace {

const char* holder_text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

} // namespace

// Runs after the base has loaded, so that it has the last word on these flags: the holder ends up
// neither controlled, active nor collidable.
void vs_holder::settle_after_config() {
    state_flags &= ~(uobject_controlled | uobject_active);
    set_spatial_flags(0, spatial_collidable);
}

bool vs_holder::load_config(archive_stream& ar, uint16_t version) {
    if (!uobject::load_config(ar, version)) return false;
    // Up to last_inline_version the script graph follows the base configuration in the same
    // archive, so it must be read at this point.
    if (version <= last_inline_version) {
        vs_container* c = get_script_list(true);
        if (!c || !c->load_graph(ar)) return false;
    }
    settle_after_config();
    return true;
}

void vs_holder::update_post(uint32_t time) {
    uobject::update_post(time);
    // A holder with a living parent stays in the updates. Without one it rests, and clearing
    // wants_timed_updates lets vs_restart_scripts schedule it again.
    if (parent.is_alive()) return;
    remove(false);
    set_rest_counter(7);
    on_frame_list = 0;
    wants_timed_updates = 0;
}

void vs_holder::vs_restart_scripts() {
    uobject::vs_restart_scripts();
    // The flag keeps a second restart from scheduling a holder that is already waiting for its
    // update.
    if (parent.is_alive() || wants_timed_updates) return;
    g_engine.world_lists.schedule(get_self_ref(), g_engine.timer.game_ms);
    wants_timed_updates = 1;
}

bool vs_holder_ref::load_config(archive_stream& ar, uint16_t version) {
    if (!uobject::load_config(ar, version)) return false;
    if (version <= last_inline_version) {
        // This holder has no container of its own: the inline graph is read past so that the
        // archive stays in step.
        vs_container throwaway(nullptr);
        // The result is tested after the clear and the message, so a broken graph is emptied and
        // logged too.
        const bool ok = throwaway.load_graph(ar);
        throwaway.clear();
        log_printf(
            "!G script reference holder [%s]: the inline scripts of a version %u configuration are dropped",
            holder_text(name), unsigned(version));
        if (!ok) return false;
    }
    settle_after_config();
    return true;
}

bool vs_holder_ref::read_reference(archive_stream& ar, const script_ref_resolver* resolver) {
    reference = read_script_ref(ar, 0, "reference", resolver);
    return !ar.failed();
}

// The index and the tag must match those in read_reference.
void vs_holder_ref::write_reference(archive_stream& ar) {
    ar.write_tagged_string(0, "reference", archive_string_kind::vs_ref, reference);
}
