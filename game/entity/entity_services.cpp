/*
 * Gives entity code its shared helpers for state blending, network hits, sounds, particles and
 * root motion. Sound requests are filled from a weak entity link, and play_sound_at then attaches
 * an anchor that carries the entity, a time-out and a caller's tag. Anchors live in one
 * process-wide pool, and their tags in one table guarded by its own lock. Root motion is computed
 * on rotation and translation triples and written back to a matrix at the end.
 */
#include "game/entity/entity_services.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/compression/half.h"
#include "core/math/matrix.h"
#include "core/math/quaternion.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "physics/world/physics_world.h"
#include "game/entity/placement/attach_point.h"
#include "game/entity/entity_utilities.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/session/net/net_hit.h"
#include "game/session/net/net_session.h"
#include "game/weapons/bullets/hit_desc.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_params.h"
#include "sound/manager/sound_ref.h"
#include "urender/models/render_model.h"

class base_npc;
extern template uobject_type& uobject_type_of<base_npc>();

int32_t net_state_interpolate(float* out, const float* a, const float* b, float t) {
    for (int i = 0; i < 4; ++i)
        out[i] = a[i] + (b[i] - a[i]) * t;
    return 1;
}

int32_t net_state_extrapolate(float* out, const float* a, const float* b, float t) {
    return net_state_interpolate(out, a, b, t);
}

// ---- hits of a network game ---------------------------------------------------------------------

namespace {
// A machine that joined a session (its own entry is not the first).
bool is_client() {
    // Slot 0 is the first entry, so the machine that holds it does not count as a client, and
    // neither does a game without a network.
    return g_engine.network != 0 && g_net_session.own_slot() != 0;
}
} // namespace

// Sends a hit through net_hit and answers whether that call accepted it. Kills go out only from a
// machine that is not a client, and only when the hit is not already marked as a kill. A false
// answer can still change h: two of the refusals below add hit_flag_local_only to it.
bool uobject::net_replicate_hit(uobject* e, hit_desc& h, bool kill) {
    if (g_engine.network == 0) return false;
    if (kill) {
        if ((h.flags & hit_flag_kill) || is_client()) return false;
    } else {
        if (h.flags & hit_flag_damage_gate) return false;
        if (e && uobject_is<base_npc>(e) && !e->is_alive()) return false;
        // Hits with either of these flags are sent by the non-client machine alone; a client marks
        // its own copy local-only. Other hits need a live initiator, unless they carry the
        // player-border flag and strike this machine's player entity.
        if (h.flags & (hit_flag_below_border | hit_flag_positioned)) {
            if (is_client()) {
                h.flags |= hit_flag_local_only;
                return false;
            }
        } else if (!((h.flags & hit_flag_player_border) && e && g_level && g_level->player_entity() == e)) {
            if (!h.initiator.is_alive()) {
                h.flags |= hit_flag_local_only;
                return false;
            }
        }
    }
    weak_ref ref;
    if (e) ref.set_object(e);
    return net_hit(e ? &ref : nullptr, h, kill) != 0;
}

// ---- play requests ------------------------------------------------------------------------------

namespace {
const str_shared& empty_name() {
    static const str_shared name("");
    return name;
}
} // namespace

str_shared uobject::sound_name() const {
    return model ? model->name : empty_name();
}

// Resets the whole request first, so the variants below must call this before they add a position,
// entity or sector. With option1 set the flags are 0x25, otherwise 0x24.
void sound_params_init(sound_params& p, const weak_ref& link, bool option1, int32_t option2, int32_t value) {
    p = sound_params{};
    const uobject* e = link.get<uobject>();
    p.name = e && e->model ? e->model->name : empty_name();
    p.option = option2;
    p.value = value;
    p.flags = 0x24u | (option1 ? 0x1u : 0u);
}

void sound_params_init_at(sound_params& p, const weak_ref& link, const vec3f& position, bool option1,
                          int32_t option2, int32_t value) {
    sound_params_init(p, link, option1, option2, value);
    if (const uobject* e = link.get<uobject>()) {
        p.flags |= sound_params::flag_position;
        p.position = position;
        p.entity = e;
    }
}

void sound_params_init_pos(sound_params& p, const weak_ref& link, const vec3f& position, bool option1,
                           int32_t option2, int32_t value) {
    sound_params_init(p, link, option1, option2, value);
    p.flags |= sound_params::flag_position;
    p.position = position;
}

void sound_params_init_placed(sound_params& p, const weak_ref& link, int32_t option2) {
    sound_params_init(p, link, false, option2, 0);
    // The flags are assigned, not added, so they replace the 0x24 set by the call above. Position
    // and sector are filled only while the entity lives.
    p.flags = 0x26u | sound_params::flag_sector;
    if (const uobject* e = link.get<uobject>()) {
        p.position = {e->world.m[3][0], e->world.m[3][1], e->world.m[3][2]};
        p.sector = e->sector_id();
    }
}

// ---- sound anchors ------------------------------------------------------------------------------

namespace {
// At namespace scope and built at compile time, not a function's static: that one would be made by
// the first anchor and go at exit before every static object made earlier, so an anchor such an
// object still held would go back into a freed page.
constinit sound_params_pool g_anchor_pool;

sound_params_pool& anchor_pool() {
    return g_anchor_pool;
}

// The callers' tags the anchors carry, by a 16-bit index so that an anchor still fills one cell:
// entry 0 is no tag. Tags are literals of a few call sites, so the table never fills in practice;
// a tag that finds it full is carried as none.
struct anchor_tags {
    static constexpr uint32_t capacity = 128;
    spin_lock lock;
    // Entry 0 holds the empty string, so an anchor with index 0 reads back an empty tag without a
    // special case.
    const char* tags[capacity] = {""};
    uint32_t count = 1;
};

constinit anchor_tags g_anchor_tags;

anchor_tags& tag_table() {
    return g_anchor_tags;
}

// Finds or adds a tag and gives its index. The table stores the pointer, not a copy, so the text
// must outlive every anchor. The lock covers both the search and the append, or two threads could
// claim the same entry.
uint16_t anchor_tag_index(const char* tag) {
    if (!tag || !*tag) return 0;
    anchor_tags& t = tag_table();
    lock_guard<spin_lock> hold(t.lock);
    // The pointer is compared first because it is cheap; the text comparison lets equal literals
    // at different addresses share one entry.
    for (uint32_t i = 1; i < t.count; ++i)
        if (t.tags[i] == tag || std::strcmp(t.tags[i], tag) == 0) return uint16_t(i);
    if (t.count == anchor_tags::capacity) return 0;
    t.tags[t.count] = tag;
    return uint16_t(t.count++);
}
} // namespace

const char* sound_anchor::caller_tag() const {
    anchor_tags& t = tag_table();
    lock_guard<spin_lock> hold(t.lock);
    return tag_ < t.count ? t.tags[tag_] : "";
}

// Anchors are built in place in fixed-size cells, so a field that makes the type too large has to
// stop the build here.
static_assert(sizeof(sound_anchor) <= sound_params_pool::cell_bytes, "an anchor fills one pool cell");

sound_anchor* sound_anchor::create(uobject* entity, const vec3f& position, const vec3f* second,
                                   uint32_t value, uint32_t time_out_ms, const char* tag) {
    void* cell = anchor_pool().take();
    if (!cell) return nullptr;
    sound_anchor* a = new (cell) sound_anchor();
    if (entity) a->entity.set_object(entity);
    a->position = position;
    if (second) a->second = *second;
    a->tag_ = anchor_tag_index(tag);
    // Bits 0 to 14 hold the value, 15 to 29 the time-out, bit 30 whether a second vector was given
    // and bit 31 the load parity. Value 3 with time-out 5000 and neither top bit set packs to
    // 163840003. The masks drop higher bits, so a time-out of 40000 would be kept as 7232.
    a->packed_ = (value & max_value) | (time_out_ms & max_time_out) << 15 | (second ? 1u << 30 : 0u) |
                 uint32_t(g_engine.load_parity & 1u) << 31;
    // The memory belongs to the pool, so a failed first reference is undone by hand: destructor
    // first, then the cell goes back.
    if (!a->add_ref()) {
        a->~sound_anchor();
        anchor_pool().give_back(cell);
        return nullptr;
    }
    return a;
}

void sound_anchor::dispose(int) {
    // The destructor must run before the cell is returned, since another thread may take the cell
    // at once. After that, this serves only as an address.
    this->~sound_anchor();
    anchor_pool().give_back(this);
}

bool sound_anchor::is_player_owned() const {
    if (!g_level) return true;
    const uobject* player = g_level->player_entity();
    if (!player) return false;
    // Climbs the parent links from the entity itself; a missing or dead parent ends the walk with
    // false.
    for (const uobject* o = entity.get<uobject>(); o; o = o->parent.get<uobject>())
        if (o == player) return true;
    return false;
}

// ---- root motion --------------------------------------------------------------------------------

namespace {

// Normalised linear blend of a towards b by w, on a's hemisphere.
quatf nlerp(const quatf& a, quatf b, float w) {
    // A quaternion and its negative are the same rotation, so flipping b picks the shorter way.
    // Without it, blending (0,0,0,1) with (0,0,0,-1) at w = 0.5 would give a zero quaternion.
    if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f) b = {-b.x, -b.y, -b.z, -b.w};
    quatf q{a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.z + (b.z - a.z) * w, a.w + (b.w - a.w) * w};
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len > 0.0f) q = {q.x / len, q.y / len, q.z / len, q.w / len};
    return q;
}

// The rotation of d raised to the power b without trigonometry: the series of sin (b asin m).
quatf rotation_power(quatf q, float b) {
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len > 0.0f) q = {q.x / len, q.y / len, q.z / len, q.w / len};
    const float m = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    const float b3 = b * b * b, b5 = b3 * b * b;
    const float m3 = m * m * m, m5 = m3 * m * m;
    const float h = b * m + (b - b3) * m3 / 6.0f + (9.0f * b - 10.0f * b3 + b5) * m5 / 120.0f;
    // The small term keeps the division finite when there is no rotation and m is 0.
    const float k = h / (m + 1.1920929e-7f);
    // fabs keeps the root real should h pass 1, and w keeps the sign it had in q.
    const float w = std::copysign(std::sqrt(std::fabs(1.0f - h * h)), q.w);
    return {q.x * k, q.y * k, q.z * k, w};
}

} // namespace

// d is the motion between p2 and p3, s the part of it chosen by a and b, and e relates p1 to that
// part. t places p2 on p4, u blends t towards p5, and v combines u with e to give the goal for x.
// Translations weigh by a and rotations by b throughout.
void root_motion_blend(matrix& x, const pose_triple& p1, const pose_triple& p2, const pose_triple& p3,
                       float a, float b, const pose_triple& p4, const pose_triple& p5) {
    pose_triple d, s, e, t, u, v;
    qt_relative(d.rotation, d.translation, d.third, p2.rotation, p2.translation, p2.third, p3.rotation,
                p3.translation, p3.third);
    s.rotation = rotation_power(d.rotation, b);
    s.translation = d.translation * a;
    s.third = d.third * a;
    qt_relative(e.rotation, e.translation, e.third, s.rotation, s.translation, s.third, p1.rotation,
                p1.translation, p1.third);
    qt_combine(t.rotation, t.translation, t.third, p4.rotation, p4.translation, p4.third, p2.rotation,
               p2.translation, p2.third);
    u.rotation = nlerp(t.rotation, p5.rotation, b);
    u.translation = t.translation + (p5.translation - t.translation) * a;
    u.third = t.third;
    qt_combine(v.rotation, v.translation, v.third, u.rotation, u.translation, u.third, e.rotation,
               e.translation, e.third);

    quatf xq{0, 0, 0, 1};
    quat_from_scaled_matrix(xq, x.m, 0.1f);
    const quatf q = nlerp(xq, v.rotation, b);
    const vec3f xp{x.m[3][0], x.m[3][1], x.m[3][2]};
    const vec3f vp{v.translation.x, v.translation.y, v.translation.z};
    // The old rotation and position were copied out of x above, because this call overwrites it.
    matrix_from_quat(x, q, xp + (vp - xp) * a);
}

// ---- particles and hits at entities ---------------------------------------------------------------

namespace {

// The 4 x 3 form (columns are the axes, the fourth column the position) as rows.
matrix from_43T(const matrix_43T& t) {
    matrix out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out.m[r][c] = t.m[c][r];
        out.m[r][3] = 0.0f;
        out.m[3][r] = t.m[r][3];
    }
    out.m[3][3] = 1.0f;
    return out;
}

// An axis of zero length is left as it is, which avoids a division by zero.
void normalise_axes(matrix& m) {
    for (int r = 0; r < 3; ++r) {
        const float len = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
        if (len > 0.0f)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] /= len;
    }
}

} // namespace

void uobject::spawn_particles_at(uobject* e, const str_shared& effect, const str_shared& bone,
                                 const matrix_43T& offset, bool use_bone, bool translation_only) {
    if (!e) return;
    matrix at = e->world;
    // This works on a copy, so the entity's own matrix keeps its scale while the bone offset below
    // is not stretched by it.
    if (e->carries_scale()) normalise_axes(at);
    if (use_bone) {
        const skeleton_instance* s = e->model ? e->model->get_skeleton() : nullptr;
        const uint16_t id = attach_point_id(s, bone);
        matrix bone_xform;
        // An unknown attach point spawns nothing; there is no fallback to the entity's origin.
        if (id == 0xFFFF || !attach_point_xform(s, id, bone_xform)) return;
        // Positions sit in the fourth row, so the leftmost matrix applies first: the offset in
        // bone space, then the bone's place in the model, then the entity's place in the world.
        at = matrix_mul(matrix_mul(from_43T(offset), bone_xform), at);
    }
    // Only the three axes are reset to identity; the position worked out above stays.
    if (translation_only)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                at.m[r][c] = r == c ? 1.0f : 0.0f;
    vec3f velocity{0, 0, 0};
    e->get_velocity(velocity);
    if (g_level) g_level->spawn_particles(at, velocity, effect);
}

void uobject::play_sound_at(uobject* e, const str_shared& sound, uint32_t value, const char* tag) {
    if (!e || !g_sound) return;
    sound_ref ref;
    sound_find(ref, sound);
    sound_params p;
    const vec3f at{e->world.m[3][0], e->world.m[3][1], e->world.m[3][2]};
    sound_params_init(p, e->get_self_ref(), false, 0, 0);
    p.flags |= sound_params::flag_position;
    p.position = at;
    // No owner: the sound plays on once this reference lets go of it.
    if (!g_sound->play(ref, p, 0, weak_ref())) return;
    // The anchor is made only after play succeeds, so a refused sound takes no pool cell. adopt
    // takes over the single reference create returns; adding another would keep the cell from ever
    // going back. The anchor is null when no record could be had.
    ref_ptr<sound_anchor> anchor =
        ref_ptr<sound_anchor>::adopt(sound_anchor::create(e, at, nullptr, value, 5000, tag));
    ref.set_params(anchor.get());
}

// Fills h from the block and deals the hit only when no bones are listed. With bones listed it
// answers false and leaves h filled but not dealt, so the caller must act on that answer.
bool uobject::hit_from_block(hit_desc& h, const script_hit_block& k) {
    h.power = h.impulse = k.power;
    h.direction = h.direction2 = normal16_pack(0.0f, 1.0f, 0.0f);
    h.initiator = k.initiator;
    h.point[0] = h.point[1] = h.point[2] = 0.0f;
    h.bone = 0xFFFF;
    h.type = k.type;
    // Both flags are cleared first, so a reused h does not carry them over from an earlier hit.
    h.flags = uint16_t((h.flags & ~(hit_flag_not_to_parent | hit_flag_no_mark)) | hit_flag_below_border |
                       (k.no_mark ? hit_flag_no_mark : 0));
    const char* list = k.bones.c_str();
    bool any = false;
    // Commas and spaces alone count as an empty list: " , " deals the hit here, while "head" does
    // not.
    for (const char* c = list; c && *c; ++c)
        if (*c != ',' && *c != ' ') any = true;
    if (any) return false;
    hit(h);
    return true;
}

const str_shared& uobject::default_object_name() {
    static const str_shared name("default_object");
    return name;
}

namespace {

// Sounds played at an object's place carry the object with them (every play bound to an entity
// names one of the game's objects).
class uobject_frames final : public sound_entity_frames {
  public:
    bool entity_frame(const ref_counted& entity, matrix& out) const override {
        static_cast<const uobject&>(entity).get_xform(out);
        return true;
    }
};

class physics_sight final : public sound_sight_query {
  public:
    bool blocked(const vec3f& from, const vec3f& to) const override {
        cnx_world_base* world = g_physics_world;
        // Without a physics world nothing counts as blocking.
        if (!world) return false;
        const vec3f d{to.x - from.x, to.y - from.y, to.z - from.z};
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Written as a negation so that a NaN length is refused too, along with points too close
        // together to give a direction.
        if (!(length > 1e-6f)) return false;
        constexpr uint32_t static_forms = 0x40000;
        constexpr uint32_t first_hit = 2;
        ray_hit hit;
        // The ray ends at the target point, so forms beyond it do not block.
        return world->ray_query(from, {d.x / length, d.y / length, d.z / length}, length, static_forms,
                                first_hit, nullptr, &hit);
    }
};

} // namespace

const sound_sight_query& physics_sound_sight() {
    static const physics_sight sight;
    return sight;
}

const sound_entity_frames& uobject_sound_frames() {
    static const uobject_frames frames;
    return frames;
}
