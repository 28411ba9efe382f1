/*
 * Turns the flare records into heap-allocated descriptions and hands out counted flares that point
 * at them. Loading opens the typed record, makes one description per array entry with its enabled
 * sprites, and builds a shader where it can. Afterwards descriptions are looked up without a lock,
 * while creation, access by index and pruning touch the instance list under the spin lock. The
 * list holds one reference to each flare, and pruning relies on that: a count of one means nobody
 * else holds it.
 */
#include "urender/scene/lighting/flare_library.h"

#include <cmath>
#include <new>

#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"

namespace {

// The small fields are masked to their width and packed into one word, so a column count of 32
// would become 0. With 4 columns, 2 rows, 8 frames and only bits[0] set, packed is 4 + 64 + 8192 +
// 16777216 = 16785476. bits[5] to bits[7] and the caption are read but not kept.
void read_element(archive_stream& e, flare_element& el) {
    bool bits[8] = {};
    static const char* const names[8] = {"flags0", "bit1", "bit2", "bit3", "bit4", "bit5", "bit6", "bit7"};
    bool* const outs[8] = {&bits[0], &bits[1], &bits[2], &bits[3], &bits[4], &bits[5], &bits[6], &bits[7]};
    e.read_bool8(0, names, outs);
    str_shared caption;
    e.read_stringz(0, "caption", caption);
    e.read_color_vec4f(0, "color", el.color);
    e.read_vec2f(0, "size", el.size);
    e.read_vec2f(0, "offset", el.offset);
    e.read_fp32(0, "position", el.position);
    e.read_angle(0, "rotation", el.rotation);
    e.read_fp32(0, "size_to_src", el.size_to_src);
    uint8_t fade_to_src = 0, cone_fade = 0, columns = 0, rows = 0, frames = 0;
    e.read_u8(0, "fade_to_src", fade_to_src);
    e.read_fp32(0, "fade_to_src_start", el.fade_to_src_start);
    e.read_fp32(0, "fade_to_src_end", el.fade_to_src_end);
    e.read_u8(0, "cone_fade", cone_fade);
    e.read_angle(0, "cone_fade_start", el.cone_fade_start);
    e.read_angle(0, "cone_fade_end", el.cone_fade_end);
    e.read_u8(0, "tf_columns", columns);
    e.read_u8(0, "tf_rows", rows);
    e.read_u8(0, "tf_num", frames);
    el.packed = (columns & 31u) | (rows & 31u) << 5 | uint32_t(frames) << 10 | uint32_t(bits[3]) << 18 |
                uint32_t(bits[4]) << 19 | (cone_fade & 3u) << 20 | (fade_to_src & 3u) << 22 |
                uint32_t(bits[0]) << 24 | uint32_t(bits[1]) << 25 | uint32_t(bits[2]) << 26;
}

} // namespace

flare_library::~flare_library() {
    // An instance holds only a plain pointer to its description, so no reference count keeps a
    // description alive past this call.
    clear();
    instances_.free();
}

void flare_library::clear() {
    for (uint32_t i = 0; i < descs_.size(); ++i)
        delete descs_[i];
    descs_.free();
}

bool flare_library::load() {
    ref_ptr<archive_stream> a = typed_data_open("flares");
    if (!a) {
        log_printf("! flares.bin: no record; no lens flares");
        return false;
    }
    return load(*a);
}

bool flare_library::load(archive_stream& ar, const char* file) {
    ar.mute_failures();
    ref_ptr<archive_array> a = ar.open_array(0, "descriptions", "rec_%04d");
    // New records are added to those already listed. The list stores pointers, so its growth never
    // moves a description that an instance points at.
    bool ok = a && descs_.reserve(descs_.size() + a->count());
    while (ok && a) {
        archive_stream* e = a->next();
        if (!e) break;
        flare_desc* d = new (std::nothrow) flare_desc;
        // The list owns the description before its fields are read, so one that turns out damaged
        // stays listed and clear() still deletes it.
        if (!d || !descs_.push_back(d)) {
            delete d;
            ok = false;
            break;
        }
        e->read_stringz(0, "name", d->name);
        str_shared note;
        e->read_stringz(0, "description", note);
        e->read_tagged_string(0, "texture_name", archive_string_kind::texture, d->texture_name);
        e->read_tagged_string(0, "shader_name", archive_string_kind::shader, d->shader_name);
        e->read_fp32(0, "fade_in_time", d->fade_in_time);
        e->read_fp32(0, "fade_out_time", d->fade_out_time);
        float fade_to_camera = 0.0f;
        e->read_angle(0, "fade_to_camera", fade_to_camera);
        uint8_t distance_fade = 0;
        e->read_u8(0, "distance_fade", distance_fade);
        d->flags = distance_fade & 3u;
        e->read_fp32(0, "distance_fade_start", d->distance_fade_start);
        e->read_fp32(0, "distance_fade_end", d->distance_fade_end);
        e->read_fp32(0, "occ_scale", d->occ_scale);
        e->read_fp32(0, "cull_distance", d->cull_distance);
        if (ref_ptr<archive_array> els = e->open_array(0, "elements", "element_%02d")) {
            while (archive_stream* s = els->next()) {
                flare_element el;
                read_element(*s, el);
                // A sprite without the enabled bit is read and dropped. A failed push marks the
                // load as damaged, but reading goes on.
                if ((el.packed & flare_element::enabled_bit) && !d->elements.push_back(el)) ok = false;
            }
        } else {
            ok = false;
        }
        if (shaders_ && !d->shader_name.empty() && !d->texture_name.empty())
            d->shader = shaders_->make_shader(d->shader_name.c_str(), d->texture_name.c_str(), "flares");
        // Kept as a cosine: an angle of 60 degrees is stored as 0.5, and a missing angle of 0 as
        // 1.
        d->camera_fade = std::cos(fade_to_camera);
    }
    ok = ok && !ar.failed();
    if (!ok) log_printf("! %s: damaged; %u lens flares kept", file, descs_.size());
    return ok;
}

const flare_desc* flare_library::find(const str_shared& name) const {
    if (name.is_null()) return nullptr;
    // With duplicate names the first one loaded wins.
    for (uint32_t i = 0; i < descs_.size(); ++i)
        if (descs_[i]->name == name) return descs_[i];
    return nullptr;
}

ref_ptr<flare_instance> flare_library::create_instance(const str_shared& name) {
    const flare_desc* d = find(name);
    if (!d) return {};
    lock_guard<spin_lock> g(lock_);
    flare_instance* f = new (std::nothrow) flare_instance;
    if (!f) return {};
    f->desc = d;
    ref_ptr<flare_instance> r(f);
    // If the list cannot grow, r is the only holder and its destructor frees the flare.
    if (!instances_.push_back(r)) return {};
    return r;
}

uint32_t flare_library::instance_count() const {
    lock_guard<spin_lock> g(lock_);
    return instances_.size();
}

// The caller gets its own reference, taken under the lock, so drop_unheld leaves the flare alone
// while it is in use.
ref_ptr<flare_instance> flare_library::instance_at(uint32_t i) const {
    lock_guard<spin_lock> g(lock_);
    return i < instances_.size() ? instances_[i] : ref_ptr<flare_instance>();
}

void flare_library::drop_unheld(uint32_t& next) {
    lock_guard<spin_lock> g(lock_);
    const uint32_t examine = instances_.size() < 8 ? instances_.size() : 8;
    for (uint32_t i = 0; i < examine && !instances_.empty(); ++i) {
        // The modulo is taken on each pass because an erase shortens the list. With 3 flares and
        // next at 5, index 2 is examined; if it is erased, next stays 2 and wraps to 0 of the
        // remaining 2.
        next %= instances_.size();
        if (instances_[next]->ref_count() == 1)
            instances_.erase(next);
        else
            ++next;
    }
}
