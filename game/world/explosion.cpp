// The placed explosion: its own blast from the placement, set off once by a script's hit.
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/object/param_reader.h"
#include "game/world/world_classes.h"
#include "vs/u_vs_core/vs_script_target.h"

explosion::explosion() {
    // The explosive reports its stages back through these three entity calls, and reads its
    // settings through a pointer to this object's own blast member, so changes to blast are seen
    // without being copied over.
    explosive.set_calls(make_member_delegate<&explosion::do_on_explode>(this, delegate::tag_entity),
                        make_member_delegate<&explosion::do_on_real_explode>(this, delegate::tag_entity),
                        make_member_delegate<&explosion::do_on_explode_end>(this, delegate::tag_entity));
    explosive.params = &blast;
}

void explosion::vs_hit(const script_hit_block& block) {
    // Once the explosive has gone off, a further hit is only logged. The first hit passes its
    // initiator on as the one who caused the blast.
    if (explosive.exploded) {
        log_printf("!more than 1 vs_hit call for explode [%s]", name.is_null() ? "" : name.c_str());
        return;
    }
    explosive.explode_by(block.initiator);
}

bool explosion::load_config(archive_stream& ar, uint16_t version) {
    if (!uobject::load_config(ar, version)) return false;
    const auto* own = static_cast<const explosion_class_section*>(own_params);
    explosive.class_params = own ? &own->explosive : nullptr;
    explosive.params = &blast;
    // Loading brings the explosive back to its starting state, so the same entity can be
    // configured again after it has exploded.
    explosive.reset();
    // The blast block through the checked reader: a cut or mistyped one stops with a line.
    param_reader r(ref_ptr<archive_stream>(&ar), name.is_null() ? "explosion" : name.c_str());
    // Set back to the defaults first, so values from an earlier load do not remain where the new
    // block gives none.
    blast = explosive_params();
    blast.load(r);
    io(ar, "label", label);
    // Both are asked: the reader for the blast block and the stream for the label read after it.
    return r.ok() && !ar.failed();
}

void explosion::save_config(archive_stream& ar) {
    uobject::save_config(ar);
    blast.save(ar);
    io(ar, "label", label);
}

bool explosion::load_state(archive_stream& ar, uint16_t version) {
    if (!uobject::load_state(ar, version)) return false;
    if (!explosive.load_state(ar, version)) return false;
    // A countdown that was running comes back with its call.
    if (explosive.pending() && !explosive.exploded) {
        // The time is copied out and cleared before arm_at, so no earlier time stands when the
        // countdown is set again. The argument is the saved time plus fuse_lead_ms, not the saved
        // time alone.
        const uint32_t e = explosive.explode_time;
        explosive.explode_time = cexplosive::no_time;
        explosive.arm_at(e + cexplosive::fuse_lead_ms);
    }
    return true;
}

void explosion::save_state(archive_stream& ar) {
    uobject::save_state(ar);
    explosive.save_state(ar);
}

void explosion::update_post(uint32_t time) {
    uobject::update_post(time);
    explosive.update_light(time);
}

void explosion::destroy() {
    // The explosive is torn down while the entity it calls back to is still whole; the base class
    // follows after that.
    explosive.teardown();
    uobject::destroy();
}
