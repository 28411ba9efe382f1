/*
 * Implements the blocks that set a character's behaviour, mostly by forwarding: an activation
 * turns the entity into a vs_npc_target through npc_of or character_of, passes the block's stored
 * members to a call on it and signals an output. Where a block can be undone, deactivate_target
 * sends the opposite or neutral value, computed from the block and not from what the character had
 * before. The fields() templates name the pins and stored members for the walkers that load, save
 * and copy them. Animation sequences are handled by hand instead, as they own an array of records
 * that is read aside and swapped in. Blocks whose effect or calls outlive the activation keep a
 * list of the characters concerned.
 */
#include "vs/blocks/actions/npc/npc_actions.h"

#include <cmath>
#include <new>
#include <utility>

#include "core/log/log.h"
#include "vs/blocks/actions/npc/npc_orders.h"
#include "vs/u_vs_core/block_graph.h"
#include "vs/u_vs_core/vs_npc_target.h"
#include "vs/u_vs_core/vs_script_target.h"

namespace npc_actions_detail {

// Gives log calls a string that is never null: a block without a graph, or a graph whose name has
// no text, yields an empty literal. Otherwise the pointer belongs to the graph's name and must not
// be kept beyond it.
const char* script_name(const vs_block& b) {
    const block_graph* g = b.owner();
    return g && g->name.c_str() ? g->name.c_str() : "";
}

} // namespace npc_actions_detail

// ---- obstacles, groups, dispersion, feelings ----------------------------------------------------------

action_npc_obstacle::~action_npc_obstacle() {
    obstacle = str_shared();
    fail.reset();
}

template <class F> void action_npc_obstacle::fields(F& f) {
    f.pin(fail);
    f.prop("obstacle", obstacle, io_choice_text);
    f.prop("add_obstacle", add_obstacle);
    f.prop("check_objects", check_objects);
}
NPC_ACTION_FIELDS_IO(action_npc_obstacle)

void action_npc_obstacle::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &fail, "fail");
}

// Activation and deactivation both land here with opposite "add" values: with add_obstacle false,
// activation passes false and deactivation passes true. The NPC's answer alone picks the output,
// and an entity without a brain signals neither.
void action_npc_obstacle::apply(const weak_ref& entity, bool add) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    switch (npc->vs_group_obstacle(obstacle, add, check_objects)) {
    case vs_npc_target::group_obstacle_answer::done:
        finish_once();
        break;
    case vs_npc_target::group_obstacle_answer::failed:
        fail.signal();
        break;
    case vs_npc_target::group_obstacle_answer::skipped:
        break;
    }
}

template <class F> void action_npc_cover_group::fields(F& f) {
    f.prop("cover_group", cover_group, io_choice_text);
    f.prop("allow", allow);
    f.prop("forbid", forbid);
}
NPC_ACTION_FIELDS_IO(action_npc_cover_group)

void action_npc_cover_group::activate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity)) npc->vs_set_cover_group(cover_group, allow, forbid);
}

void action_npc_cover_group::deactivate_target(const weak_ref& entity) {
    // The restore is worked out from the block's own codes, so the group's earlier state is not
    // brought back: allow 1 and forbid 2 go out as 0 and 2.
    if (vs_npc_target* npc = npc_of(entity))
        npc->vs_set_cover_group(cover_group, opposite(allow), opposite(forbid));
}

template <class F> void action_npc_dispersion::fields(F& f) {
    f.prop("amount", amount);
}
NPC_ACTION_FIELDS_IO(action_npc_dispersion)

void action_npc_dispersion::activate_target(const weak_ref& entity) {
    if (vs_npc_target* c = character_of(entity)) c->vs_set_dispersion_factor(amount);
}

void action_npc_dispersion::deactivate_target(const weak_ref& entity) {
    // Zero serves as the reset because a factor that small leaves the character's own dispersion
    // in force.
    if (vs_npc_target* c = character_of(entity)) c->vs_set_dispersion_factor(0.0f);
}

template <class F> void action_npc_feelings::fields(F& f) {
    // Both senses live in one stored byte, so a value of 2 loads as sight off and hearing on. The
    // prop call hands the walker only the first element as its member, which is why the second is
    // named again through value().
    f.prop("flags", feelings[0], [this](bool& v) { return io_split_bits8(v, feelings[1]); });
    f.value(feelings[1]);
}
NPC_ACTION_FIELDS_IO(action_npc_feelings)

void action_npc_feelings::activate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity)) npc->vs_set_senses(feelings[0], feelings[1]);
    // Stands outside the test, so a target without a brain still lets the graph go on.
    finish_once();
}

template <class F> void action_npc_group::fields(F& f) {
    f.prop("group_id", group_id);
}
NPC_ACTION_FIELDS_IO(action_npc_group)

template <class F> void action_vision_params::fields(F& f) {
    f.prop("target_mental_state", target_mental_state);
    f.prop("vision_range", vision_range);
}
NPC_ACTION_FIELDS_IO(action_vision_params)

void action_vision_params::activate_target(const weak_ref& entity) {
    vs_npc_target* npc =
        npc_orders::brain_for_setting(entity, "!G cannot set vision params on DEAD object [%s]",
                                      "!G cannot set vision params on object without brains [%s]");
    // Returns without finishing, unlike action_npc_feelings: a target that cannot take the setting
    // is logged and signals nothing.
    if (!npc) return;
    npc->vs_set_vision_range(target_mental_state, vision_range);
    finish_once();
}

template <class F> void action_sound_params::fields(F& f) {
    f.prop("target_mental_state", target_mental_state);
    f.prop("disturb_threshold", disturb_threshold);
    f.prop("light_alert_threshold", light_alert_threshold);
    f.prop("alert_threshold", alert_threshold);
    f.prop("danger_threshold", danger_threshold);
}
NPC_ACTION_FIELDS_IO(action_sound_params)

void action_sound_params::activate_target(const weak_ref& entity) {
    vs_npc_target* npc =
        npc_orders::brain_for_setting(entity, "!G cannot set sound params on DEAD object [%s]",
                                      "!G cannot set sound params on object without brains [%s]");
    if (!npc) return;
    // The four thresholds are told apart by position only; swapping two of them here would still
    // compile.
    npc->vs_set_sound_thresholds(target_mental_state, disturb_threshold, light_alert_threshold,
                                 alert_threshold, danger_threshold);
    finish_once();
}

// ---- sequences ------------------------------------------------------------------------------------------

uint16_t play_seq_record::blend_speed_of(float percent) {
    // Written as a negated test because each comparison with NaN is false: NaN then takes this
    // branch together with zero and the negatives, and never reaches the integer conversion.
    if (!(percent > 0.0f)) return 0; // NaN too
    if (percent >= 100.0f) return 0xFFFF;
    // Rounds to the nearest step, so 25 percent becomes 16383.75 and is kept as 16384.
    const double v = std::lround(double(percent) * 0.01 * 65535.0);
    return uint16_t(v > 65535.0 ? 65535.0 : v);
}

void play_seq_record::copy_from(const play_seq_record& o) {
    // Keeps a pin from being assigned from its own range. Plain copies of a record are deleted, so
    // this method is the way to duplicate one.
    if (&o == this) return;
    for (int i = 0; i < 2; ++i)
        pins[i].assign(o.pins[i].begin(), o.pins[i].end());
    p2p_offset = o.p2p_offset;
    object_attp_id = o.object_attp_id;
    blend_speed = o.blend_speed;
    flags = o.flags;
    animation = o.animation;
}

// Lets go of the strings and the pins' connections only; p2p_offset, blend_speed and flags keep
// their values, so a reset record is not the same as a newly constructed one.
void play_seq_record::reset() {
    animation = str_shared();
    object_attp_id = str_shared();
    pins[0].reset();
    pins[1].reset();
}

// One routine serves reading and writing, so the order of the calls is the record's layout in both
// directions and must change for both at once.
void play_seq_record::io_record(archive_stream& ar) {
    str_shared preview("");
    io(ar, 8, "dbg_object_model", io_tagged(archive_string_kind::ref_model, preview));
    io(ar, "object_attp_id", io_locator_text(object_attp_id));
    io(ar, "flags0", io_masked_bits8(flags, 0x3F));
    io(ar, "p2p_offset", p2p_offset);
    io(ar, "animation", io_animation_text(animation));
    if (ar.is_writer()) {
        // The archive holds a percentage while memory holds a 16-bit fraction. A speed of 16384 is
        // written as about 25.0004 and comes back through blend_speed_of as 16384, so saving and
        // loading again does not drift.
        float percent = float(double(blend_speed) / 65535.0 * 100.0);
        io(ar, "blend_speed", percent);
    } else {
        float percent = 0.0f;
        // The speed is replaced only when io reports a value; otherwise the record keeps the one
        // it had, which is 0 for a new record.
        if (io(ar, "blend_speed", percent)) blend_speed = blend_speed_of(percent);
    }
}

// Allocates before it clears, and that order is what leaves the old records whole when memory runs
// out. With n = 0 nothing is allocated and the call amounts to clear(). After a success,
// references to earlier records are dangling.
bool play_seq_records::reset_to(uint32_t n) {
    play_seq_record* fresh = nullptr;
    if (n) {
        fresh = new (std::nothrow) play_seq_record[n];
        if (!fresh) return false;
    }
    clear();
    data_ = fresh;
    size_ = n;
    return true;
}

void play_seq_records::copy_from(const play_seq_records& o) {
    // Without this test a self-copy would free the records it is about to read, since reset_to
    // clears the destination first.
    if (&o == this) return;
    if (!reset_to(o.size_)) return;
    for (uint32_t i = 0; i < size_; ++i)
        data_[i].copy_from(o.data_[i]);
}

void play_seq_records::swap(play_seq_records& o) {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
}

// Pointer and size are zeroed together, so the size never describes freed storage, and clearing
// twice does no harm because delete[] accepts null.
void play_seq_records::clear() {
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

action_npc_play_seq::~action_npc_play_seq() {
    anims.clear();
    bone_part = str_shared();
}

void action_npc_play_seq::read_anims(archive_stream& ar) {
    // Remembers an earlier failure, so that the refusal below is logged only when opening the
    // array caused it.
    const bool failed_before = ar.failed();
    ref_ptr<archive_array> a = ar.open_array(0, "anims", "rec_%04d");
    if (!a) {
        // The archive refuses a count past the bytes left (each record takes at least one).
        if (ar.failed() && !failed_before)
            log_printf("! script '%s': play seq animations refused: the count passes the data left",
                       npc_actions_detail::script_name(*this));
        // Leaves the present sequence as it is, since nothing has been touched up to here.
        return;
    }
    const uint32_t n = a->count();
    // The count comes from the archive, so it is held against both the fixed limit and the
    // remaining bytes before it sizes an allocation. With 100 bytes left, a count of 101 is
    // refused.
    if (n > max_anims || n > ar.bytes_left(0)) {
        log_printf("! script '%s': play seq with %u animations refused",
                   npc_actions_detail::script_name(*this), n);
        ar.fail("play seq animations");
        return;
    }
    // Records are read into a list of their own, so a failure halfway leaves anims untouched and
    // the partial list is freed on return.
    play_seq_records fresh;
    if (!fresh.reset_to(n)) {
        ar.fail("play seq animations");
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        archive_stream* rec = a->next();
        if (!rec) break;
        fresh[i].io_record(*rec);
        if (rec->failed()) break;
    }
    // After the swap the local list owns the former records and frees them as it goes out of
    // scope.
    if (!ar.failed()) anims.swap(fresh);
}

void action_npc_play_seq::write_anims(archive_stream& ar) {
    uint32_t count = anims.size();
    io_array(ar, 0, "anims", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        anims[i].io_record(rec);
        return !rec.failed();
    });
}

// Position, preview, bone part and records follow the order of save_props; a change to one must be
// made in the other. The version is not used.
void action_npc_play_seq::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    npc_action_io::io_preview(ar, "dbg_model", "dbg_skel");
    io(ar, "bone_part", io_part_text(bone_part));
    read_anims(ar);
}
void action_npc_play_seq::save_props(archive_stream& ar) {
    io_pos(ar);
    npc_action_io::io_preview(ar, "dbg_model", "dbg_skel");
    io(ar, "bone_part", io_part_text(bone_part));
    write_anims(ar);
}
void action_npc_play_seq::copy_from(const action_npc_play_seq& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

// ---- voices, schemes, falls, dispersion ---------------------------------------------------------------

template <class F> void action_voice::fields(F& f) {
    f.prop("voice_id", voice_id);
}
NPC_ACTION_FIELDS_IO(action_voice)

template <class F> void action_sound_scheme::fields(F& f) {
    f.prop("sound_scheme", sound_scheme, io_choice_text);
}
NPC_ACTION_FIELDS_IO(action_sound_scheme)

void action_npc_lock_vs::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    // Remembered only when the NPC grants the lock, so a character held by another script is never
    // released by this block.
    if (npc && npc->vs_lock_script(owner_container(), true)) held.remember(entity);
    finish_once();
}

void action_npc_lock_vs::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    // The unlock is sent only if the entity was on the list, that is, only for a lock this block
    // took itself.
    if (npc && held.drop(entity)) npc->vs_lock_script(owner_container(), false);
}

// Both stop() and the destructor come here, so owner_container() must still be usable while the
// block is being destroyed.
void action_npc_lock_vs::release_all() {
    held.for_each([this](vs_npc_target& npc) { npc.vs_lock_script(owner_container(), false); });
}

void action_npc_flinch_clear::activate_target(const weak_ref& entity) {
    if (vs_npc_target* c = character_of(entity)) c->vs_clear_flinch();
}

// The NPC's answer decides the output: a target that refuses the change is passed over without a
// signal, and the same holds for the deactivation.
void action_npc_gasmask_voice::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_set_gasmask_voice(true)) finish_once();
}

void action_npc_gasmask_voice::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_set_gasmask_voice(false)) finish_once();
}

void action_sound_scheme::activate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity)) npc->vs_set_sound_scheme(sound_scheme);
    finish_once();
}

template <class F> void action_fall::fields(F& f) {
    // Only the props walker is asked for an archive. With if constexpr the call is discarded for
    // the other walkers, which then need no archive() at all.
    if constexpr (std::is_same_v<F, fields_props_walker>)
        npc_action_io::io_preview(f.archive(), "dbg_model", "dbg_skel");
    f.prop("animation_l", animation_l, io_animation_text);
    f.prop("animation_r", animation_r, io_animation_text);
    f.prop("is_delta", is_delta);
}
NPC_ACTION_FIELDS_IO(action_fall)

void action_fall::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (c && c->vs_fall(animation_l, animation_r, is_delta)) finish_once();
}

template <class F> void action_npc_dispersion_props::fields(F& f) {
    f.prop("dispersion_decrease_time", dispersion_decrease_time);
    f.prop("dispersion_increase_time", dispersion_increase_time);
    f.prop("min_shoot_dispersion_coef", min_shoot_dispersion_coef);
    f.prop("max_shoot_dispersion_coef", max_shoot_dispersion_coef);
}
NPC_ACTION_FIELDS_IO(action_npc_dispersion_props)

void action_npc_dispersion_props::activate_target(const weak_ref& entity) {
    // The call takes the increase time before the decrease time, the reverse of their order in
    // fields(). Both are uint32_t, so the compiler would not notice a swap.
    if (vs_npc_target* c = character_of(entity))
        c->set_vs_dispersion(min_shoot_dispersion_coef, max_shoot_dispersion_coef, dispersion_increase_time,
                             dispersion_decrease_time);
}

void action_npc_dispersion_props::deactivate_target(const weak_ref& entity) {
    if (vs_npc_target* c = character_of(entity)) c->vs_clear_dispersion();
}

// ---- movement checks, hiding, level mental --------------------------------------------------------------

template <class F> void action_npc_check_movement::fields(F& f) {
    f.prop("dist", dist);
    f.prop("angle", angle, io_angle);
    f.prop("check_npc", check_npc);
    f.pin(failed);
}
NPC_ACTION_FIELDS_IO(action_npc_check_movement)

void action_npc_check_movement::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &failed, "failed");
}

// Turns the facing by "angle", in radians, within the ground plane, steps "dist" along it and
// keeps the character's height. A character at the origin facing +z, with dist 2 and angle pi/2,
// is tested at x = 2, z = 0, so positive angles turn from +z towards +x.
vec3f action_npc_check_movement::test_point(const matrix& pose, float dist, float angle) {
    // The facing is the pose's third row, flattened: the test looks along the ground.
    float fx = pose.m[2][0], fz = pose.m[2][2];
    const float len = std::sqrt(fx * fx + fz * fz);
    // A pose facing straight up or down leaves almost nothing on the ground plane; +z is taken
    // then, which avoids dividing by a length near zero.
    if (len > 1e-6f) {
        fx /= len;
        fz /= len;
    } else {
        fx = 0.0f;
        fz = 1.0f;
    }
    const float c = std::cos(angle), s = std::sin(angle);
    const float dx = fx * c + fz * s, dz = fz * c - fx * s;
    return {pose.m[3][0] + dx * dist, pose.m[3][1], pose.m[3][2] + dz * dist};
}

void action_npc_check_movement::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = npc && ents ? ents->script_target(entity) : nullptr;
    matrix pose;
    // Without a pose there is no point to test, so neither output is signalled.
    if (!t || !t->vs_world_pose(pose)) return;
    if (npc->can_move_to(test_point(pose, dist, angle), check_npc))
        finish_once();
    else
        failed.signal();
}

void action_update_ik::activate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (c && c->vs_set_ik_update(true)) finish_once();
}

void action_update_ik::deactivate_target(const weak_ref& entity) {
    vs_npc_target* c = character_of(entity);
    if (c && c->vs_set_ik_update(false)) finish_once();
}

void action_npc_wounded::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_set_wounded(true)) finish_once();
}

void action_npc_wounded::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_set_wounded(false)) finish_once();
}

action_npc_set_hide_cover::~action_npc_set_hide_cover() {
    // Withdrawn before the pins go: an NPC may still hold the call made from "reached" in
    // activate_target, and that call leads into this object. Address and size together describe
    // the whole block, its members included.
    served.withdraw_all(this, sizeof(*this));
    reached.reset();
    failed.reset();
    cover.reset();
}

// Lists target and finish itself rather than through action::enumerate_outputs, so that "cover"
// comes between them.
void action_npc_set_hide_cover::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &cover, "cover");
    visit(user, &finish, "finished");
    visit(user, &failed, "failed");
    visit(user, &reached, "reached");
}
void action_npc_set_hide_cover::activate_target(const weak_ref& entity) {
    using answer = vs_npc_target::hide_cover_answer;
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    const answer a = npc->vs_set_hide_cover(npc_orders::first_cover(cover), npc_orders::first_chooser(cover),
                                            npc_orders::pin_call(reached));
    // Finish says that a cover was handed out, not that the character has arrived. Only then is
    // the entity remembered, as a later "reached" call is to be expected from it. Answers other
    // than taken and failed signal nothing.
    if (a == answer::taken) {
        served.remember(entity);
        finish.signal();
    } else if (a == answer::failed) {
        failed.signal();
    }
}

void action_npc_set_hide_cover::copy_from(const action_npc_set_hide_cover& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}

void action_npc_remove_from_lvl_mental::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_count_in_level_mental(false)) finish_once();
}

// The argument tells whether the NPC counts, so true here undoes the false of the activation. The
// signal goes to a pin of its own, which lets a graph tell the return from the removal.
void action_npc_remove_from_lvl_mental::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (npc && npc->vs_count_in_level_mental(true)) finish_detach.signal();
}

void action_npc_remove_from_lvl_mental::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &finish_detach, "finish detach");
}
void action_npc_remove_from_lvl_mental::copy_from(const action_npc_remove_from_lvl_mental& o) {
    base_action::copy_from(o);
    fields_copy(*this, o);
}
