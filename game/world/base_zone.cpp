// The restrictor zone's members, listeners, zone type and the script commands it passes on.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "animation/skeleton/skeleton.h"
#include "game/devices/cexplosive.h"
#include "game/devices/device_classes.h"
#include "game/entity/entity_services.h"
#include "game/level/game_mtl_library.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/bullets/impact_marks.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "physics/world/forms/cform_restrictor.h"
#include "urender/front/crender.h"
#include "game/session/entities/entity_manager.h"
#include "game/world/world_classes.h"

namespace {

// Gives the log calls a printable string: a null shared string becomes "" and never reaches a %s
// as a null pointer.
const char* zone_text(const str_shared& s) {
    return s.is_null() ? "" : s.c_str();
}

// The listeners as they were when the report came: one may leave the list while it is told. Up to
// eight are copied on the stack.
template <class F> void tell_listeners(const u_small_vector<restrictor_listener*, 8>& list, F&& call) {
    // The list is walked only to copy it, so a call may add or remove listeners without upsetting
    // the loop. A listener taken off the list midway is still called in this round, and one added
    // midway waits for the next report.
    const uint32_t n = list.size();
    if (n <= 8) {
        restrictor_listener* copy[8];
        for (uint32_t i = 0; i < n; ++i)
            copy[i] = list[i];
        for (uint32_t i = 0; i < n; ++i)
            call(copy[i]);
        return;
    }
    u_vector<restrictor_listener*> copy;
    // Past eight listeners the copy needs the heap. If the reserve fails, no listener is told,
    // rather than only some of them.
    if (!copy.reserve(n)) return;
    for (uint32_t i = 0; i < n; ++i)
        copy.push_back(list[i]);
    for (uint32_t i = 0; i < n; ++i)
        call(copy[i]);
}

} // namespace

// The report is only queued here. The other side is passed as a weak reference, an empty one when
// there is no other owner, so it may die before the report is handled.
void entity_physics_owner::on_trigger(physics_owner* other, uint32_t kind) {
    if (!g_entity_manager) return;
    g_entity_manager->queue_notify(entity, other ? other->owner_link() : weak_ref(), kind);
}

const char* entity_physics_owner::owner_name() const {
    // Called on the game thread, where the entity outlives the report it is named in.
    const uobject* e = entity.get<uobject>();
    const char* n = e ? e->name.c_str() : nullptr;
    return n ? n : "";
}

physics_owner* base_zone::trigger_events() {
    // The owner's link to this zone is filled in on demand, when it is not alive, so callers
    // should take the owner through this method and not read trigger_owner directly.
    if (!trigger_owner.entity.is_alive()) trigger_owner.entity = get_self_ref();
    return &trigger_owner;
}

physics_owner* waterzone::trigger_events() {
    physics_owner* o = base_zone::trigger_events();
    trigger_owner.water = &water_;
    return o;
}

// Height of the water in world units. With the zone at y 10 and a first box centred at -1 with
// extent.y 2, the level is 10 - 1 + 2 = 11. Only heights are added, so a tilt of the zone or box
// is not counted. A zone without shapes gives 0.
float waterzone::water_level() const {
    const cform_restrictor* f = form();
    if (!f || !f->shape_count()) return 0.0f;
    matrix m;
    get_xform(m);
    // The surface is the top of the first shape when that is a box; any other keeps the zone's
    // own height (its configuration was told so on the development sink).
    zone_shape first;
    if (!f->shape_at(0, first) || first.type != zone_shape_box) return m.m[3][1];
    return m.m[3][1] + first.pose.m[3][1] + first.extent.y;
}

waterzone::~waterzone() {
    // destroy() does this as well; repeating it here keeps the level's list from holding a pointer
    // to a zone deleted without destroy().
    if (g_level) g_level->unregister_water_surface(this);
}

// Serves both directions: load_config reads through it and save_config writes through it, so one
// sequence of keys defines the format. Moving or adding a key changes both at once and affects
// files already written.
bool waterzone::io_look(archive_stream& ar, uint16_t version, water_params& look) {
    const bool writing = ar.is_writer();
    // The names may be stored as plain text as well as under the texture tag.
    for (auto [key, value] : {std::pair{"texture", &look.texture}, std::pair{"mask", &look.mask}}) {
        // The tag can only be looked at when reading. Writing takes the other branch, so saved
        // names carry the texture tag.
        if (!writing && ar.next_tag_is(0, archive_tag::stringz))
            ar.read_stringz(0, key, *value);
        else
            io(ar, key, io_tagged(archive_string_kind::texture, *value));
    }
    io(ar, "angle", io_angle(look.angle));
    io(ar, "color", io_color(look.color));
    io(ar, "opacity_near", look.opacity_near);
    io(ar, "opacity_far", look.opacity_far);
    io(ar, "cubemap_opacity", look.cubemap_opacity);
    io(ar, "transparency_depth", look.transparency_depth);
    io(ar, "fresnel", look.fresnel);
    // The look holds the transparency; files from version 20 on store how dense the water is.
    float density = 1.0f - look.density;
    io(ar, "density", density);
    // A look density of 0.3 is written as 0.7, and reading it from a version 20 file gives 1 - 0.7
    // = 0.3 again. An older file's 0.7 is taken as it stands.
    if (!writing) look.density = version >= 20 ? 1.0f - density : density;
    for (auto [key, value] :
         {std::pair{"tile_x", &look.tile_x}, std::pair{"tile_y", &look.tile_y},
          std::pair{"speed", &look.speed}, std::pair{"bump_intensity", &look.bump_intensity},
          std::pair{"distort_intensity", &look.distort_intensity},
          std::pair{"distort_distant_fade", &look.distort_distant_fade},
          std::pair{"farplane", &look.farplane}, std::pair{"rdist_lim", &look.rdist_lim}})
        io(ar, key, *value);
    for (auto [key, value] :
         {std::pair{"reflectgeom", &look.reflect_geometry}, std::pair{"reflectplayer", &look.reflect_player},
          std::pair{"sunshadow", &look.sun_shadow}, std::pair{"envlit", &look.env_lit}}) {
        // The flags travel as bools, so a field read back is exactly 0 or 1. When writing, the
        // field itself is left untouched.
        bool on = *value != 0;
        io(ar, key, on);
        if (!writing) *value = on ? 1 : 0;
    }
    return !ar.failed();
}

bool waterzone::load_config(archive_stream& ar, uint16_t version) {
    if (!base_zone::load_config(ar, version)) return false;
    // A zone written without its look keeps clear water (the look and material are its last keys).
    if (ar.next_key_is(0, "texture")) {
        if (!io_look(ar, version, surface)) return false;
        str_shared material_name;
        io(ar, "material", io_tagged(archive_string_kind::material, material_name));
        if (ar.failed()) return false;
        // A missing or empty material name means no material, and hit() then finds no pair and
        // makes no splash.
        material = material_name.is_null() || !*material_name.c_str()
                       ? uint16_t(game_mtl_none)
                       : g_game_mtl_library.find(material_name);
    }
    zone_shape first;
    // A wrong first shape is only reported. The zone still loads, and water_level() falls back to
    // the zone's own height.
    if (!form() || !form()->shape_at(0, first) || first.type != zone_shape_box)
        debug_msg("!!G waterzone [%s] must have at least one box shape! Water effect can be incorrect..",
                  zone_text(name));
    if (g_level && !g_level->register_water_surface(this))
        log_printf("! water [%s]: no room to list its surface", zone_text(name));
    return true;
}

// Must write in the order load_config reads: base zone, look, material. The 20 passed to io_look
// marks the density as stored in the newer form, and the material goes out by name rather than by
// its index.
void waterzone::save_config(archive_stream& ar) {
    base_zone::save_config(ar);
    io_look(ar, 20, surface);
    const game_mtl* m = g_game_mtl_library.material_at(material);
    str_shared material_name = m ? m->name : str_shared("");
    io(ar, "material", io_tagged(archive_string_kind::material, material_name));
}

// Restarts an interrupted move from wherever the base state has put the zone, so the base must
// load first. The offset is relative to that place, not to where the move first began.
bool waterzone::load_state(archive_stream& ar, uint16_t version) {
    if (!base_zone::load_state(ar, version)) return false;
    vec3f offset{0, 0, 0};
    uint32_t left = 0;
    if (!io(ar, "offset", offset) || !io(ar, "move_time", left)) return false;
    // An idle zone saved no time: nothing restarts.
    if (left != 0) move_by(offset, left);
    return true;
}

void waterzone::save_state(archive_stream& ar) {
    base_zone::save_state(ar);
    matrix m;
    get_xform(m);
    const vec3f at{m.m[3][0], m.m[3][1], m.m[3][2]};
    const uint32_t now = g_engine.timer.game_ms;
    const uint32_t passed = now - start_time;
    // Saves what is left of the move, not the whole of it. A move of 4 units over 2000 ms, saved
    // at 500 ms with the zone 1 unit along, gives an offset of 3 and 1500 ms left.
    vec3f offset = duration != 0 ? move_to - at : vec3f{0, 0, 0};
    uint32_t left = duration != 0 && passed < duration ? duration - passed : 0;
    io(ar, "offset", offset);
    io(ar, "move_time", left);
}

// Marks explosives and claymores as they enter or leave the water. Their link to the zone is set
// on entry and is not cleared on leaving, so the water flag or state has to be read along with it.
void waterzone::on_member(const weak_ref& e, uobject* entity, bool entered) {
    (void)e;
    if (!entity) return;
    if (cexplosive* x = entity->as_explosive()) {
        if (entered) {
            x->in_water_state = 1;
            x->water_zone = get_self_ref();
        } else if (x->in_water_state != 2) {
            x->in_water_state = 0;
        }
    }
    if (claymore* c = uobject_cast<claymore>(entity)) {
        c->in_water = entered;
        if (entered) c->water_zone.set(this);
    }
}

// Starts a straight move that update() carries out. A call during a move starts over from the
// present position, dropping the rest of the old one. A time of 0 leaves duration at 0, which
// means idle, so the zone does not move.
void waterzone::move_by(const vec3f& offset, uint32_t time_ms) {
    matrix m;
    get_xform(m);
    move_from = vec3f{m.m[3][0], m.m[3][1], m.m[3][2]};
    move_to = move_from + offset;
    start_time = g_engine.timer.game_ms;
    duration = time_ms;
    schedule_world_update();
}

// Sets up a blend that water_surface() advances. An argument that is null or not a water zone
// leaves its link empty, and since both sources must be alive, such a call also ends a blend
// already running.
void waterzone::blend_look(uobject* a, uobject* b, uint32_t time_ms) {
    waterzone* wa = a ? uobject_cast<waterzone>(a) : nullptr;
    waterzone* wb = b ? uobject_cast<waterzone>(b) : nullptr;
    links[0] = wa ? wa->get_self_ref() : weak_ref();
    links[1] = wb ? wb->get_self_ref() : weak_ref();
    blend_time = time_ms;
    blend_start = g_engine.timer.game_ms;
}

// Mixes the colour and the listed fractions linearly: with u 0.25, values 2 and 6 give 3. The
// texture, mask and angle are not touched, so out keeps its own. A new float in water_params
// blends only once it is added to the table.
void waterzone::mix_looks(const water_params& a, const water_params& b, float u, water_params& out) {
    const auto mix = [u](float x, float y) { return (1.0f - u) * x + u * y; };
    for (int i = 0; i < 4; ++i)
        (&out.color.x)[i] = mix((&a.color.x)[i], (&b.color.x)[i]);
    float water_params::*const fractions[] = {&water_params::opacity_near,
                                              &water_params::opacity_far,
                                              &water_params::cubemap_opacity,
                                              &water_params::fresnel,
                                              &water_params::density,
                                              &water_params::tile_x,
                                              &water_params::tile_y,
                                              &water_params::speed,
                                              &water_params::bump_intensity,
                                              &water_params::distort_intensity,
                                              &water_params::distort_distant_fade,
                                              &water_params::farplane,
                                              &water_params::rdist_lim,
                                              &water_params::transparency_depth};
    for (float water_params::*f : fractions)
        out.*f = mix(a.*f, b.*f);
    // The flags cannot be mixed, so they switch together from a's to b's at the halfway point.
    const water_params& from = u >= 0.5f ? b : a;
    out.reflect_geometry = from.reflect_geometry;
    out.reflect_player = from.reflect_player;
    out.sun_shadow = from.sun_shadow;
    out.env_lit = from.env_lit;
}

// Puts the point at the water's height and keeps its x and z. With a null zone, or one that is not
// water, the point comes back unchanged.
vec3f waterzone::surface_point(uobject* zone, const vec3f& point) {
    const waterzone* w = zone ? uobject_cast<waterzone>(zone) : nullptr;
    return w ? vec3f{point.x, w->water_level(), point.z} : point;
}

uint32_t waterzone::update_mask(uint32_t time) {
    // The extra bit lasts as long as duration is non-zero, so it goes away by itself when update()
    // ends the move.
    return base_zone::update_mask(time) | (duration != 0 ? 0x100u : 0u);
}

void waterzone::update(uint32_t time, matrix& m) {
    base_zone::update(time, m);
    if (duration == 0) return;
    // Unsigned subtraction keeps the elapsed time right even if the millisecond clock wraps during
    // the move.
    const uint32_t passed = g_engine.timer.game_ms - start_time;
    const float t = std::clamp(float(passed) / float(duration), 0.0f, 1.0f);
    matrix at;
    // Starting from the current transform keeps the zone's rotation; only the translation row is
    // replaced below.
    get_xform(at);
    const vec3f p = move_from + (move_to - move_from) * t;
    at.m[3][0] = p.x;
    at.m[3][1] = p.y;
    at.m[3][2] = p.z;
    set_transform(at, 0);
    // Over once its whole time has passed (checked at equality: a time of the clock's full range ends).
    if (passed >= duration) duration = 0;
}

void waterzone::destroy() {
    if (g_level) g_level->unregister_water_surface(this);
    base_zone::destroy();
}

// World positions of the top face of the bounds around the zone's shapes, in order around its
// edge. Unlike water_level(), the whole transform is applied, so a rotated zone gives a rotated
// face. Without shapes it returns false and leaves the corners alone.
bool waterzone::surface_corners(vec3f (&corners)[4]) const {
    const cform_restrictor* f = form();
    if (!f || !f->shape_count()) return false;
    vec3f lo, hi;
    f->local_bounds(lo, hi);
    matrix m;
    get_xform(m);
    const float xz[4][2] = {{lo.x, lo.z}, {hi.x, lo.z}, {hi.x, hi.z}, {lo.x, hi.z}};
    for (int i = 0; i < 4; ++i) {
        const float x = xz[i][0], y = hi.y, z = xz[i][1];
        corners[i] = vec3f{x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0],
                           x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1],
                           x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2]};
    }
    return true;
}

// Copies out the surface for the renderer. Only the first call in a frame gets real corners and a
// sector and moves the look blend on; later calls in that frame get zeroed corners, sector 0xFFFF
// and the look as it stands. It returns false only without a renderer or shapes.
bool waterzone::water_surface(water_surface_copy& out) {
    crender* r = g_render;
    if (!r || !form() || !form()->shape_count()) return false;
    const uint32_t frame = g_engine.frame;
    const bool again = frame == last_frame_;
    last_frame_ = frame;
    if (again || !surface_corners(out.corners)) {
        out.sector = 0xFFFF;
        for (vec3f& c : out.corners)
            c = vec3f{0, 0, 0};
        out.params = surface;
        return true;
    }
    const vec3f* c = out.corners;
    // The sector is looked up at the centre of the four corners, so a surface that spans several
    // sectors is listed under the one its middle lies in.
    const vec3f middle = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    out.sector = r->sector_at(vec4f{middle.x, middle.y, middle.z, 0.0f});
    if (out.sector == 0xFFFF) {
        // The flag limits the log to one line for each spell outside the sectors; it is cleared
        // once a sector is found again.
        if (!out_of_sectors_logged_) log_printf("! water [%s] out of sector structure", zone_text(name));
        out_of_sectors_logged_ = true;
    } else {
        out_of_sectors_logged_ = false;
    }
    // The look blend runs while both sources live; once its time is over they go, the look kept.
    uobject* ao = links[0].get<uobject>();
    uobject* bo = links[1].get<uobject>();
    waterzone* a = ao ? uobject_cast<waterzone>(ao) : nullptr;
    waterzone* b = bo ? uobject_cast<waterzone>(bo) : nullptr;
    if (a && b) {
        const uint32_t passed = g_engine.timer.game_ms - blend_start;
        // A blend of no time is over at once.
        const float u = blend_time == 0 ? 1.0f : std::clamp(float(passed) / float(blend_time), 0.0f, 1.0f);
        // The mix is written into this zone's own surface, which is why the look stays after the
        // links are dropped. At the end u is 1, so the blended values are b's before the sources
        // are let go.
        mix_looks(a->surface, b->surface, u, surface);
        if (passed >= blend_time) {
            links[0] = weak_ref();
            links[1] = weak_ref();
        }
    }
    out.params = surface;
    return true;
}

// Plays the pair's sound at the point through a newly created anchor. adopt takes over the
// reference create returns, so the anchor's count is released when this scope ends. Returns false
// when the pair has no live sound.
bool waterzone::play_splash(const game_mtl_pair& pair, const vec3f& at, uobject* by) {
    if (!pair.effect.sound.item.is_alive()) return false;
    ref_ptr<sound_anchor> a =
        ref_ptr<sound_anchor>::adopt(sound_anchor::create(by, at, nullptr, 0, 5000, nullptr));
    return play_world_sound(pair.effect, at, 1.0f, a.get());
}

// Turns a hit of type 2 into a splash, choosing the effect from the material of the initiator's
// bone and that of the water. Every path returns true, so the result does not tell whether a
// splash was made.
bool waterzone::hit(hit_desc& h) {
    if (h.type != 2 || h.bone == 0xFFFF) return true;
    uobject* by = h.initiator.get<uobject>();
    if (!by || !by->is_alive() || !by->model) return true;
    const skeleton_instance* k = by->get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    // The bone index comes with the hit, so it is checked against the skeleton before the lookup.
    // A missing skeleton or an index out of range ends as 0xFFFF and takes the default material
    // below.
    uint16_t m = k && s && h.bone < s->bone_count() ? k->map_id(h.bone) : uint16_t(0xFFFF);
    if (m == 0xFFFF) {
        const skeleton::bone* b = s ? s->bone_at(h.bone) : nullptr;
        const str_shared model = by->get_model_name();
        debug_msg(
            "!G Bone [%s] of model [%s] has no assigned game material! Using default material instead..",
            b && b->name.c_str() ? b->name.c_str() : "", model.is_null() ? "" : model.c_str());
        m = g_game_mtl_library.find(uobject::default_object_name());
    }
    const game_mtl_pair* pair = m == game_mtl_none ? nullptr : g_game_mtl_library.pair(m, material);
    if (!pair) return true;
    const vec3f at{h.point[0], h.point[1], h.point[2]};
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z)) return true;
    // The splash lies on the surface, facing up, on the world (no bone) for as long as marks last.
    ++splashes;
    // splashes has already counted this hit, while splash_marks grows only when a mark was really
    // placed. The sound is tried either way.
    if (pair->marks.frame_count &&
        mark_set::place(pair->marks, at, vec3f{0, 1, 0}, 1.0f, weak_ref(), 0xFFFF, splash_random_))
        ++splash_marks;
    play_splash(*pair, at, by);
    return true;
}

// True while a move runs or while a blend with a live target runs. The sums are made in 64 bits: a
// start of 4294967000 plus 1000 gives 4294968000, where 32 bits would wrap to 704 and the move
// would seem over.
bool waterzone::is_replicable() const {
    const uint64_t now = g_engine.timer.game_ms;
    return uint64_t(start_time) + duration > now ||
           (links[1].is_alive() && uint64_t(blend_start) + blend_time > now);
}

bool base_zone::load_config(archive_stream& ar, uint16_t version) {
    if (!cform_zone::load_config(ar, version)) return false;
    uint8_t type = 0;
    if (!io(ar, "zone_type", type)) return false;
    // The zone leaves the registry before its type changes and goes back only with a non-zero
    // type, so loading again does not list it twice. If the type cannot be read, the registration
    // stays as it was.
    if (g_level) g_level->zones.unregister_zone(&zone);
    zone.type = type;
    if (type != 0 && g_level) g_level->zones.register_zone(&zone);
    return true;
}

void base_zone::save_config(archive_stream& ar) {
    cform_zone::save_config(ar);
    uint8_t type = zone.type;
    io(ar, "zone_type", type);
}

void base_zone::destroy() {
    cform_zone::destroy();
    if (g_level) g_level->zones.unregister_zone(&zone);
}

uint32_t base_zone::member_contacts(const weak_ref& entity) const {
    const uobject* e = entity.get<uobject>();
    return e ? zone.inside_count(e) : 0;
}

// Entities that are gone may still sit in the list until on_deferred_notify clears them out, so
// they are skipped here.
void base_zone::for_each_member(zone_member_visitor& v) {
    for (uint32_t i = 0; i < zone.inside.size(); ++i)
        if (!zone.inside[i].gone()) v.visit(zone.inside[i].link);
}

// Keeps a contact count per entity: value 0 is one shape entering, anything else one leaving. A
// body with two shapes enters twice (count 1, then 2), and only the first calls member_entered.
// The first leave lowers the count to 1, the second removes the entry and calls member_left.
void base_zone::on_deferred_notify(const weak_ref& other, uint32_t value) {
    uobject* e = other.get<uobject>();
    if (!e) return;
    u_vector<zone_presence>& members = zone.inside;
    // A static prop never becomes a member, so the class test waits until the entity is not found.
    // From the newest member back: a body's shapes report one after another, and the newest entrant
    // is the likeliest to report again.
    const zone_presence* list = members.data();
    const uint32_t count = members.size();
    uint32_t at = count;
    for (uint32_t i = count; i-- > 0;)
        if (list[i].entity == e && !list[i].gone()) {
            at = i;
            break;
        }
    if (value != 0) {
        if (at < count) {
            if (members[at].inside > 1) {
                --members[at].inside;
                return;
            }
            // The last entry fills the hole, which avoids shifting the rest but means the members
            // keep no order. The test avoids moving an entry onto itself.
            if (at + 1 < members.size())
                members[at] = static_cast<zone_presence&&>(members[members.size() - 1]);
            members.pop_back();
        } else if (uobject_is<static_prop>(e)) {
            log_printf("#! static prop's [%s] leaving restrictor [%s] (check collision group!)",
                       zone_text(e->name), zone_text(name));
            return;
        }
        // Reached when the last contact ends, and also for a leaver that was not found in the
        // list, unless it is a static prop.
        member_left(other, e);
        return;
    }
    if (at < count) {
        ++members[at].inside;
        return;
    }
    if (uobject_is<static_prop>(e)) return;
    // Presences of entities that went without a last report make room before the list grows. (A new
    // entity at a gone one's address never matches it: a match is tested for being gone.)
    if (members.size() == members.capacity())
        for (uint32_t i = members.size(); i-- > 0;)
            if (members[i].gone()) {
                if (i + 1 < members.size())
                    members[i] = static_cast<zone_presence&&>(members[members.size() - 1]);
                members.pop_back();
            }
    zone_presence p;
    p.entity = e;
    p.inside = 1;
    p.link = other;
    // If the list cannot grow, the entity does not become a member and no entry is announced.
    if (!members.push_back(static_cast<zone_presence&&>(p))) return;
    member_entered(other, e);
}

// Binary search for the first record of this entity, or the place where one belongs. It relies on
// applied being sorted by entity address, so records must be added through insert_applied and
// removed without disturbing the order.
uint32_t base_zone::first_applied(const uobject* entity) const {
    const applied_command* list = applied.data();
    uint32_t lo = 0, hi = applied.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (list[mid].entity < entity)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Adds the record behind the entity's existing ones. With records for A, A, C and a new one for B,
// the position is 2: the list grows by one, C moves to index 3 and B is written at 2. Returns
// false, with the list unchanged, when it cannot grow.
bool base_zone::insert_applied(const weak_ref& member, const uobject* entity, action* block) {
    uint32_t at = first_applied(entity);
    while (at < applied.size() && applied[at].entity == entity)
        ++at;
    if (!applied.push_back(applied_command{})) return false;
    for (uint32_t i = applied.size() - 1; i > at; --i)
        applied[i] = static_cast<applied_command&&>(applied[i - 1]);
    applied[at] = applied_command{member, entity, block, 0};
    return true;
}

// Takes the zone's commands back from the leaver, then tells the listeners, the zone registry and
// on_member, in that order. The records stay, so member_entered knows on a return which commands
// the entity already had.
void base_zone::member_left(const weak_ref& link, uobject* e) {
    for (uint32_t i = first_applied(e); i < applied.size() && applied[i].entity == e;) {
        applied_command& c = applied[i];
        // An entry of an earlier entity at the same address goes.
        if (c.member.sort_key() != link.sort_key()) {
            applied.erase(i);
            continue;
        }
        if (!c.forgotten) {
            c.block->deactivate_target(link);
            // A command that is not continuous is given once: its record is marked, and the entity
            // does not get it again on coming back unless vs_apply issues it anew. A continuous
            // one resumes on return.
            if (!c.block->continuous()) c.forgotten = 1;
        }
        ++i;
    }
    tell_listeners(listeners, [&](restrictor_listener* l) { l->left(link); });
    if (zone.type != 0 && g_level) g_level->zones.notify_leave(zone_presence{e, 0, link}, zone.type);
    on_member(link, e, false);
}

// Gives the entrant every command the zone holds, then reports the entry. Records left by an
// earlier entity at the same address are removed first, or the newcomer would be taken for one
// that has had the commands.
void base_zone::member_entered(const weak_ref& link, uobject* e) {
    const uint32_t first = first_applied(e);
    uint32_t end = first;
    while (end < applied.size() && applied[end].entity == e) {
        if (applied[end].member.sort_key() != link.sort_key())
            applied.erase(end);
        else
            ++end;
    }
    for (uint32_t b = 0; b < zone_blocks.size(); ++b) {
        action* block = zone_blocks[b];
        uint32_t i = first;
        while (i < end && applied[i].block != block)
            ++i;
        if (i < end) {
            if (!applied[i].forgotten) block->activate_target(link);
            continue;
        }
        // An entity the block has not met yet: it takes the command as the members did.
        block->activate_target(link);
        // The new record lands at the end of this entity's run, so first stays valid and end grows
        // by one. If it cannot be stored, the command has still been given but is not remembered.
        if (insert_applied(link, e, block)) ++end;
    }
    tell_listeners(listeners, [&](restrictor_listener* l) { l->entered(link); });
    if (zone.type != 0 && g_level) g_level->zones.notify_enter(zone_presence{e, 1, link}, zone.type);
    on_member(link, e, true);
}

// With a level present the registry makes the change, as it also keeps the registered zones;
// without one only the zone's own field is set.
void base_zone::set_zone_type(uint8_t type) {
    if (g_level) {
        g_level->zones.set_zone_type(zone, type);
        return;
    }
    zone.type = type;
}

// Gives the command to all present members and keeps it for later entrants, who get it in
// member_entered. A block is listed once however often it is issued. If it cannot be listed,
// nobody gets it.
void base_zone::vs_apply(action* block) {
    if (!block) return;
    bool listed = false;
    for (uint32_t b = 0; b < zone_blocks.size(); ++b)
        listed = listed || zone_blocks[b] == block;
    if (!listed && !zone_blocks.push_back(block)) return;
    for (uint32_t i = 0; i < zone.inside.size(); ++i) {
        const zone_presence& p = zone.inside[i];
        if (p.gone()) continue;
        const weak_ref member = p.link;
        block->activate_target(member);
        bool found = false;
        for (uint32_t k = first_applied(p.entity); k < applied.size() && applied[k].entity == p.entity; ++k)
            if (applied[k].block == block) {
                // Issuing the command again clears the mark that member_left set, so a one-time
                // command counts as newly given.
                applied[k].forgotten = 0;
                found = true;
            }
        if (!found) insert_applied(member, p.entity, block);
    }
}

// Sorts script commands into three ways: stops withdraw the issuer through vs_stop, two player
// commands go to present members only, and the rest are applied and remembered. The result is
// false for an unhandled command, and for playing or stopping a motion when zone_self_too is set.
bool base_zone::vs_pass_on(action& issuer, vs_command command, vs_direct_command*) {
    switch (command) {
    case vs_command::other:
        return false;
    case vs_command::stop_sound:
    case vs_command::stop_motion:
    case vs_command::lamp_2:
    case vs_command::player_2:
    case vs_command::physics_3:
    case vs_command::physics_6:
        vs_stop(&issuer);
        break;
    case vs_command::player_3:
    case vs_command::player_4:
        // Not remembered: an entrant does not get it.
        for (uint32_t i = 0; i < zone.inside.size(); ++i)
            if (!zone.inside[i].gone()) issuer.activate_target(zone.inside[i].link);
        break;
    default:
        vs_apply(&issuer);
        break;
    }
    const bool motion = command == vs_command::play_motion || command == vs_command::stop_motion;
    return !(motion && (zone_flags & zone_self_too));
}

// Withdraws a command for good: present members are deactivated, then its records and its place in
// zone_blocks go, so later entrants no longer get it. Unlike member_left, it deactivates members
// whose record is marked forgotten too.
void base_zone::vs_stop(action* block) {
    if (!block) return;
    for (uint32_t i = 0; i < zone.inside.size(); ++i)
        if (!zone.inside[i].gone()) block->deactivate_target(zone.inside[i].link);
    // Walking backwards, an erase does not shift the records still to be visited.
    for (uint32_t i = applied.size(); i-- > 0;)
        if (applied[i].block == block) applied.erase(i);
    for (uint32_t b = zone_blocks.size(); b-- > 0;)
        if (zone_blocks[b] == block) zone_blocks.erase(b);
}
