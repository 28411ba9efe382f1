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

environment_desc* environment_desc::create() {
    void* mem = game_alloc(sizeof(environment_desc), 16);
    return mem ? ::new (mem) environment_desc : nullptr;
}

void environment_desc::destroy(environment_desc* d) {
    d->name.release();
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

environment_state::~environment_state() {
    reset();
    pending.reset();
    if (ref_counted* f = flares) {
        flares = nullptr;
        f->release();
    }
    current.destroy();
    source.destroy();
    target.destroy();
}

void environment_state::reset() {
    for (int i = 0; i < 3; ++i)
        sun_dir[i] = sun_dir_target[i] = environment_default_sun[i];
    if (!pending_call.empty()) {
        if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(pending_call);
        pending_call.clear();
    }
}

environment_manager* environment_manager::create() {
    return game_new<environment_manager>(16);
}

void environment_manager::destroy(environment_manager* m) {
    game_delete(m);
}
