/*
 * Loads environment descriptions from files and blends the live look of sky, fog, clouds, sun and
 * flares between two of them. A state holds a source, a target and the current mix of both.
 * Setting a description either fills all three at once or leaves it pending, and the next blend
 * step then makes it the target and the present mix the source. The manager loads the library,
 * forces the first description it finds, and on each update steps the live state before the
 * effects that read from it. Times are unsigned milliseconds whose differences are read as signed.
 */
#include "game/level/environment/environment_records.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/archive/static_data.h"
#include "core/containers/str_small.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/refs/weak_link.h"
#include "core/vfs/file_finder.h"
#include "core/vfs/vfs.h"
#include "game/level/environment/lightning.h"
#include "urender/effects/sky_objects.h"
#include "game/object/game_alloc.h"
#include "urender/scene/render_shader_source.h"
#include "urender/settings/render_services.h"

// (0.2563, -0.1392, -0.9565): high in the sky, a little off the vertical.
const float environment_default_sun[3] = {0.25630f, -0.13920f, -0.95650f};

void environment_params::destroy() {
    sky_texture.release();
    sky_hdr_light_texture.release();
    clouds_texture.release();
    sun_texture.release();
    // The pointer is cleared before the release, so a second call finds nothing left to release.
    if (ref_counted* s = sun_shader) {
        sun_shader = nullptr;
        s->release();
    }
    flares.release();
}

void environment_params::copy_from(const environment_params& o) {
    if (this == &o) return;
    static_cast<environment_values&>(*this) = o;
    sky_texture = o.sky_texture;
    sky_hdr_light_texture = o.sky_hdr_light_texture;
    clouds_texture = o.clouds_texture;
    sun_texture = o.sun_texture;
    // The new reference is taken before the old one goes, so two records sharing one shader cannot
    // bring its count to zero in between. If the shader refuses the reference, this record ends up
    // with none.
    ref_counted* shader = (o.sun_shader && o.sun_shader->add_ref()) ? o.sun_shader : nullptr;
    if (ref_counted* old = sun_shader) old->release();
    sun_shader = shader;
    flares = o.flares;
}

// Sets a part of the record only: the sky and sun textures, the sun shader, the three directions
// and the shaft and sprite values keep what they held.
void environment_params::set_defaults() {
    clouds_texture = str_shared("");
    clouds_color = {1.0f, 1.0f, 1.0f, 0.5f};
    clouds_scale = 75.0f;
    clouds_speed = 150.0f;
    sky_color = {1.0f, 1.0f, 1.0f, 1.0f};
    sky_rotation = 0.0f;
    fog_color = fog_color2 = {0.5f, 0.5f, 0.5f, 1.0f};
    fog_nearplane = 1.0f;
    fog_distance = 450.0f;
    fog_skygradient = 2.0f;
    fog_height = 5.0f;
    fog_density = 1.0f;
    wind_speed = 0.0f;
    ambient = {0.01f, 0.01f, 0.01f, 1.0f};
    hemi_color = {0.15f, 0.15f, 0.15f, 1.0f};
    hemi_spec = 1.0f;
    ssr_factor = 1.0f;
    sun_color = {0.55f, 0.5f, 0.42f, 1.0f};
    sun_shadowrange = 150.0f;
    light_lod = 1.0f;
    lum_scale = 1.0f;
    lum_ambient_lights = 1.0f;
    sun_scurve = 24.0f;
    flares.release();
}

bool environment_params::read(archive_stream& ar, render_shader_source* shaders) {
    const archive_string_kind choose = archive_string_kind::choose;
    io(ar, "sky_texture", io_tagged(choose, sky_texture));
    io(ar, "sky_hdr_light_texture", io_tagged(choose, sky_hdr_light_texture));
    io(ar, "sky_color", io_color(sky_color));
    io(ar, "sky_rotation", io_angle(sky_rotation));
    io(ar, "clouds_texture", io_tagged(choose, clouds_texture));
    io(ar, "clouds_color", io_color(clouds_color));
    io(ar, "clouds_scale", clouds_scale);
    io(ar, "clouds_speed", clouds_speed);
    io(ar, "fog_distance", fog_distance);
    io(ar, "fog_color", io_color(fog_color));
    io(ar, "fog_color2", io_color(fog_color2));
    io(ar, "fog_nearplane", fog_nearplane);
    io(ar, "fog_skygradient", fog_skygradient);
    io(ar, "fog_height", fog_height);
    io(ar, "fog_baseheight", fog_baseheight);
    io(ar, "fog_density", fog_density);
    io(ar, "wind_direction", io_angle(wind_direction));
    io(ar, "wind_speed", wind_speed);
    io(ar, "ambient", io_color(ambient));
    io(ar, "hemi_color", io_color(hemi_color));
    io(ar, "hemi_spec", hemi_spec);
    io(ar, "ssr_factor", ssr_factor);
    io(ar, "sun_color", io_color(sun_color));
    io(ar, "sun_dir", sun_dir);
    io(ar, "sun_shadowrange", sun_shadowrange);
    io(ar, "sun_scurve", sun_scurve);
    io(ar, "light_lod", light_lod);
    io(ar, "lum_scale", lum_scale);
    io(ar, "lum_ambient_lights", lum_ambient_lights);
    io(ar, "flares2", io_tagged(choose, flares));
    io(ar, "flares_dir", flares_dir);
    io(ar, "flares_link_to_sun", flares_link_to_sun);
    io(ar, "flares_color", io_color(flares_color));
    io(ar, "lshafts_intensity", lshafts_intensity);
    io(ar, "lshafts_color", io_color(lshafts_color));
    io(ar, "sun_texture", io_tagged(archive_string_kind::texture, sun_texture));
    io(ar, "sun_sprite_color", io_color(sun_sprite_color));
    io(ar, "sun_sprite_radius", sun_sprite_radius);
    // Follows the reading of sun_texture, because the shader is made from that name. Without a
    // shader source, with an empty name or when the making fails, the old shader is still released
    // and the record holds none.
    ref_counted* shader = nullptr;
    if (shaders && !sun_texture.empty()) {
        ref_ptr<ref_counted> made = shaders->make_shader("effects\\sun", sun_texture.c_str(), "");
        if (made && made->add_ref()) shader = made.get();
    }
    if (ref_counted* old = sun_shader) old->release();
    sun_shader = shader;
    // A linked flare takes the sun's direction over the one just read, so this has to come after
    // both reads.
    if (flares_link_to_sun) flares_dir = sun_dir;
    return !ar.failed();
}

// The memory comes from the game heap and the object is built in place, so it must go back through
// destroy and never through a plain delete.
environment_desc* environment_desc::create() {
    void* mem = game_alloc(sizeof(environment_desc), 16);
    return mem ? ::new (mem) environment_desc : nullptr;
}

// The members are let go and the weak link is detached while the object is still whole; the
// destructor and the freeing of the memory come last.
void environment_desc::destroy(environment_desc* d) {
    d->name.release();
    if (d->header.link) weak_link::detach(d->header.link, d->header.link_owner);
    d->params.destroy();
    d->~environment_desc();
    game_free(d);
}

// Only the caller whose claim succeeds destroys the record; on false it must be left alone.
bool environment_desc::try_destroy(environment_desc* d) {
    if (!d->header.try_claim()) return false;
    destroy(d);
    return true;
}

// Takes the new reference before dropping the old, so assigning the record already held does not
// destroy it. When the reference is refused the pointer becomes null and does not fall back to the
// old record.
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

// Drops the library's own references. A description held elsewhere, such as by a state's pending
// pointer, outlives this, but a bare pointer from find does not keep one alive.
void environment_desc_library::clear() {
    for (u_vector<environment_desc_ptr>& b : buckets)
        b.free();
    loaded = false;
}

void environment_desc_library::create_description(environment_desc_ptr& slot) {
    slot.assign(environment_desc::create());
}

namespace {

// Cuts a listed path at the first dot of its file name.
void cut_at_first_dot(char* path) {
    // The search for the dot starts after the last backslash, so a dot in a folder name does not
    // count: a.b\night.bin becomes a.b\night. A name without a dot stays whole.
    char* file = std::strrchr(path, '\\');
    file = file ? file + 1 : path;
    if (char* dot = std::strchr(file, '.')) *dot = 0;
}

} // namespace

void environment_desc_library::load_all(vfs* fs, render_shader_source* shaders) {
    if (fs) {
        file_finder finder(fs);
        finder.set_masks("*.bin");
        if (finder.start(folder.c_str())) {
            file_finder::item it;
            while (finder.next(&it)) {
                cut_at_first_dot(it.name);
                cut_at_first_dot(it.spelled);
                load_one(fs, str_shared(it.name), it.spelled, shaders);
            }
        }
    }
    // Set even when there was no file system or a file failed to load: it tells that loading was
    // tried, not that anything was found.
    loaded = true;
}

// The local pointer holds the new record, so each early return lets it go, and it enters the
// library only after a complete read. The name is the key while the spelled form builds the path.
// A name already present is not looked for; the later record goes behind the earlier one, which
// find keeps returning.
environment_desc* environment_desc_library::load_one(vfs* fs, const str_shared& name, const char* spelled,
                                                     render_shader_source* shaders) {
    if (!fs || name.is_null() || !spelled) return nullptr;
    str_small path;
    if (!path.format("%s%s%s", folder.c_str(), spelled, ".bin")) return nullptr;
    ref_ptr<memory_reader> bytes = fs->read_file(path.c_str());
    if (!bytes) return nullptr;
    ref_ptr<archive_stream> ar = archive_open(bytes);
    if (!ar) return nullptr;
    ar->mute_failures();
    environment_desc_ptr d;
    create_description(d);
    if (!d) return nullptr;
    d->name = name;
    if (!d->params.read(*ar, shaders)) {
        log_printf("! environment '%s': damaged; not loaded", name.c_str());
        return nullptr;
    }
    environment_desc_ptr* slot = buckets[bucket_of(name)].push_back(d);
    return slot ? slot->get() : nullptr;
}

environment_desc* environment_desc_library::find(const str_shared& name) const {
    for (const environment_desc_ptr& p : buckets[bucket_of(name)])
        if (p && p->name == name) return p.get();
    return nullptr;
}

// The reset comes first to take a waiting completion call out of the queue. It leaves the source
// and target records and the flare alone, so they are let go here.
environment_state::~environment_state() {
    reset();
    sky_flare.reset();
    current.destroy();
    source.destroy();
    target.destroy();
}

// Returns the state to unset: with both names released, the manager's update passes it over until
// they are filled again.
void environment_state::reset() {
    current.set_defaults();
    changed = false;
    for (int i = 0; i < 3; ++i)
        sun_dir[i] = flares_dir[i] = environment_default_sun[i];
    source_name.release();
    target_name.release();
    blend_start = blend_end = 0;
    weight = 0.0f;
    pending.reset();
    pending_ms = 0;
    if (!pending_call.empty()) {
        // Removed from the queue while the delegate still holds its value, since that value is
        // what the queue is asked to find.
        if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(pending_call);
        pending_call.clear();
    }
}

namespace {

// Whole milliseconds of a blend time; the conversion of a float outside the clock's range would be
// undefined, and a time running backwards would never end.
uint32_t blend_ms(float seconds) {
    const float ms = seconds * 1000.0f;
    // Written as a negated test so that NaN gives 0 as well, like negative times and those under a
    // millisecond; 1.5 seconds give 1500. The cap is the largest float below 2 to the 31st, so the
    // span stays positive when the blend step reads it as signed.
    if (!(ms >= 1.0f)) return 0;
    return ms < 2147483520.0f ? uint32_t(ms) : 2147483520u;
}

void cancel_call(delegate& call) {
    if (call.empty()) return;
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(call);
    call.clear();
}

} // namespace

// A null description changes nothing, and even an earlier completion stays queued. Otherwise that
// earlier completion is cancelled first. A forced set then returns before the new one is stored or
// queued, while an unforced set leaves the visible values alone until the next blend step.
void environment_state::set_description(environment_desc* d, float seconds, bool force,
                                        const delegate& completion, uint32_t now_ms) {
    if (!d) return;
    cancel_call(pending_call);
    if (force) {
        source.copy_from(d->params);
        source_name = d->name;
        blend_start = now_ms;
        current.copy_from(d->params);
        target.copy_from(d->params);
        target_name = d->name;
        // One millisecond keeps the two ends apart. Source and target are equal here, so the step
        // that reaches weight 1 changes no value and finds no different flares to swap in.
        blend_end = now_ms + 1;
        pending.reset();
        pending_ms = 0;
        // The old sun flare belongs to the old look; a new one starts unplaced until the next step.
        sky_flare.reset();
        if (flare_source) sky_flare = flare_source->create_instance(source.flares);
        return;
    }
    // Asking for the target already in place drops a queued change and leaves the running blend to
    // its own times. With pending_ms at 0 the completion is due at once, not at the end of that
    // blend.
    if (d->name == target_name) {
        pending.reset();
        pending_ms = 0;
    } else {
        pending.assign(d);
        pending_ms = blend_ms(seconds);
    }
    pending_call = completion;
    if (completion.empty()) return;
    // Counted from this call, although the blend itself starts with the next step: 2000 ms asked
    // for at 10000 makes the completion due at 12000.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->add(completion, now_ms + pending_ms);
}

bool environment_manager::set_by_name(const str_shared& name, float seconds, bool force,
                                      const delegate& completion, uint32_t now_ms) {
    // Held while it is set: the library may let it go meanwhile.
    environment_desc_ptr d(library.find(name));
    if (!d) return false;
    live().set_description(d.get(), seconds, force, completion, now_ms);
    return true;
}

environment_manager* environment_manager::create() {
    return game_new<environment_manager>(16);
}

void environment_manager::destroy(environment_manager* m) {
    game_delete(m);
}

// ---- blending ----------------------------------------------------------------------------------

namespace {

constexpr float pi = 3.14159265358979f;
constexpr float two_pi = 6.28318530717959f;
constexpr float deg_to_rad = pi / 180.0f;
constexpr float rad_to_deg = 180.0f / pi;

// In this form t of 0 gives f and t of 1 gives g without a rounding remainder.
float blend(float f, float g, float t) {
    return (1.0f - t) * f + t * g;
}

vec4f blend(const vec4f& f, const vec4f& g, float t) {
    return {blend(f.x, g.x, t), blend(f.y, g.y, t), blend(f.z, g.z, t), blend(f.w, g.w, t)};
}

// The fourth component is an intensity: the blend runs on the lit colours and leaves intensity 1.
vec4f blend_lit(const vec4f& f, const vec4f& g, float t) {
    // Mixes the products of colour and intensity. From 1 at intensity 2 to 0.5 at intensity 4,
    // both products are 2 and the half way value stays 2; mixing the two factors apart would give
    // 0.75 times 3, which is 2.25.
    auto c = [t](float a, float aw, float b, float bw) { return a * aw + (b * bw - a * aw) * t; };
    return {c(f.x, f.w, g.x, g.w), c(f.y, f.w, g.y, g.w), c(f.z, f.w, g.z, g.w), 1.0f};
}

// Degrees blended the short way round; the unit vector of the result beside it.
vec2f blend_direction(const vec2f& f, const vec2f& g, float t, float (&unit)[3]) {
    const float x = lerp_angle(f.x * deg_to_rad, g.x * deg_to_rad, t);
    const float y = lerp_angle(f.y * deg_to_rad, g.y * deg_to_rad, t);
    // Both angles at 0 give (0, 0, 1); x at 90 gives (0, 1, 0), and y at 90 with x at 0 gives (-1,
    // 0, 0).
    unit[0] = std::sin(-y) * std::cos(-x);
    unit[1] = -std::sin(-x);
    unit[2] = std::cos(-y) * std::cos(-x);
    return {x * rad_to_deg, y * rad_to_deg};
}

// Textures and the shader cannot be mixed by weight, so they change all at once when a blend
// passes its half.
void switch_textures(environment_params& cur, const environment_params& to) {
    cur.sky_texture = to.sky_texture;
    cur.sky_hdr_light_texture = to.sky_hdr_light_texture;
    cur.clouds_texture = to.clouds_texture;
    cur.sun_texture = to.sun_texture;
    ref_counted* shader = (to.sun_shader && to.sun_shader->add_ref()) ? to.sun_shader : nullptr;
    if (ref_counted* old = cur.sun_shader) old->release();
    cur.sun_shader = shader;
}

} // namespace

float lerp_angle(float a, float b, float t) {
    // One correction by a full turn is enough while the angles lie less than a turn and a half
    // apart. In degrees, 350 to 10 differs by -340, which becomes 20, so half way is 360: the
    // result is not wrapped back into a range.
    float d = b - a;
    if (d >= pi)
        d -= two_pi;
    else if (d < -pi)
        d += two_pi;
    return a + t * d;
}

void environment_state::update_blend(const environment_frame& frame) {
    const uint32_t now = frame.now_ms;
    if (pending) {
        // The new blend starts from the present mix, so a change in the middle of another blend
        // does not jump. The source takes the old target's name even when its values lie between
        // two descriptions.
        source.copy_from(current);
        source_name = target_name;
        blend_start = now;
        target.copy_from(pending->params);
        target_name = pending->name;
        // The extra millisecond keeps the span above zero for an instant change. With 2000 ms at
        // 10000 the end is 12001, so t is 1000/2001 at 11000 and passes one half a millisecond
        // later.
        blend_end = now + pending_ms + 1;
        pending.reset();
        pending_ms = 0;
    }
    float t = 1.0f;
    if (blend_end != blend_start) {
        // Subtracting before the cast carries the result over a wrap of the clock: a start at
        // 4294967290 and a now of 4 are 10 ms apart. A start that lies ahead gives a negative t,
        // which is clamped to 0.
        t = float(int32_t(now - blend_start)) / float(int32_t(blend_end - blend_start));
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
    if (sky_flare) {
        // Placed with the direction the previous step left.
        float len = std::sqrt(flares_dir[0] * flares_dir[0] + flares_dir[1] * flares_dir[1] +
                              flares_dir[2] * flares_dir[2]);
        // A direction of zero length is divided by 1 and stays zero instead of turning into NaN.
        if (!(len > 0.0f)) len = 1.0f;
        sky_flare->direction = {-flares_dir[0] / len, -flares_dir[1] / len, -flares_dir[2] / len, 0.0f};
        // The flare stands against its direction, a little within the view distance: 950 units
        // from the camera when that distance is 1000.
        const float reach = 0.95f * frame.view_distance;
        sky_flare->position = {frame.camera_position.x - flares_dir[0] * reach,
                               frame.camera_position.y - flares_dir[1] * reach,
                               frame.camera_position.z - flares_dir[2] * reach, frame.camera_position.w};
    }
    // Here weight is still the value of the previous step, so the switch happens once, in the step
    // that crosses one half, even when it leaps from 0.1 to 1. A new blend has t at 0 in its first
    // step, which brings the weight down again and lets a very short blend cross too.
    if (weight < 0.5f && t >= 0.5f) {
        switch_textures(current, target);
        if (target.flares != source.flares && flare_source) {
            ref_ptr<flare_instance> next = flare_source->create_instance(target.flares);
            // The new flare takes over place, colour and fades from the old one so the change does
            // not show as a jump. When none could be made, the old flare still goes.
            if (next && sky_flare) {
                next->direction = sky_flare->direction;
                next->position = sky_flare->position;
                next->color = sky_flare->color;
                for (int i = 0; i < 4; ++i)
                    next->fade[i] = sky_flare->fade[i];
            }
            sky_flare = next;
        }
    }
    const environment_params& f = source;
    const environment_params& g = target;
    environment_params& c = current;
    c.clouds_color = blend(f.clouds_color, g.clouds_color, t);
    c.clouds_scale = blend(f.clouds_scale, g.clouds_scale, t);
    c.clouds_speed = blend(f.clouds_speed, g.clouds_speed, t);
    c.fog_nearplane = blend(f.fog_nearplane, g.fog_nearplane, t);
    c.fog_distance = blend(f.fog_distance, g.fog_distance, t);
    c.fog_skygradient = blend(f.fog_skygradient, g.fog_skygradient, t);
    c.fog_height = blend(f.fog_height, g.fog_height, t);
    c.fog_baseheight = blend(f.fog_baseheight, g.fog_baseheight, t);
    c.fog_density = blend(f.fog_density, g.fog_density, t);
    c.wind_direction = blend(f.wind_direction, g.wind_direction, t);
    c.wind_speed = blend(f.wind_speed, g.wind_speed, t);
    c.hemi_spec = blend(f.hemi_spec, g.hemi_spec, t);
    c.ssr_factor = blend(f.ssr_factor, g.ssr_factor, t);
    c.sun_shadowrange = blend(f.sun_shadowrange, g.sun_shadowrange, t);
    c.sun_scurve = blend(f.sun_scurve, g.sun_scurve, t);
    c.light_lod = blend(f.light_lod, g.light_lod, t);
    c.lum_scale = blend(f.lum_scale, g.lum_scale, t);
    c.lum_ambient_lights = blend(f.lum_ambient_lights, g.lum_ambient_lights, t);
    c.lshafts_intensity = blend(f.lshafts_intensity, g.lshafts_intensity, t);
    c.sun_sprite_color = blend(f.sun_sprite_color, g.sun_sprite_color, t);
    c.sun_sprite_radius = blend(f.sun_sprite_radius, g.sun_sprite_radius, t);
    c.sky_color = blend_lit(f.sky_color, g.sky_color, t);
    c.fog_color = blend_lit(f.fog_color, g.fog_color, t);
    c.fog_color2 = blend_lit(f.fog_color2, g.fog_color2, t);
    c.ambient = blend_lit(f.ambient, g.ambient, t);
    c.hemi_color = blend_lit(f.hemi_color, g.hemi_color, t);
    c.sun_color = blend_lit(f.sun_color, g.sun_color, t);
    c.flares_color = blend_lit(f.flares_color, g.flares_color, t);
    c.lshafts_color = blend_lit(f.lshafts_color, g.lshafts_color, t);
    c.sky_rotation = lerp_angle(f.sky_rotation, g.sky_rotation, t);
    // The parameters keep degrees while the state's members of the same names receive unit
    // vectors. The flare vector places the flare in the next step.
    c.sun_dir = blend_direction(f.sun_dir, g.sun_dir, t, sun_dir);
    c.flares_dir = blend_direction(f.flares_dir, g.flares_dir, t, flares_dir);
    // With a near plane of 0.2 and a distance of 450 the fog starts at 306 and ends at 445.5; a
    // near plane of 1 starts it at the camera.
    fog_start = (1.0f - c.fog_nearplane) * 0.85f * c.fog_distance;
    fog_end = c.fog_distance * 0.99f;
    if (sky_flare) sky_flare->color = {c.flares_color.x, c.flares_color.y, c.flares_color.z, 1.0f};
    weight = t;
    changed = true;
}

void environment_state::copy_from(const environment_state& o) {
    if (this == &o) return;
    current.copy_from(o.current);
    source.copy_from(o.source);
    target.copy_from(o.target);
    source_name = o.source_name;
    target_name = o.target_name;
    blend_start = o.blend_start;
    blend_end = o.blend_end;
    weight = o.weight;
    pending = o.pending;
    pending_ms = o.pending_ms;
    for (int i = 0; i < 3; ++i) {
        sun_dir[i] = o.sun_dir[i];
        flares_dir[i] = o.flares_dir[i];
    }
    fog_start = o.fog_start;
    fog_end = o.fog_end;
    // The flare is shared, not cloned: when the original state moves or colours it, the copy shows
    // the same.
    sky_flare = o.sky_flare;
    changed = o.changed;
    // The completion call belongs to the live state alone.
}

void environment_state::io_saved(archive_stream& ar, const environment_desc_library& library, uint32_t now) {
    const bool writing = ar.is_writer();
    str_shared names[3] = {source_name, target_name, pending ? pending->name : str_shared("")};
    // Times are stored relative to now, because the clock may stand elsewhere when they are read.
    // A blend 500 ms old with 1500 ms left is stored as -500 and 1500, and resumes at a t of 0.25
    // whatever the new time is.
    int32_t times[2] = {int32_t(blend_start - now), int32_t(blend_end - now)};
    int32_t next_ms = int32_t(pending ? pending_ms : 0);
    io(ar, "desc_0", names[0]);
    io(ar, "desc_1", names[1]);
    io(ar, "desc_time_0", times[0]);
    io(ar, "desc_time_1", times[1]);
    io(ar, "weight", weight);
    io(ar, "next_desc", names[2]);
    io(ar, "next_time", next_ms);
    // When reading fails the names, times and records stay as they were, since those went through
    // locals; weight alone is read straight into the state.
    if (writing || ar.failed()) return;
    blend_start = now + uint32_t(times[0]);
    blend_end = now + uint32_t(times[1]);
    // A name no description answers any more keeps what that slot held.
    if (environment_desc* from = library.find(names[0])) {
        source.copy_from(from->params);
        current.copy_from(from->params);
        source_name = from->name;
    }
    if (environment_desc* to = library.find(names[1])) {
        target.copy_from(to->params);
        target_name = to->name;
    }
    if (!names[2].empty()) {
        if (environment_desc* next = library.find(names[2])) {
            pending.assign(next);
            pending_ms = next_ms > 0 ? uint32_t(next_ms) : 0;
        }
    }
}

// ---- the manager ---------------------------------------------------------------------------------

void view_distance_step(view_distance_record& v, float frame_seconds) {
    // Speed has no sign; the side of the target decides the direction. At 10 a second and a frame
    // of 0.1 s, 100 moves to 101 on its way to 150, and a rest smaller than the step lands on the
    // target. Speed then becomes 0, which ends the movement.
    if (v.speed == 0.0f || v.distance == v.target) return;
    const float d = std::fabs(v.target - v.distance);
    const float step = v.speed * frame_seconds;
    if (d < 1e-7f || d < step)
        v.distance = v.target;
    else
        v.distance += v.target > v.distance ? step : -step;
    if (std::fabs(v.target - v.distance) < 1e-5f) v.speed = 0.0f;
}

void view_distance_set(view_distance_record& v, float target, uint32_t time_ms) {
    v.target = target;
    if (time_ms == 0) {
        v.distance = target;
        v.speed = 0.0f;
        return;
    }
    // From 300 to 450 in 2000 ms this gives 75 a second. A time of 0 has returned above, so the
    // divisor is never zero.
    v.speed = std::fabs(target - v.distance) / (float(time_ms) * 0.001f);
}

environment_manager::~environment_manager() {
    shutdown();
}

void environment_manager::start(const environment_services& services, uint32_t now_ms) {
    effects = services.effects;
    for (environment_state& s : states)
        s.flare_source = services.flares;
    // The flashes are the game's; the renderer's object draws them.
    if (effects && !lightning_drawer)
        lightning_drawer = effects->create_effect(environment_effect_factory::lightning);
    // Both pointers name one object. It is owned through lightning, while flashes keeps the
    // concrete type for handing over the bolts and must never be deleted itself.
    if (!lightning) {
        flashes = new (std::nothrow) environment::lightning(services.shaders, services.lighting);
        lightning = flashes;
    }
    if (effects && !sun_sprite) sun_sprite = effects->create_effect(environment_effect_factory::sun_sprite);
    if (ref_ptr<archive_stream> a = typed_data_open("environment_lightning")) {
        a->mute_failures();
        if (lightning && !lightning->load_settings(*a))
            log_printf("! environment_lightning.bin: damaged; the lightning keeps what was read");
    }
    library.load_all(services.files, services.shaders);
    for (const u_vector<environment_desc_ptr>& b : library.buckets) {
        if (b.empty()) continue;
        environment_desc_ptr first = b[0];
        // Forced, so both names are filled and update can begin its steps. Which description this
        // is depends on the order of the buckets; an empty library leaves the state unset.
        live().set_description(first.get(), 0.0f, true, delegate(), now_ms);
        break;
    }
}

void environment_manager::update(const environment_frame& frame, float frame_seconds, bool level_loaded,
                                 view_distance_record* view) {
    environment_state& s = live();
    if (!level_loaded || s.source_name.empty() || s.target_name.empty()) return;
    // Equal times mean a finished cube blend, hence the 1 and no division. Between 1000 and 3000 a
    // now of 1500 gives 0.25.
    cube_factor = 1.0f;
    if (cube_times[1] != cube_times[0]) {
        const float f =
            float(int32_t(frame.now_ms - cube_times[0])) / float(int32_t(cube_times[1] - cube_times[0]));
        cube_factor = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    }
    // Has to run before the effect frame is filled, which takes the sun values and the flare
    // direction from this step's mix.
    s.update_blend(frame);
    environment_effect_frame e;
    e.now_ms = frame.now_ms;
    e.camera_position = frame.camera_position;
    e.sun_shader = s.current.sun_shader;
    e.sun_sprite_color = s.current.sun_sprite_color;
    e.sun_sprite_radius = s.current.sun_sprite_radius;
    e.sun_sprite_dir = {-s.flares_dir[0], -s.flares_dir[1], -s.flares_dir[2]};
    if (lightning_drawer) lightning_drawer->frame_update(e);
    if (lightning) lightning->frame_update(e);
    if (flashes && lightning_drawer)
        if (lightning_object* out = lightning_drawer->as_lightning()) flashes->hand_bolts(*out);
    if (sun_sprite) sun_sprite->frame_update(e);
    if (view) view_distance_step(*view, frame_seconds);
}

void environment_manager::shutdown() {
    library.clear();
    flashes = nullptr;
    // Each pointer is cleared before its object is shut down and deleted, so the destructor can
    // call this again after an explicit shutdown.
    for (environment_effect** e : {&sun_sprite, &lightning_drawer, &lightning}) {
        if (environment_effect* x = *e) {
            *e = nullptr;
            x->shutdown();
            delete x;
        }
    }
    live().reset();
}

// The former target becomes the start even if its blend was still running: A followed by B leaves
// the pair A, B. The first cube has nothing to come from, so it takes both ends and is handed to
// the effects twice.
void environment_manager::set_color_cube(const str_shared& name, uint32_t ms, uint32_t now_ms) {
    const bool had_cube = !cube_names[0].empty() || !cube_names[1].empty();
    cube_names[0] = cube_names[1];
    cube_times[0] = now_ms;
    cube_names[1] = name;
    cube_times[1] = now_ms + ms;
    if (effects) effects->blend_color_cube(name, ms);
    if (!had_cube) {
        cube_names[0] = name;
        if (effects) effects->blend_color_cube(name, ms);
    }
    cube_factor = 0.0f;
}

void environment_manager::io_saved(archive_stream& ar, uint32_t now_ms) {
    live().io_saved(ar, library, now_ms);
    // The factor is not stored, because update works it out again from these two times.
    int32_t times[2] = {int32_t(cube_times[0] - now_ms), int32_t(cube_times[1] - now_ms)};
    io(ar, "color_cube0", io_tagged(archive_string_kind::choose, cube_names[0]));
    io(ar, "color_cube1", io_tagged(archive_string_kind::choose, cube_names[1]));
    io(ar, "color_cube_time0", times[0]);
    io(ar, "color_cube_time1", times[1]);
    if (ar.is_writer() || ar.failed()) return;
    cube_times[0] = now_ms + uint32_t(times[0]);
    cube_times[1] = now_ms + uint32_t(times[1]);
}

void environment_manager::take_snapshot() {
    const environment_state& s = live();
    // An unset live state is not copied, so an earlier snapshot stays in place.
    if (s.source_name.empty() || s.target_name.empty()) return;
    states[1].copy_from(s);
}
