/*
 * Manages the lifetime of shared environment descriptions and the switch from one to the next. A
 * description is counted: the library's buckets and a state's pending pointer hold references, and
 * the release that reaches zero claims and destroys it. set_by_name finds a description, holds it
 * and passes it to the first state, which either copies its parameters at once or keeps it as
 * pending. A completion call waits in the delayed call queue and is also kept in the state, so
 * that a later request or reset can take it out.
 */
#include "game/level/environment_records.h"

#include <new>

#include "core/delayed/delayed_call_queue.h"
#include "core/refs/weak_link.h"
#include "game/object/game_alloc.h"

// (0.2563, -0.1392, -0.9565): high in the sky, a little off the vertical.
const float environment_default_sun[3] = {0.25630f, -0.13920f, -0.95650f};

void environment_params::destroy() {
    sky_texture.release();
    sky_hdr_light_texture.release();
    clouds_texture.release();
    sun_texture.release();
    if (ref_counted* s = sun_shader) {
        sun_shader = nullptr;
        s->release();
    }
    flares.release();
}

void environment_params::copy_from(const environment_params& o) {
    if (this == &o) return;
    sky_texture = o.sky_texture;
    sky_hdr_light_texture = o.sky_hdr_light_texture;
    clouds_texture = o.clouds_texture;
    for (uint32_t i = 0; i < sizeof plain / sizeof plain[0]; ++i)
        plain[i] = o.plain[i];
    sun_texture = o.sun_texture;
    // The new reference is taken before the old one is dropped: if both blocks share a shader,
    // releasing first could destroy it. A shader that refuses the reference is stored as null.
    ref_counted* shader = (o.sun_shader && o.sun_shader->add_ref()) ? o.sun_shader : nullptr;
    if (ref_counted* old = sun_shader) old->release();
    sun_shader = shader;
    flares = o.flares;
}

environment_desc* environment_desc::create() {
    void* mem = game_alloc(sizeof(environment_desc), 16);
    return mem ? ::new (mem) environment_desc : nullptr;
}

void environment_desc::destroy(environment_desc* d) {
    d->name.release();
    // Weak references are cut off before the record's memory goes.
    if (d->header.link) weak_link::detach(d->header.link, d->header.link_owner);
    d->params.destroy();
    d->~environment_desc();
    game_free(d);
}

bool environment_desc::try_destroy(environment_desc* d) {
    if (!d->header.try_claim()) return false;
    destroy(d);
    return true;
}

void environment_desc_ptr::assign(environment_desc* d) {
    // Taken before reset, so assigning the description already held cannot drop its last reference
    // in between.
    environment_desc* n = (d && d->add_ref()) ? d : nullptr;
    reset();
    p_ = n;
}

void environment_desc_ptr::reset() {
    environment_desc* old = p_;
    p_ = nullptr;
    if (old) old->release();
}

environment_desc_library::environment_desc_library()
    : folder("content\\environments\\"), file_kind("environment") {}

environment_desc_library::~environment_desc_library() {
    clear();
}

void environment_desc_library::clear() {
    for (u_vector<environment_desc_ptr>& b : buckets)
        b.free();
}

// The pointer comes back without a reference of its own; a caller that keeps it must take one, as
// set_by_name does.
environment_desc* environment_desc_library::find(const str_shared& name) const {
    for (const environment_desc_ptr& p : buckets[bucket_of(name)])
        if (p && p->name == name) return p.get();
    return nullptr;
}

environment_state::~environment_state() {
    reset();
    if (ref_counted* f = flares) {
        flares = nullptr;
        f->release();
    }
    current.destroy();
    source.destroy();
    target.destroy();
}

// The three parameter blocks and the flares are left alone here; the destructor releases those
// itself.
void environment_state::reset() {
    for (int i = 0; i < 3; ++i)
        sun_dir[i] = sun_dir_target[i] = environment_default_sun[i];
    source_name.release();
    target_name.release();
    blend_start = blend_end = 0;
    weight = 0.0f;
    pending.reset();
    pending_ms = 0;
    if (!pending_call.empty()) {
        if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(pending_call);
        pending_call.clear();
    }
}

namespace {

// Whole milliseconds of a blend time; the conversion of a float outside the clock's range would be
// undefined, and a time running backwards would never end.
uint32_t blend_ms(float seconds) {
    const float ms = seconds * 1000.0f;
    // Written as a negation so that a NaN also gives 0. 2.5 s gives 2500, 0.0005 s gives 0.
    if (!(ms >= 1.0f)) return 0;
    // 2147483520 is the largest float below 2^31, so the cap is exact in both types.
    return ms < 2147483520.0f ? uint32_t(ms) : 2147483520u;
}

void cancel_call(delegate& call) {
    if (call.empty()) return;
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(call);
    call.clear();
}

} // namespace

void environment_state::set_description(environment_desc* d, float seconds, bool force,
                                        const delegate& completion, uint32_t now_ms) {
    if (!d) return;
    // Done before the two ways part, so an old completion cannot fire for a request that has been
    // replaced. A null d returns earlier and leaves it queued.
    cancel_call(pending_call);
    if (force) {
        source.copy_from(d->params);
        source_name = d->name;
        blend_start = now_ms;
        current.copy_from(d->params);
        target.copy_from(d->params);
        target_name = d->name;
        // Leaves a span of one millisecond between start and end, not zero.
        blend_end = now_ms + 1;
        pending.reset();
        pending_ms = 0;
        // The old sun flare belongs to the old look; the flare library makes the new one.
        if (ref_counted* f = flares) {
            flares = nullptr;
            f->release();
        }
        return;
    }
    // Asking again for the current target while another description is pending drops that one; a
    // completion is then due at now_ms itself, as pending_ms is 0.
    if (d->name == target_name) {
        pending.reset();
        pending_ms = 0;
    } else {
        pending.assign(d);
        pending_ms = blend_ms(seconds);
    }
    // At now_ms 10000 with 2.5 s, the call is queued for 12500. The copy kept here is what
    // cancel_call looks up in the queue.
    pending_call = completion;
    if (completion.empty()) return;
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->add(completion, now_ms + pending_ms);
}

bool environment_manager::set_by_name(const str_shared& name, float seconds, bool force,
                                      const delegate& completion, uint32_t now_ms) {
    // Held while it is set: the library may let it go meanwhile.
    environment_desc_ptr d(library.find(name));
    if (!d) return false;
    states[0].set_description(d.get(), seconds, force, completion, now_ms);
    return true;
}

environment_manager* environment_manager::create() {
    return game_new<environment_manager>(16);
}

void environment_manager::destroy(environment_manager* m) {
    game_delete(m);
}
