/*
 * Runs first-person (HUD) items from animation to drawing. An item needs create_visual before it
 * can play anything; then update_hud places the model, advances its sequences and refreshes the
 * derived matrices, and prepare_draw rebuilds the item's draw list and asks the HUD manager to
 * publish. hud_item_list copies those lists under a lock into arrays that copy_drawn hands out, so
 * a reader never touches the items themselves. Weapon items add fire and shell matrices, motion
 * events, camera tracks and a muzzle effect. The rest reads and writes the class parameters and
 * builds the HUD projection with its inverse.
 */
#include "game/items/chud_item.h"

#include "animation/skeleton/skeleton_sequence.h"

#include <cmath>
#include <cstring>

#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "game/entity/placement/attach_point.h"
#include "game/items/hud_item_list.h"
#include "game/items/hud_projection.h"
#include "game/items/item_classes.h"
#include "game/items/weapon_hud_desc.h"
#include "game/object/param_reader.h"
#include "game/session/camera/camera_manager.h"
#include "game/session/camera/camera_track_player.h"
#include "game/session/cgame.h"
#include "game/session/game_records.h"
#include "game/session/ihud_manager.h"
#include "game/session/session_commands.h"
#include "urender/models/model_loader.h"
#include "urender/particles/particle_effect.h"
#include "urender/front/crender.h"

namespace {

// Transposes while dropping the fourth column: the translation, row 3 of the source, ends up in
// column 3 of the 3x4 result.
matrix_43T hud_to_43T(const matrix& m) {
    matrix_43T t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = m.m[c][r];
    return t;
}

vec3f hud_row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}
void hud_set_row(matrix& m, int r, vec3f v) {
    m.m[r][0] = v.x, m.m[r][1] = v.y, m.m[r][2] = v.z;
}
// A vector of almost no length comes back unchanged, which avoids a division by zero.
vec3f hud_normalized(vec3f v) {
    const float l = length(v);
    return l > 1e-12f ? v * (1.0f / l) : v;
}

ihud_manager* hud_of_game() {
    return g_game ? g_game->hud : nullptr;
}

} // namespace

// ---- the draw list -------------------------------------------------------------------------------

void hud_visual_list::push(const matrix& t, render_model* m) {
    if (transform_count < capacity) ++transform_count;
    transforms[transform_count - 1] = hud_to_43T(t);
    if (model_count < capacity) models[model_count++].assign(m);
}

// Resetting the pointers as well as the counts releases the model references at once; otherwise
// unused slots would keep models alive.
void hud_visual_list::clear() {
    for (uint16_t i = 0; i < model_count; ++i)
        models[i].reset();
    model_count = 0;
    transform_count = 0;
}

// ---- the HUD item --------------------------------------------------------------------------------

chud_item::chud_item(const void* source_section)
    : hud_sequence_player(&instance, nullptr), source(source_section) {}

chud_item::~chud_item() {
    // The list must never keep a pointer to a dead item.
    if (registered)
        if (ihud_manager* hud = hud_of_game()) hud->unregister_item(this);
    if (sequence) sequence->stop_all();
    draw_list.clear();
}

// Bit 0 of flags decides who owns the storage: set, the object is destroyed and freed; clear, only
// the destructor runs and the memory stays with the caller.
void chud_item::dispose(int flags) {
    if (flags & 1)
        delete this;
    else
        this->~chud_item();
}

void chud_item::reset_animation() {
    ++animation_resets;
    shown = 0;
    transform = matrix::identity();
    world_transform = matrix::identity();
}

// Can be called again: an existing sequence player means the work is done. The members are
// assigned only after the model has yielded a skeleton and a player, so a failed call leaves the
// item unregistered and without a visual.
bool chud_item::create_visual() {
    if (sequence) return true;
    skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    simple_skeleton* player = k ? k->create_simple_skeleton() : nullptr;
    skeleton_sequence* q = player ? player->sequence() : nullptr;
    if (!q) return false;
    instance = k;
    sequence = q;
    // One value for each of the skeleton's parameters, for its sequences' grids to read.
    vs_value zero;
    zero.set_fp32(0.0f);
    const class skeleton* s = k->get_skeleton();
    // Indexed like the skeleton's own parameter list, which set_anim_param relies on. A skeleton
    // instance without a skeleton gives an empty array.
    anim_values.resize(s ? s->params().size() : 0u, zero);
    if (description) transform = description->hud;
    if (ihud_manager* hud = hud_of_game()) registered = hud->register_item(this) ? 1 : 0;
    return true;
}

// Unregistering comes first, while the item is still whole, and clearing the flag keeps the
// destructor from doing it a second time. The model reference is kept, so create_visual can build
// the visual again.
void chud_item::destroy_visual() {
    linked = 0;
    if (registered) {
        if (ihud_manager* hud = hud_of_game()) hud->unregister_item(this);
        registered = 0;
    }
    if (sequence) sequence->stop_all();
    sequence = nullptr;
    instance = nullptr;
    extra_channel = -1;
    extra_name = str_shared();
    reset();
    draw_list.clear();
}

bool chud_item::has_sequence(const str_shared& name) const {
    return sequence && !name.empty() && sequence->find_sequence(name) != skeleton_sequence::none;
}

// False also when the owner is gone or is not an inventory item.
bool chud_item::aim_query() const {
    const inventory_item* owner = uobject_cast<inventory_item>(owner_link.get<uobject>());
    return owner && owner->is_aimed();
}

// Returns the play time in milliseconds, 0 for a looped sequence or one whose span cannot be told,
// and 0xFFFFFFFF when nothing was started. Callers must test for the last value before using the
// result as a time.
uint32_t chud_item::play_sequence(const str_shared& name, float blend) {
    if (!sequence) return 0xFFFFFFFFu;
    const uint32_t id = sequence->find_sequence(name);
    if (id == skeleton_sequence::none || !sequence->prepare_sequence(id)) return 0xFFFFFFFFu;
    seq_blend* b = sequence->play(0, id, delegate(), 1.0f, false, 0.0f);
    if (!b) return 0xFFFFFFFFu;
    // A partial blend starts the fade from there.
    if (blend > b->amount && blend < 1.0f) b->amount = blend;
    playing = 1;
    on_sequence_start(name);
    if (b->flags & seq_looped) return 0;
    float span = 0.0f;
    if (!sequence->sequence_time_span(id, 0.0f, 1.0f, anim_values, span)) return 0;
    // A span of 1.5 s at speed 2 gives 750 ms; a speed of about zero or below counts as 1. The cap
    // on the next line is the largest float below 2^32, since converting anything larger to
    // uint32_t is undefined.
    const float ms = span / (b->speed > 1e-7f ? b->speed : 1.0f) * 1000.0f;
    return ms >= 4294967040.0f ? 0xFFFFFF00u : uint32_t(ms);
}

void chud_item::set_hud_transform(const matrix& t, const matrix& view_world) {
    transform = t;
    // Vectors are rows here, so the item's own transform applies first and the view's world
    // transform second.
    matrix w = matrix_mul(t, view_world);
    // Rounding in the product must not shear the model.
    const vec3f z = hud_normalized(hud_row(w, 2));
    // The axes are rebuilt around z: x is made perpendicular to the old y and z, then y is taken
    // from z and x. The direction of z survives exactly, and the translation in row 3 is not
    // touched.
    const vec3f x = hud_normalized(cross(hud_row(w, 1), z));
    hud_set_row(w, 2, z);
    hud_set_row(w, 0, x);
    hud_set_row(w, 1, cross(z, x));
    world_transform = w;
}

// The order matters: update_matrices, as weapon items implement it, combines world_transform with
// the skeleton's attach points, so both must be current by then. Swapping the steps would leave
// the fire and shell points a frame behind.
void chud_item::update_hud(const matrix& t, const matrix& view_world) {
    set_hud_transform(t, view_world);
    if (sequence) sequence->update(anim_values);
    if (instance) instance->update();
    update_matrices();
    if (sequence && playing) {
        // A looped sequence never ends; a one-shot holds its last frame once done.
        const seq_blend* b = sequence->find_channel(0);
        if (!b || (!(b->flags & seq_looped) && (b->flags & seq_last_ended))) playing = 0;
    }
}

void chud_item::collect_visuals(hud_visual_list& list) {
    list.push(world_transform, model.get());
}

// A hidden item still publishes, with an empty list, and that is what takes its models out of the
// drawn set.
void chud_item::prepare_draw() {
    draw_list.clear();
    if (shown && model) collect_visuals(draw_list);
    if (ihud_manager* hud = hud_of_game()) hud->publish_items();
}

float chud_item::time_scale() const {
    return game_survival_mode() && description ? description->hud_anim_speed : 1.0f;
}

// Seconds to whole milliseconds, rounded down; an item without a visual has 0 left.
uint32_t chud_item::remaining_time_ms() const {
    return sequence ? uint32_t(sequence->longest_remaining_time() * 1000.0f) : 0u;
}

// The underscore after "time" is required: "anim_time_in" and "time_x" match, while "anim_time"
// does not.
bool chud_item::is_time_sequence(const str_shared& name) {
    const char* t = name.c_str();
    return t && (std::strstr(t, "_time_") || std::strncmp(t, "time_", 5) == 0);
}

// Camera tracks for sequences live under a "weapons\" prefix, so "anim_time_in" becomes
// "weapons\anim_time_in". Results over 259 characters are cut, and a null name gives the bare
// prefix.
str_shared chud_item::time_track_name(const str_shared& name) {
    char text[260];
    std::snprintf(text, sizeof text, "weapons\\%s", name.c_str() ? name.c_str() : "");
    return str_shared(text);
}

namespace {

camera_manager* cameras_of_game() {
    return g_game ? g_game->records.cameras : nullptr;
}

const str_shared& hud_time_track() {
    static const str_shared name("hud_item_time_track");
    return name;
}

} // namespace

// Starts the camera track that goes with a time sequence. The running one is stopped first because
// the new track takes over the same shared name, and stop_time_track could not tell two of them
// apart.
void chud_item::on_sequence_start(const str_shared& name) {
    if (!is_time_sequence(name)) return;
    camera_manager* cams = cameras_of_game();
    if (!cams) return;
    stop_time_track();
    camera_track_player* t = cams->start_track(time_track_name(name), true, 0.0f, weak_ref(), 0, 0.0f);
    if (!t) return;
    // Renamed, so that the next time sequence or the hide finds it by one name.
    lock_guard<spin_lock> g(cams->lock);
    t->name = hud_time_track();
}

// Flag bits choose which running tracks give way before the new one starts. Null means no camera
// manager or a track that could not be started.
camera_track_player* chud_item::play_camera_track(const str_shared& name, bool single, uint32_t flags,
                                                  float blend, float weight, float position) {
    camera_manager* cams = cameras_of_game();
    if (!cams) return nullptr;
    const float e = time_scale();
    // The new track's blend is the complement of what stop_by_flags returns: 0.25 gives 0.75. With
    // both 0x80 and 0x04 set, the second stop decides the blend.
    if (flags & 0x80u) blend = 1.0f - cams->stop_by_flags(0x80u, -1.0f);
    if (flags & 0x04u) {
        blend = 1.0f - cams->stop_by_flags(0x04u, -1.0f);
        cams->stop_by_flags(0x1Bu, -1.0f);
    }
    // The start position is converted by the time scale, so 2 at scale 0.5 becomes 4; a scale of
    // zero leaves it alone.
    if (flags & 0x18u) {
        cams->stop_by_flags(0x18u, -1.0f);
        if (e != 0.0f) position /= e;
    }
    camera_track_player* t = cams->start_track(name, single, position, owner_link, flags, blend);
    if (!t) return nullptr;
    // The weight asked for is where the track's blend goes.
    if (weight > -0.001f) {
        t->weight_target = weight;
        if (t->weight_speed == 0.0f) t->output_weight = weight;
    }
    if (flags & 0x620u) t->set_speed(e);
    return t;
}

bool chud_item::set_camera_track_weight(const str_shared& name, float weight) {
    camera_manager* cams = cameras_of_game();
    if (!cams || name.empty()) return false;
    return cams->set_weight(name, weight);
}

void chud_item::stop_camera_track(const str_shared& name, float fade) {
    if (camera_manager* cams = cameras_of_game(); cams && !name.empty()) cams->stop_track(name, fade);
}

int32_t chud_item::play_overlay(const str_shared& name) {
    if (name.is_null() || name.empty()) return 0;
    overlay_channel = start_channel(find_sequence(name), false, false, 0xFFFFFFFFu, delegate());
    return overlay_channel;
}

void chud_item::stop_overlay() {
    if (overlay_channel >= 0) stop_channel(uint32_t(overlay_channel), 3.4e37f);
}

// The result is an index into channels, or -1 without a visual, with an empty name or with an
// unknown sequence.
int32_t chud_item::start_named_channel(const str_shared& name, bool fade_at_end, bool delta, uint32_t mark) {
    if (!sequence || name.empty()) return -1;
    const int32_t s = find_sequence(name);
    return s >= 0 ? start_channel(s, fade_at_end, delta, mark, delegate()) : -1;
}

// There is one extra channel at a time, so the previous one is stopped even if the new name then
// fails to start. extra_name is filled in only on success.
bool chud_item::start_extra(const str_shared& name) {
    stop_extra();
    extra_channel = start_named_channel(name, false, false, 0xFFFFFFFFu);
    if (extra_channel >= 0) extra_name = name;
    return extra_channel >= 0;
}

void chud_item::stop_extra() {
    // A channel the sequences freed since is no longer the extra one.
    if (extra_channel >= 0 && uint32_t(extra_channel) < channels.size() &&
        channels[uint32_t(extra_channel)].blend)
        stop_channel(uint32_t(extra_channel), 0.2f);
    extra_channel = -1;
    extra_name = str_shared();
}

// The value takes effect when update_hud next passes anim_values to the sequences. An index
// outside either the skeleton's parameters or the array is refused, which covers a call made
// before create_visual.
bool chud_item::set_anim_param(const str_shared& name, float value) {
    const class skeleton* s = instance && !name.empty() ? instance->get_skeleton() : nullptr;
    if (!s) return false;
    const uint16_t i = s->find_param(name);
    if (i >= s->params().size() || i >= anim_values.size()) return false;
    anim_values[i] = vs_value();
    anim_values[i].set_fp32(value);
    return true;
}

void chud_item::stop_time_track() {
    if (camera_manager* cams = cameras_of_game()) cams->stop_track(hud_time_track(), -1.0f);
}

// Channels come first, then both transforms, then one byte with enabled in bit 0 and shown in bit
// 1: enabled but hidden is stored as 1. The order is the record's layout, for reading and writing
// alike.
bool chud_item::io_state(archive_stream& ar) {
    if (!io_channels(ar)) return false;
    io(ar, "_transform", transform);
    io(ar, "_world_transform", world_transform);
    uint8_t bits = uint8_t((enabled ? 1u : 0u) | (shown ? 2u : 0u));
    if (io(ar, "flags0", io_bits8(bits)) && !ar.is_writer()) {
        enabled = bits & 1u;
        shown = (bits >> 1) & 1u;
    }
    return !ar.failed();
}

// ---- the weapon's first-person model -------------------------------------------------------------

namespace {

// Translations this far out mark a matrix nobody computed yet.
constexpr float not_computed_sq = 1.7014117e38f;

// The marker is the most negative float in each translation component, far beyond any real
// position, and is_computed recognises it by its squared length.
matrix not_computed_matrix() {
    matrix m = matrix::identity();
    m.m[3][0] = m.m[3][1] = m.m[3][2] = -3.4028235e38f;
    return m;
}

bool is_computed(const matrix& m) {
    // In doubles: the marker's square overflows a float.
    const double x = m.m[3][0], y = m.m[3][1], z = m.m[3][2];
    return x * x + y * y + z * z < double(not_computed_sq);
}

} // namespace

weapon_hud_item::weapon_hud_item(const void* source_section)
    : chud_item(source_section), fire_matrix(not_computed_matrix()), shell_matrix(not_computed_matrix()) {}

namespace {

// The model's motion player hands its events to listener (null: to nobody); a listener other
// than expected is left in place.
void hear_model_events(render_model* model, motion_event_receiver* listener,
                       motion_event_receiver* expected) {
    skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    simple_skeleton* player = k ? k->simple() : nullptr;
    if (!player || player->event_listener() != expected) return;
    player->set_event_listener(listener);
}

} // namespace

// The model can outlive this item, so it must let go of the listener pointer before the item is
// gone.
weapon_hud_item::~weapon_hud_item() {
    hear_model_events(model.get(), nullptr, this);
    if (muzzle_effect) muzzle_effect->stop(0);
    muzzle_effect.reset();
}

// Both matrices begin at the item's world transform instead of the marker, so fire_matrix_valid
// can succeed before the first update_matrices.
bool weapon_hud_item::create_visual() {
    if (!chud_item::create_visual()) return false;
    fire_matrix = world_transform;
    shell_matrix = world_transform;
    skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    if (simple_skeleton* player = k ? k->simple() : nullptr) player->set_event_listener(this);
    return true;
}

// Finds the event by value in the motion's list and hands the first match, with its name and time,
// to the owning inventory item. Without a live owner or a known motion the event is dropped.
void weapon_hud_item::on_motion_event(uint32_t event, uint32_t motion_id) {
    const ::skeleton* s = instance ? instance->get_skeleton() : nullptr;
    const ::skeleton::motion* m = s ? s->get_motion(uint16_t(motion_id)) : nullptr;
    inventory_item* owner = uobject_cast<inventory_item>(owner_link.get<uobject>());
    if (!m || !owner) return;
    for (const motion_event& e : m->events)
        if (e.value == event) return owner->on_hud_motion_event(e.name, e.time);
}

// The listener is taken back before the base class drops the instance. Camera tracks are then
// stopped by owner, matching the owner_link that play_camera_track gave them.
void weapon_hud_item::destroy_visual() {
    hear_model_events(model.get(), nullptr, this);
    chud_item::destroy_visual();
    // Without an owner there is nothing of its own to stop: the level's own tracks have none either.
    if (!owner_link.cell()) return;
    if (camera_manager* cams = cameras_of_game()) cams->stop_by_owner(owner_link, -1.0f);
}

void weapon_hud_item::update_matrices() {
    calc_fire_matrix(fire_matrix);
    calc_shell_matrix(shell_matrix);
}

namespace {

// The point's model-space transform through the item's transform; identity when it is missing.
bool hud_point_matrix(const skeleton_instance* k, uint16_t id, const matrix& item, matrix& out) {
    matrix local;
    if (!k || id == 0xFFFF || !attach_point_xform(k, id, local)) {
        out = matrix::identity();
        return false;
    }
    // The fourth column is forced to 0, 0, 0, 1 so that the product with the item's matrix stays
    // affine whatever the attach point left there.
    for (int r = 0; r < 3; ++r) {
        local.m[r][3] = 0.0f;
    }
    local.m[3][3] = 1.0f;
    out = matrix_mul(local, item);
    return true;
}

} // namespace

bool weapon_hud_item::calc_fire_matrix(matrix& out) {
    return hud_point_matrix(instance, weapon_description ? weapon_description->fire_bone : uint16_t(0xFFFF),
                            world_transform, out);
}

bool weapon_hud_item::calc_point_matrix(uint16_t point, matrix& out) const {
    return hud_point_matrix(instance, point, world_transform, out);
}

bool weapon_hud_item::calc_shell_matrix(matrix& out) {
    return hud_point_matrix(instance, weapon_description ? weapon_description->shell_bone : uint16_t(0xFFFF),
                            world_transform, out);
}

// Recomputes both matrices instead of trusting the last update, then splits them: row 3 is the
// position, row 2 the firing direction and row 0 the side axis.
void weapon_hud_item::fire_set(hud_fire_set& out) {
    calc_fire_matrix(fire_matrix);
    calc_shell_matrix(shell_matrix);
    out.fire = fire_matrix;
    out.shell = shell_matrix;
    out.point = hud_row(fire_matrix, 3);
    out.direction = hud_row(fire_matrix, 2);
    out.side = hud_row(fire_matrix, 0);
    out.shell_position = hud_row(shell_matrix, 3);
}

// Kind 1 uses the stored fire matrix as it stands. Kind 2 uses a fixed offset in the item's space,
// but only if the weapon has a shell bone; otherwise it falls through, like other kinds, to attach
// point 0. False means there was no skeleton or point to ask.
bool weapon_hud_item::sound_position(uint32_t kind, vec3f& out) const {
    if (kind == 1) {
        out = hud_row(fire_matrix, 3);
        return true;
    }
    if (kind == 2 && weapon_description && weapon_description->shell_bone != 0xFFFF) {
        out = transform_point(vec3f{1.3f, -1.5f, 0.4f}, world_transform);
        return true;
    }
    matrix root;
    if (instance && instance->get_skeleton() && attach_point_xform(instance, 0, root)) {
        out = transform_point(hud_row(root, 3), world_transform);
        return true;
    }
    return false;
}

// out is written even when the result is false, so the result has to be checked before the matrix
// is used.
bool weapon_hud_item::fire_matrix_valid(matrix& out) const {
    out = fire_matrix;
    return is_computed(fire_matrix);
}

void weapon_hud_item::hide_attachment_bones() {
    if (!instance || !weapon_description) return;
    // Bones already hidden are skipped, as are unused entries holding 0xFFFF, so repeated calls
    // change nothing.
    for (uint16_t b : weapon_description->hud_bones)
        if (b != 0xFFFF && instance->bone_visible(b)) instance->set_bone_visible(b, false);
}

void weapon_hud_item::set_bone_visible(uint16_t bone, bool visible) {
    if (!instance || bone == 0xFFFF) return;
    if (instance->bone_visible(bone) != visible) instance->set_bone_visible(bone, visible);
}

// Keeps the full prefixed name because stop_weapon_track later finds the track by it. Flag 8 lies
// in the 0x18 group, so running weapon and aim tracks are stopped first.
void weapon_hud_item::play_weapon_track(const str_shared& name) {
    if (name.empty()) return;
    const str_shared full = time_track_name(name);
    play_camera_track(full, true, 8u, 0.0f, -1.0f, -1.0f);
    track_name = full;
}

// Flag 16 shares the 0x18 group with weapon tracks, so the two replace each other. The companion
// is started without flags and told straight away to stop, with time as its fade.
void magazined_hud_item::play_aim_track(const str_shared& track, const str_shared& companion, float time) {
    play_camera_track(track, true, 16u, time, -1.0f, -1.0f);
    if (!companion.empty()) {
        play_camera_track(companion, true, 0u, -1.0f, -1.0f, -1.0f);
        if (camera_manager* cams = cameras_of_game()) cams->stop_track(companion, time);
    }
}

// Tracks with flag bits 0 or 1 go first, then the aim track with flag 16, which is given the same
// time as the incoming track's blend.
void magazined_hud_item::play_aim_out_track(const str_shared& aimed, const str_shared& track, float time) {
    (void)aimed;
    if (camera_manager* cams = cameras_of_game()) {
        cams->stop_by_flags(3u, -1.0f);
        cams->stop_by_flags(16u, time);
    }
    play_camera_track(track, true, 0u, time, -1.0f, -1.0f);
    enabled = 1;
}

void weapon_hud_item::stop_weapon_track() {
    if (track_name.empty()) return;
    if (camera_manager* cams = cameras_of_game()) cams->stop_track(track_name, -1.0f);
    track_name = str_shared();
}

// The format must take a string and then an unsigned index. With "%s_%u", base "shot" and count 3,
// the names are shot_0, shot_1 and shot_2.
void weapon_hud_item::precache_numbered_tracks(const str_shared& base, uint32_t count, const char* format) {
    if (base.empty() || !format) return;
    char name[260];
    for (uint32_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, format, base.c_str(), i);
        camera_manager::precache_track(str_shared(name));
    }
}

// The fire matrix must be applied exactly once. A local effect is simulated around the origin and
// gets the matrix in collect_visuals; any other is simulated in place and drawn with identity.
// Changing one side means changing the other.
matrix weapon_hud_item::muzzle_placement() const {
    return muzzle_effect_local() ? matrix::identity() : fire_matrix;
}

void weapon_hud_item::start_muzzle_effect(const str_shared& name) {
    if (name.empty()) return;
    const bool same = muzzle_effect && muzzle_effect->name() == name;
    // A flame that burns on by itself needs no new start.
    if (same && muzzle_effect->lifetime() == 0xFFFFFFFFu && muzzle_effect->is_alive()) return;
    // Another name replaces the held effect, even if the new one cannot be made; the same name
    // reuses the object, restarting it if it is alive and starting it afresh if not.
    if (!same) {
        ref_ptr<particle_effect> made =
            g_render ? g_render->create_particles(name) : ref_ptr<particle_effect>();
        muzzle_effect = static_cast<ref_ptr<particle_effect>&&>(made);
        if (!muzzle_effect) return;
    }
    ++muzzle_starts;
    const matrix at = muzzle_placement();
    if (muzzle_effect->is_alive())
        muzzle_effect->restart(at);
    else
        muzzle_effect->start(at, vec3f{0.0f, 0.0f, 0.0f}, muzzle_effect_local());
}

// Keeps a living effect at the muzzle as the weapon moves; a finished one is left alone.
void weapon_hud_item::update_muzzle_effect() {
    if (!muzzle_effect || !muzzle_effect->is_alive()) return;
    muzzle_effect->set_emitter(muzzle_placement(), vec3f{1.0f, 1.0f, 1.0f}, vec3f{0.0f, 0.0f, 0.0f}, true);
}

void weapon_hud_item::stop_muzzle_effect() {
    if (muzzle_effect) muzzle_effect->stop(0);
}

void weapon_hud_item::collect_visuals(hud_visual_list& list) {
    chud_item::collect_visuals(list);
    if (!muzzle_effect || !muzzle_effect->is_alive()) return;
    if (render_model* drawn = muzzle_effect->drawn_model())
        list.push(muzzle_effect_local() ? fire_matrix : matrix::identity(), drawn);
}

// ---- the class parameters -----------------------------------------------------------------------

void hud_description_section::load(hud_description_section&, param_reader&, uint32_t, uint16_t) {}

namespace {

// One field list for load_desc and save; its order is the record's order.
template <class A> void io_hud_description(A& ar, hud_description_section& d) {
    io(ar, "hud", d.hud);
    io(ar, "allow_inertion", d.allow_inertion);
    io(ar, "tend_to_speed", d.tend_to_speed);
    io(ar, "fov_coef_tend", d.fov_coef_tend);
    io(ar, "hud_anim_speed", d.hud_anim_speed);
    io(ar, "own_animation", d.own_animation);
    io(ar, "follows_others", d.follows_others);
}

} // namespace

void hud_description_section::load_desc(hud_description_section& d, param_reader& r) {
    io_hud_description(r, d);
}

void hud_description_section::save(archive_stream& ar) const {
    io_hud_description(ar, const_cast<hud_description_section&>(*this));
}

namespace {

const skeleton* hud_model_skeleton(const render_model* m) {
    const skeleton_instance* k = m ? m->get_skeleton() : nullptr;
    return k ? k->get_skeleton() : nullptr;
}

// An unknown motion stays in the parameters; the message names it once at load.
void hud_validate_motion(const render_model* m, const str_shared& name) {
    if (name.empty() || !m) return;
    const skeleton* s = hud_model_skeleton(m);
    if (s && s->find_motion(name) != 0xFFFF) return;
    debug_msg("#sequence not found [%s][%s]", m->name.c_str() ? m->name.c_str() : "", name.c_str());
}

} // namespace

namespace {

// The visual's fields once, for the class loader and the content writer: a read model name loads
// the model, and each read motion name is checked against it.
template <class A> void io_hud_visual(A& ar, hud_visual_params& p) {
    const bool reading = !io_is_writer(ar);
    // The model has to be loaded before the motion names below, because each of them is looked up
    // in its skeleton.
    if (io(ar, "hud_visual", io_tagged(archive_string_kind::ref_model, p.hud_visual_name)) && reading)
        p.hud_visual = p.hud_visual_name.empty() ? ref_ptr<render_model>()
                                                 : model_loader::load(p.hud_visual_name.c_str(), 1);
    struct motion_key {
        const char* key;
        str_shared hud_visual_params::*name;
    };
    // Pairs each key with the member it fills, so one loop reads, writes and checks all seven. The
    // table's order is the order in the record.
    static constexpr motion_key motions[7] = {
        {"anim_time_in", &hud_visual_params::anim_time_in},
        {"anim_time", &hud_visual_params::anim_time},
        {"anim_time_out", &hud_visual_params::anim_time_out},
        {"anim_lighter_time_in", &hud_visual_params::anim_lighter_time_in},
        {"anim_lighter_time", &hud_visual_params::anim_lighter_time},
        {"anim_lighter_time_out", &hud_visual_params::anim_lighter_time_out},
        {"anim_lighter_time_out_fast", &hud_visual_params::anim_lighter_time_out_fast}};
    for (const motion_key& m : motions) {
        io(ar, m.key, p.*m.name);
        if (reading) hud_validate_motion(p.hud_visual.get(), p.*m.name);
    }
    bool off = p.disable_hud_anim != 0;
    if (io(ar, "disable_hud_anim", off) && reading) p.disable_hud_anim = off ? 1 : 0;
}

} // namespace

void hud_visual_params::load(hud_visual_params& p, param_reader& r) {
    io_hud_visual(r, p);
}

void hud_visual_params::save(archive_stream& ar) const {
    io_hud_visual(ar, const_cast<hud_visual_params&>(*this));
}

// Computes a motion's length without playing it. False means the model or motion is unknown; a
// looped motion succeeds with 0, having no end.
bool request_duration(const render_model* model, const str_shared& name, float speed, uint32_t& out_ms) {
    const skeleton* s = hud_model_skeleton(model);
    const uint16_t id = s && !name.empty() ? s->find_motion(name) : uint16_t(0xFFFF);
    const motion* m = id != 0xFFFF ? s->get_motion(id) : nullptr;
    if (!m) return false;
    if (m->looped()) {
        out_ms = 0;
        return true;
    }
    // Request speed and motion speed multiply, and values of zero or less count as 1: a motion of
    // 2 s with speed 2, requested at 1, lasts 1000 ms.
    const float rate = (speed > 0.0f ? speed : 1.0f) * (m->speed > 0.0f ? m->speed : 1.0f);
    const float ms = m->length() * 1000.0f / rate;
    out_ms = ms >= 4294967040.0f ? 0xFFFFFF00u : uint32_t(ms);
    return true;
}

// ---- the list -----------------------------------------------------------------------------------

hud_item_list::~hud_item_list() {
    for (uint32_t i = 0; i < count_; ++i)
        items_[i]->registered = 0;
}

// Refuses null, a full list and an item already present, since a duplicate would be drawn twice
// and survive a single remove.
bool hud_item_list::add(chud_item* item) {
    if (!item || count_ >= capacity) return false;
    for (uint32_t i = 0; i < count_; ++i)
        if (items_[i] == item) return false;
    items_[count_++] = item;
    return true;
}

void hud_item_list::remove(chud_item* item) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (items_[i] != item) continue;
        // The last item fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
        // Publishing straight away also drops the removed item's models from the drawn arrays.
        items_[i] = items_[--count_];
        items_[count_] = nullptr;
        publish();
        return;
    }
}

// Flattens the items' draw lists into one array, stopping at draw_capacity. With hidden set
// nothing is copied and the drawn list becomes empty.
void hud_item_list::publish(bool hidden) {
    lock_guard<spin_lock> hold(lock_);
    uint32_t n = 0;
    for (uint32_t i = 0; i < count_ && !hidden; ++i) {
        const hud_visual_list& l = items_[i]->draw_list;
        for (uint16_t k = 0; k < l.model_count && k < l.transform_count && n < draw_capacity; ++k, ++n) {
            drawn_transforms_[n] = l.transforms[k];
            drawn_models_[n] = l.models[k];
        }
    }
    // Slots left over from a longer list give up their models: going from 5 entries to 3 resets
    // slots 3 and 4.
    for (uint32_t k = n; k < drawn_count_; ++k)
        drawn_models_[k].reset();
    drawn_count_ = n;
}

// Copies at most n entries and returns how many. The models are copied as references, so they stay
// alive for the caller after the next publish.
uint32_t hud_item_list::copy_drawn(matrix_43T* transforms, ref_ptr<render_model>* models, uint32_t n) const {
    lock_guard<spin_lock> hold(lock_);
    const uint32_t c = drawn_count_ < n ? drawn_count_ : n;
    for (uint32_t i = 0; i < c; ++i) {
        transforms[i] = drawn_transforms_[i];
        models[i] = drawn_models_[i];
    }
    return c;
}

void hud_particle_list::publish(const drawn* items, uint32_t n) {
    if (n > capacity) n = capacity;
    lock_guard<spin_lock> hold(lock_);
    // The comparison has to run before the copy below overwrites the old entries. Only the count,
    // names and layers matter; a new transform or model does not raise changes_, so a moving
    // particle is not reported as a change.
    bool same = n == count_;
    for (uint32_t i = 0; i < n && same; ++i)
        same = items_[i].name == items[i].name && items_[i].layer == items[i].layer;
    if (!same) ++changes_;
    for (uint32_t i = 0; i < n; ++i) {
        items_[i].transform = items[i].transform;
        items_[i].model = items[i].model;
        items_[i].name = items[i].name;
        items_[i].layer = items[i].layer;
    }
    for (uint32_t i = n; i < count_; ++i) {
        items_[i].model.reset();
        items_[i].name = str_shared();
    }
    count_ = n;
}

uint32_t hud_particle_list::copy(drawn* out, uint32_t n) const {
    lock_guard<spin_lock> hold(lock_);
    const uint32_t c = count_ < n ? count_ : n;
    for (uint32_t i = 0; i < c; ++i) {
        out[i].transform = items_[i].transform;
        out[i].model = items_[i].model;
        out[i].name = items_[i].name;
        out[i].layer = items_[i].layer;
    }
    return c;
}

uint32_t hud_particle_list::changes() const {
    lock_guard<spin_lock> hold(lock_);
    return changes_;
}

// The binding's strong reference goes first. If the weak link still reaches the item and nobody
// else holds it, the item is destroyed here; with other references left, it lives on.
hud_binding::~hud_binding() {
    hud_item_ref.reset();
    hud_owner_link.reset();
    if (weak_link** f = hud_item_link.target()) {
        chud_item* item = static_cast<chud_item*>(ref_counted::from_link_field(f));
        if (item->ref_count() == 0) item->try_destroy();
    }
    hud_item_link.reset();
}

// ---- the first-person view projection ------------------------------------------------------

namespace hud_projection {

// Builds a perspective matrix for row vectors, with depth 0 at the near plane and 1 at the far
// plane, and w equal to view-space z. The planes must differ and the aspect must not be zero.
float build(matrix& out, float fov_degrees, const hud_projection_globals& g) {
    // t is the tangent of half the vertical angle after scaling by fov_factor. With 90 degrees,
    // factor 1 and aspect 2, t is 1, so the y scale is 1 and the returned x scale 0.5.
    const double t =
        std::tan(double(fov_degrees) * double(g.fov_factor) * 3.14159265358979323846 / 180.0 * 0.5);
    const double q = double(g.far_plane) / (double(g.far_plane) - double(g.near_plane));
    const double sx = 1.0 / t / double(g.aspect);
    out = matrix{};
    out.m[0][0] = float(sx);
    out.m[1][1] = float(1.0 / t);
    out.m[2][2] = float(q);
    out.m[2][3] = 1.0f;
    out.m[3][2] = float(-q * double(g.near_plane));
    return out.m[0][0];
}

// Multiplies view by projection and inverts the product in doubles, because near and far planes
// that lie far apart cost too much precision in floats.
void inverse_view_projection(matrix& out, const matrix& view, const matrix& projection) {
    double a[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k)
                s += double(view.m[r][k]) * double(projection.m[k][c]);
            a[r * 4 + c] = s;
        }
    // The inverse by cofactors, with one reciprocal of the determinant.
    double inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // Expands along the first row, reusing cofactors already computed. A zero determinant makes
    // the factor 0, so a singular product gives an all-zero matrix instead of infinities.
    const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    const double r = det != 0.0 && std::isfinite(det) ? 1.0 / det : 0.0;
    for (int i = 0; i < 16; ++i)
        out.m[i / 4][i % 4] = float(inv[i] * r);
}

// The input's w is ignored and taken as 1. Dividing by the transformed w undoes the perspective,
// so the point must be one whose w does not come out as zero; the returned w is then 1.
vec4f unproject(const matrix& m, const vec4f& in) {
    const float x = in.x, y = in.y, z = in.z;
    float o[4];
    for (int c = 0; c < 4; ++c)
        o[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
    const float w = o[3];
    return {o[0] / w, o[1] / w, o[2] / w, o[3] / w};
}

} // namespace hud_projection
