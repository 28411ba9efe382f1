/*
 * Carries the operations of a sound handle to the instance it holds, and keeps an instance placed
 * relative to the entity it follows. Apart from assign, the handle operations first drop a
 * finished sound, so what follows deals with a live sound or none. The end delegate is read and
 * written here only under the instance's spin lock. A static object also installs the adapter
 * through which the animation moves a speech sound by its handle.
 */
#include "sound/manager/sound_ref.h"

#include <atomic>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/callbacks/callback_ref.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/math/matrix_inverse.h"

#include "animation/skeleton/skeleton.h"

void sound_instance::attach(ref_counted* entity, const matrix* m) {
    if (!entity) {
        attached.reset();
    } else {
        attached.set_object(entity);
        // The place in the entity's frame: the inverse of its matrix applied to where it plays. A
        // matrix without an inverse keeps the sound at the entity's origin.
        matrix inv;
        const vec3f at{position.x, position.y, position.z};
        // With an unrotated entity at x = 10 and the sound at x = 12 the offset is 2; once the
        // entity stands at x = 20, update_position puts the sound at x = 22.
        const vec3f local = m && matrix_inverse(inv, *m) ? transform_point(at, inv) : vec3f{0, 0, 0};
        local_offset = {local.x, local.y, local.z, 1.0f};
    }
    // The layer works out an offset of its own from its own position, so the two need not
    // coincide.
    if (layer) layer->attach(entity, m);
}

void sound_instance::update_position(const matrix& m) {
    if (!attached.is_alive()) return;
    const vec3f at = transform_point({local_offset.x, local_offset.y, local_offset.z}, m);
    position = {at.x, at.y, at.z, 1.0f};
    if (layer) layer->update_position(m);
}

void sound_ref::stop() {
    drop_finished();
    if (!sound) return;
    sound->stop();
    {
        lock_guard<spin_lock> g(sound->lock);
        sound->end_delegate = {};
    }
    name = {};
    id = 0;
    item.reset();
    selection = 0;
    sound.reset();
    owner.reset();
}

sound_ref::sound_ref(const sound_ref& o) {
    // The source's finished sound goes first, as every operation on a handle does.
    const_cast<sound_ref&>(o).drop_finished();
    if (o.sound) return;
    name = o.name;
    id = o.id;
    item = o.item;
    selection = o.selection;
}

sound_ref& sound_ref::assign(const sound_ref& o) {
    if (this == &o) return *this;
    // Links that already share a cell name the same item, so the rebinding is skipped.
    if (item.cell() != o.item.cell()) item = o.item;
    name = o.name;
    id = o.id;
    selection = o.selection;
    sound.reset();
    owner.reset();
    return *this;
}

void sound_ref::stop_fade(float seconds) {
    drop_finished();
    if (!sound) return;
    // This extra reference keeps the instance alive until the function returns, whatever happens
    // to the handle's own during the fade call.
    ref_ptr<sound_instance> held = sound;
    held->fade_out(seconds);
    sound.reset();
    owner.reset();
}

void sound_ref::set_end_callback(const delegate& d) {
    drop_finished();
    if (!sound) return;
    lock_guard<spin_lock> g(sound->lock);
    sound->end_delegate = d;
}

void sound_ref::position(vec4f& out) {
    drop_finished();
    out = sound ? sound->position : vec4f{0, 0, 0, 0};
}

void sound_ref::set_position(const vec4f& p) {
    drop_finished();
    if (sound) sound->set_position(p);
}

namespace {

// The animation holds a speech sound as a handle: the sound_ref of whoever plays it.
class ref_sound_mover final : public anim_sound_mover {
  public:
    void set_position(void* sound, const vec4f& p) override {
        // The cast is unchecked: the pointer handed to the animation must be that of a sound_ref,
        // not of a sound_instance.
        static_cast<sound_ref*>(sound)->set_position(p);
    }
} g_ref_sound_mover;

struct install_sound_mover {
    // Runs during static initialisation, before main.
    install_sound_mover() { anim_set_sound_mover(&g_ref_sound_mover); }
} g_install_sound_mover;

} // namespace

void sound_instance::save_state(archive_stream& ar) {
    delegate d;
    {
        lock_guard<spin_lock> g(lock);
        // Copied out so that the spin lock is not held while the archive is written.
        d = end_delegate;
    }
    ar.write_section(0, "end_cb");
    callback_ref::save(ar, 0, d);
}

void sound_instance::load_state(archive_stream& ar) {
    delegate d;
    ref_ptr<archive_stream> s = ar.open_section(0, "end_cb");
    uint8_t type = callback_ref::type_none;
    // A missing section or type field leaves d empty, and the function then returns without
    // touching the current callback.
    if (s && io(*s, 0, "type", type)) {
        if (type == callback_ref::type_block || type == callback_ref::type_entity) {
            // The type byte is already consumed here, so load_body gets it as an argument and
            // reads on in the same section.
            callback_ref::load_body(*s, 0, type, d);
        } else if (type != callback_ref::type_none) {
            static std::atomic<bool> told{false};
            // The atomic exchange lets one caller through for the whole run, even when several
            // threads load sounds at once.
            if (!told.exchange(true)) log_printf("! sound: a saved end callback of type %u is dropped", type);
        }
    }
    // Nothing bound again leaves the callback its owner gave when it played the sound again.
    if (d.empty()) return;
    lock_guard<spin_lock> g(lock);
    end_delegate = d;
}

void sound_ref::save_state(archive_stream& ar) {
    drop_finished();
    if (sound) sound->save_state(ar);
}

void sound_ref::load_state(archive_stream& ar) {
    drop_finished();
    if (sound) sound->load_state(ar);
}

float sound_ref::start_time() {
    drop_finished();
    // This is the instance's played_seconds, not its start_us clock value.
    return sound ? sound->played_seconds : 0.0f;
}

float sound_ref::level() {
    drop_finished();
    return sound ? sound->level : 0.0f;
}

const sound_params* sound_ref::params() {
    drop_finished();
    // Points into the instance, so it is valid only while something still holds the sound.
    return sound ? &sound->params : nullptr;
}

float sound_ref::length() {
    drop_finished();
    return sound ? sound->length_seconds : 0.0f;
}
