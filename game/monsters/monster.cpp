// The monster base: its class block's monster keys, the "passive" mode, the role log and the
// trigger lists.
#include <cmath>
#include <cstring>

#include "ai/brain/condition_set.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "ai/scripts/ai_script.h"
#include "animation/playback/graph_animator.h"
#include "animation/skeleton/skeleton.h"
#include "game/devices/device_classes.h"
#include "game/entity/placement/attach_point.h"
#include "game/level/igame_level.h"
#include "game/monsters/monster_classes.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/object/param_reader.h"
#include "game/session/net/net_replication.h"

namespace {

// 180 divided by pi. The monster record holds its angles in degrees, while the fields hold them in
// radians.
constexpr float degrees_per_radian = 57.29577951f;

} // namespace

// ---- the class record --------------------------------------------------------------------------

void load_monster_block(monster_class_params& m, param_reader& r) {
    // The degrees start from the present fields, so an entry the reader leaves alone converts back
    // to the same angle apart from rounding. A field of 0.5236 goes in as about 30.
    float degrees[3] = {m.approach_delta * degrees_per_radian, m.revolve_delta_min * degrees_per_radian,
                        m.revolve_delta_max * degrees_per_radian};
    // Reader and writer share this one key list; only the conversion around it differs, so a new
    // angle must be added to both functions.
    io_monster_keys(r, m, degrees);
    m.approach_delta = degrees[0] / degrees_per_radian;
    m.revolve_delta_min = degrees[1] / degrees_per_radian;
    m.revolve_delta_max = degrees[2] / degrees_per_radian;
}

void save_monster_block(const monster_class_params& m, archive_stream& w) {
    // The writer only reads the fields; the one key path takes them by reference.
    monster_class_params& fields = const_cast<monster_class_params&>(m);
    // The conversion works on a local array, so the radians in the record are not disturbed by
    // saving.
    float degrees[3] = {m.approach_delta * degrees_per_radian, m.revolve_delta_min * degrees_per_radian,
                        m.revolve_delta_max * degrees_per_radian};
    io_monster_keys(w, fields, degrees);
}

void monster_params::load_block(monster_params& b, param_reader& r, uint16_t version) {
    npc_static_params::load_block(b, r, version);
    // The base part comes first, as in save_block; the derived records below add their keys after
    // this one in the same way.
    load_monster_block(b.monster, r);
}

void monster_params::save_block(monster_params& b, archive_stream& w) {
    npc_static_params::save_block(b, w);
    save_monster_block(b.monster, w);
}

// The angle goes in as degrees times pi times 1/180 and back as radians times 180 times 1/pi.
void load_watchman_block(watchman_class_params& w, param_reader& r) {
    // 0.31830987 is 1 divided by pi: an angle of 0.7854 becomes about 45 degrees, and the line
    // after the keys turns it back.
    float degrees = w.avoid_angle * 180.0f * 0.31830987f;
    io_watchman_keys(r, w, degrees);
    w.avoid_angle = degrees * 3.1415927f * 0.0055555557f;
    // Called after the keys and the angle are in place, so it works on the values just read. The
    // writer has no such step.
    w.raise_cooldown();
}

void save_watchman_block(const watchman_class_params& w, archive_stream& o) {
    watchman_class_params& fields = const_cast<watchman_class_params&>(w);
    float degrees = w.avoid_angle * 180.0f * 0.31830987f;
    io_watchman_keys(o, fields, degrees);
}

void watchman_params::load_block(watchman_params& b, param_reader& r, uint16_t version) {
    monster_params::load_block(b, r, version);
    load_watchman_block(b.watch, r);
}

void watchman_params::save_block(watchman_params& b, archive_stream& w) {
    monster_params::save_block(b, w);
    save_watchman_block(b.watch, w);
}

void nosalis_female_params::load_block(nosalis_female_params& b, param_reader& r, uint16_t version) {
    monster_params::load_block(b, r, version);
    // No angle needs converting here, so the same key function serves loading and saving directly.
    io_nosalis_female_keys(r, b.female);
}

void nosalis_female_params::save_block(nosalis_female_params& b, archive_stream& w) {
    monster_params::save_block(b, w);
    io_nosalis_female_keys(w, b.female);
}

void aqua_male_big_params::load_block(aqua_male_big_params& b, param_reader& r, uint16_t version) {
    monster_params::load_block(b, r, version);
    io_aqua_male_big_keys(r, b.big);
    // Runs only on loading, once the keys have been read, so it sees the loaded values.
    b.big.raise_interval();
}

void aqua_male_big_params::save_block(aqua_male_big_params& b, archive_stream& w) {
    monster_params::save_block(b, w);
    io_aqua_male_big_keys(w, b.big);
}

void aqua_male_small_params::load_block(aqua_male_small_params& b, param_reader& r, uint16_t version) {
    monster_params::load_block(b, r, version);
    // The water keys come before his own, in the same order as in save_block.
    io_water_monster_keys(r, b.water);
    io_aqua_male_small_keys(r, b.male);
}

void aqua_male_small_params::save_block(aqua_male_small_params& b, archive_stream& w) {
    monster_params::save_block(b, w);
    io_water_monster_keys(w, b.water);
    io_aqua_male_small_keys(w, b.male);
}

// ---- the entity --------------------------------------------------------------------------------

void watchman::bind_class_params(watchman_params* b, uobject_params* p) {
    monster::bind_class_params(b, p);
    // Points into the class block without copying it, so the block must stay alive while the
    // watchman or his brain uses it.
    watch_block = b ? &b->watch : nullptr;
    if (watchman_brain_unit* w = watch_brain()) w->set_watch_params(watch_block);
}

void lurker::bind_class_params(lurker_params* b, uobject_params* p) {
    monster::bind_class_params(b, p);
    // The lair values are copied into the entity, and the brain is given the copy. Without a block
    // the old copy stays, but the brain gets null and so does not see it.
    if (b) {
        lair_values.lookout_timeout = b->lookout_timeout;
        lair_values.change_lair_dist = b->change_lair_dist;
        lair_values.change_lair_chance = b->change_lair_chance;
        lair_values.lookback_retreat_chance = b->lookback_retreat_chance;
        lair_values.second_attack_chance = b->second_attack_chance;
        lair_values.nolair_attack_chance = b->nolair_attack_chance;
    }
    if (lurker_brain_unit* l = lurker_brain()) l->set_lurker_values(b ? &lair_values : nullptr);
}

// A dead lurker or one without a brain changes nothing and returns false. True means only that the
// brain was told.
bool lurker::vs_set_lurkers_state(uint8_t s, bool force_nolair_attack) {
    lurker_brain_unit* l = health > 0.0f ? lurker_brain() : nullptr;
    if (l) l->set_group_lurker_state(s, force_nolair_attack);
    return l != nullptr;
}

void nosalis_female::bind_class_params(nosalis_female_params* b, uobject_params* p) {
    monster::bind_class_params(b, p);
    female_block = b ? &b->female : nullptr;
    if (nosalis_female_brain_unit* f = female_brain()) f->set_female_params(female_block);
}

bool nosalis_female::load_state(archive_stream& ar, uint16_t version) {
    if (!monster::load_state(ar, version)) return false;
    const uint32_t now = ai_clock_ms();
    // The times are collected in a local array and stored after the failure check, so a stream
    // that breaks halfway does not leave a mix of old and loaded times.
    uint32_t due[nosalis_female_class_params::action_count];
    for (uint32_t i = 0; i < nosalis_female_class_params::action_count; ++i) {
        due[i] = action_state.due[i];
        // Each action uses the same key, so only the order tells the entries apart; save_state
        // must write them in the order of action_state.due.
        io(ar, "cooldown", io_time_left(due[i], now));
    }
    uint8_t mask = 0;
    uint32_t crit = crit_cooldown;
    io(ar, "_actions", mask);
    io(ar, "crit_cooldown", io_time_left(crit, now));
    if (ar.failed()) return false;
    for (uint32_t i = 0; i < nosalis_female_class_params::action_count; ++i)
        action_state.due[i] = due[i];
    action_state.mask = mask;
    crit_cooldown = crit;
    return true;
}

void nosalis_female::save_state(archive_stream& ar) {
    monster::save_state(ar);
    const uint32_t now = ai_clock_ms();
    for (uint32_t& due : action_state.due)
        io(ar, "cooldown", io_time_left(due, now));
    io(ar, "_actions", action_state.mask);
    io(ar, "crit_cooldown", io_time_left(crit_cooldown, now));
}

bool nosalis_female::hit(hit_desc& h) {
    // Hits of the type she deals herself are refused outright, before the base sees them.
    if (female_block && h.type == female_block->attack_hit_type) return false;
    // A drop hit never does damage. It makes her fall only if her action mask allows drops and the
    // brain accepts, and only then is it counted; it returns false either way.
    if (h.type == drop_hit_type) {
        if (action_state.mask & nosalis_actions::drops_allowed)
            if (nosalis_female_brain_unit* f = female_brain(); f && f->drop()) ++drops;
        return false;
    }
    return monster::hit(h);
}

void nosalis_female::hit_reaction(float before, float after, uint16_t bone, uint32_t mask,
                                  const hit_desc& h) {
    (void)before, (void)after, (void)bone, (void)mask, (void)h;
    // The arguments play no part here: a living female answers each reaction with one random draw.
    if (is_dead()) return;
    react_to_damage(float(engine_random_step()) / 32767.0f);
}

uint8_t nosalis_female::react_to_damage(float r) {
    nosalis_female_brain_unit* f = female_brain();
    if (!female_block || !f) return damage_nothing;
    const uint32_t now = ai_clock_ms();
    const bool logs = monster_block && monster_block->dbg_show_role;
    // With a probability of 0.3, a draw of 0.2 escapes and one of exactly 0.3 does not.
    if (r < female_block->escape_probability) {
        // Added in 64 bits and capped, so a late clock cannot wrap the due time round to the past.
        // All her actions then get the same due time, even those that were due later.
        const uint64_t due = uint64_t(now) + female_block->escape_cooldown;
        for (uint32_t& d : action_state.due)
            d = due > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(due);
        // The damage conditions are cleared because the escape answers them; left set, they would
        // still be there for the brain to act on.
        condition_set::clear(f->preconds, ai_precond_ids::precond_heavy_damage);
        condition_set::clear(f->preconds, ai_precond_ids::precond_light_damage);
        if (logs)
            log_printf("* [ai] %s: escapes, her actions wait %u ms", ai_npc_name(),
                       female_block->escape_cooldown);
        return damage_escape;
    }
    // The order of the tests matters: start_crit is not called while the cooldown runs, and a crit
    // it refuses does not start a new cooldown.
    if (now < crit_cooldown || !f->start_crit()) return damage_nothing;
    // Without a class block the cooldown is zero, so the next crit may follow at once.
    const uint64_t due = uint64_t(now) + (monster_block ? monster_block->crit_cooldown : 0u);
    crit_cooldown = due > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(due);
    return damage_crit;
}

// The index is the action number that start_script_action receives, so the order must not change.
// Left actions are 1 and 3, right actions 2 and 4, as action_angle expects.
const char* const nosalis_female::action_names[6] = {"vs_action_none", "vs_attack_left", "vs_attack_right",
                                                     "vs_roar_left",   "vs_roar_right",  "vs_attack_ground"};

float nosalis_female::action_angle(uint32_t action, float angle) {
    constexpr float pi = 3.14159265f;
    // Nearly behind her, the angle may fall on the wrong side for the chosen action. A left action
    // at 3.0 becomes -pi, the mirrored case for a right action becomes pi, and a left action at
    // 1.0 stays as it is.
    if ((action == 1 || action == 3) && angle > pi * 0.5f) return -pi;
    if ((action == 2 || action == 4) && angle < -pi * 0.5f) return pi;
    return angle;
}

bool nosalis_female::start_script_action(uint32_t action, float angle, const delegate& callback) {
    nosalis_female_brain_unit* f = female_brain();
    // Action 0 has a name but cannot be started; the upper limit is the size of action_names.
    if (!f || action == 0 || action >= 6) return false;
    ai_set_anim_param(str_shared("vs_action_angle"), action_angle(action, angle));
    // The one script object is used again for each action, so starting a new action discards the
    // parts of the one before.
    action_script.reset(ai_script::own_id);
    action_script.add_part_int(ai_part_ids::part_stop_moving, 0);
    action_script.add_part_str(ai_part_ids::part_set_action, str_shared(action_names[action]));
    // The callback is added after the action, so the script reaches it later. If no part can be
    // added, the script goes on without a callback.
    if (ai_part* p = action_script.add_part(ai_part_ids::part_call_callback))
        p->data[0].assign_delegate(callback);
    // The last part waits without end, so the script does not finish by itself after the callback.
    action_script.add_part_int(ai_part_ids::part_wait_indefinite, 0);
    // The task is given the address of the entity's own script, which must therefore not be moved
    // or destroyed while the task runs it.
    f->script_task.set_script(&action_script);
    wake_brain("nosalis_female::vs_action");
    return true;
}

void nosalis_female::on_movement_event(const str_shared& event) {
    // The base sees each event first; the surface rules come on top and do not swallow it.
    monster::on_movement_event(event);
    nosalis_female_brain_unit* f = female_brain();
    if (!f || event.is_null()) return;
    static const struct {
        const char* name;
        uint8_t state;
    } surfaces[] = {{"walls_x", nosalis_female_brain_unit::wall_a},
                    {"walls_nx", nosalis_female_brain_unit::wall_b},
                    {"ceil", nosalis_female_brain_unit::on_ceiling},
                    {"ground", nosalis_female_brain_unit::on_ground}};
    for (const auto& s : surfaces)
        if (std::strcmp(event.c_str(), s.name) == 0) {
            f->set_state(s.state);
            return;
        }
    // Reached only when no surface name matched.
    if (std::strcmp(event.c_str(), "begin") == 0) f->begin_fall();
}

void watchman::on_movement_event(const str_shared& event) {
    if (!event.is_null() && std::strcmp(event.c_str(), "idle2walk") == 0) {
        const uint16_t index = anim_param_index(str_shared("mode"));
        // One of the three modes 0, 1 and 2 is drawn each time he sets off. The event goes on to
        // the base whether or not the model has the parameter.
        if (index != 0xFFFF) set_anim_param_float(index, float(engine_random_step() % 3));
    }
    monster::on_movement_event(event);
}

const char* watchman::death_state(const death_pace& p) {
    if (p.howl) return "die_howl";
    // A killer within sqrt(65) m leaves the runner to the walk's and the NPC's falls.
    if (p.speed > p.run_speed && p.has_running && (!p.has_source || p.source_distance_sq > 65.0f))
        return "die_running";
    if (p.speed > p.walk_speed && p.has_walking) return "die_walking";
    return nullptr;
}

void watchman::default_death_anim(str_shared& name, const hit_desc& h) {
    watchman_brain_unit* w = watch_brain();
    graph_animator* g = animator();
    death_pace p;
    // The call for reinforcements is made here, during the choice of the animation, and its
    // success is what selects the howl. It must therefore run once per death.
    p.howl = w && w->try_call_reinforcements(true);
    const vec3f v = ph_body ? ph_body->get_last_velocity() : vec3f{0.0f, 0.0f, 0.0f};
    p.speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Without a brain both limits are zero, so the slightest movement counts as running if the
    // animator has that state.
    p.run_speed = w ? w->speed_for(4, false) : 0.0f;
    p.walk_speed = w ? w->speed_for(2, false) : 0.0f;
    const uobject* source = h.initiator.get<uobject>();
    p.has_source = source != nullptr;
    // The distance is kept squared, as death_state compares it. Without a source it is not read.
    if (source) {
        const float dx = source->world.m[3][0] - world.m[3][0], dy = source->world.m[3][1] - world.m[3][1],
                    dz = source->world.m[3][2] - world.m[3][2];
        p.source_distance_sq = dx * dx + dy * dy + dz * dz;
    }
    // The animator is asked first, so a state it does not know is never named; null from
    // death_state leaves the choice to the base.
    p.has_running = g && g->query(str_shared("die_running"));
    p.has_walking = g && g->query(str_shared("die_walking"));
    if (const char* s = death_state(p)) {
        name = str_shared(s);
        return;
    }
    monster::default_death_anim(name, h);
}

bool watchman::load_config(archive_stream& ar, uint16_t version) {
    // The block is handed over before the base configures, so the brain has it during that work.
    if (watchman_brain_unit* w = watch_brain()) w->set_watch_params(watch_block);
    return monster::load_config(ar, version);
}

void monster::bind_class_params(monster_params* b, uobject_params* p) {
    npc_common::bind_class_params(b, p);
    monster_block = b ? &b->monster : nullptr;
    // A null block is passed on too, so the brain does not keep a pointer to the one before.
    if (monster_brain_unit* mb = monster_brain()) mb->set_monster_params(monster_block);
}

bool monster::load_config(archive_stream& ar, uint16_t version) {
    // The brain reads its ring and model from the block while it configures.
    if (monster_brain_unit* mb = monster_brain()) mb->set_monster_params(monster_block);
    return npc_common::load_config(ar, version);
}

bool monster::load_state(archive_stream& ar, uint16_t version) {
    if (!npc_common::load_state(ar, version)) return false;
    uint8_t mode = 0;
    io(ar, "_vs_mmode", mode);
    if (ar.failed()) return false;
    vs_mmode = mode;
    set_vs_mmode(mode);
    return true;
}

void monster::save_state(archive_stream& ar) {
    npc_common::save_state(ar);
    io(ar, "_vs_mmode", vs_mmode);
}

bool monster::set_vs_mmode(uint8_t mode) {
    if (mode > 2) return false;
    vs_mmode = mode;
    const monster_brain_unit* mb = monster_brain();
    // The parameter is written at once, not at the next role change: waiting gives 1 and another
    // role, or no brain, gives 0, before the mode has its say.
    apply_passive_param(anim_param_index(str_shared("passive")),
                        mb && mb->attack_role == monster_pack::role_waiting ? 1.0f : 0.0f);
    return true;
}

void monster::apply_passive_param(uint16_t index, float value) {
    // Mode 1 holds the parameter at 0 and mode 2 at 1, whatever the role asks for; mode 0 lets the
    // role's value through.
    if (vs_mmode == 1) value = 0.0f;
    if (vs_mmode == 2) value = 1.0f;
    if (index != 0xFFFF) set_anim_param_float(index, value);
}

void monster::ai_apply_passive(float value) {
    apply_passive_param(anim_param_index(str_shared("passive")), value);
}

void monster::ai_attack_role_changed(uint8_t role) {
    if (monster_block && monster_block->dbg_show_role)
        log_printf("* [ai] %s: attack role %u", ai_npc_name(), role);
    // The size is read again on each pass because a listener may change the list while it is told.
    for (uint32_t i = 0; i < listeners[role_list].size(); ++i)
        listeners[role_list][i]->on_monster_event(*this);
}

bool monster::hit(hit_desc& h) {
    // The forced hit also passes the NPC's damage thresholds: it is dealt whole.
    if (!(h.flags & hit_flag_damage_gate)) h.power *= float(h.monster_factor) / 65535.0f;
    return npc_common::hit(h);
}

float monster::bone_damage_factor(const hit_desc& h, uint16_t bone) const {
    // The base factor is the answer unless every condition below holds; the vulnerability only
    // multiplies it.
    const float factor = npc_common::bone_damage_factor(h, bone);
    if (bone == 0xFFFF || !g_level || !monster_block || monster_block->vulnerable_motions.empty())
        return factor;
    const uobject* player = g_level->player_entity();
    // Only the player's hits on a living monster can find the vulnerable spot.
    if (!player || h.initiator.get<uobject>() != player || health <= 0.0f) return factor;
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    if (!sk) return factor;
    // Only a motion of the NPC's own play-motion script counts, by the name it was asked under.
    const ai_script& playing = script_slots[motion_script_slot];
    // The slots are compared by address, because another script could carry the same name without
    // being the play-motion script.
    if (task_script != &playing) return factor;
    auto listed = [](const u_vector<str_shared>& names, const str_shared& n) {
        for (uint32_t i = 0; i < names.size(); ++i)
            if (names[i] == n) return true;
        return false;
    };
    if (!listed(monster_block->vulnerable_motions, playing.name) ||
        !listed(monster_block->vulnerable_bones, sk->id_name(bone)))
        return factor;
    // Both the motion and the bone are listed here: a base factor of 1.5 with a
    // vulnerability_factor of 2 gives 3.
    return factor * monster_block->vulnerability_factor;
}

namespace {

// Gives the log a printable text when a name is null, since a null pointer must not reach a %s.
const char* text_of(const str_shared& s) {
    return s.is_null() || !s.c_str() ? "" : s.c_str();
}

// The named bone, locator or aux bone of the entity's skeleton in the world; false without it.
bool point_world(const centity& e, const str_shared& name, matrix& out) {
    const skeleton_instance* k = e.get_kinematics();
    const uint16_t id = attach_point_id(k, name);
    matrix local;
    // The output is written only on success, so a caller must not use it after false.
    if (id == bone_none || !attach_point_xform(k, id, local)) return false;
    // The local matrix stands on the left because the translation lies in the fourth row, which
    // callers read as m[3].
    out = matrix_mul(local, e.world);
    return true;
}

} // namespace

void monster::throw_origin(vec3f& position, vec3f& direction) {
    monster_brain_unit* mb = monster_brain();
    // The aimed throw needs a living enemy and a class that asks for it; in other cases the base
    // decides both the position and the direction.
    if (!mb || !mb->enemy.is_alive() || !monster_block || !monster_block->throw_weapon_force_dir) {
        npc_common::throw_origin(position, direction);
        return;
    }
    matrix at;
    if (!point_world(*this, monster_block->throw_weapon_locator, at)) {
        log_printf("!G [%d] cannot find locator [%s] in [%s]!", int(ai_frame()),
                   text_of(monster_block->throw_weapon_locator), text_of(name));
        npc_common::throw_origin(position, direction);
        return;
    }
    position = {at.m[3][0], at.m[3][1], at.m[3][2]};
    // The aim point is raised above the enemy's position by throw_weapon_height, so the direction
    // already includes the lift.
    const vec3f aim = mb->enemy_position() + vec3f{0.0f, monster_block->throw_weapon_height, 0.0f};
    const vec3f d = aim - position;
    const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // When the aim point coincides with the hand there is no direction to normalise, and a zero
    // vector avoids dividing by zero.
    direction = l > 0.0f ? d * (1.0f / l) : vec3f{0.0f, 0.0f, 0.0f};
}

bool monster::throw_object(uint8_t mode, const str_shared& locator, uint32_t time, float speed) {
    (void)mode;
    // The last carried explosive; one hanging on a bone of a live parent is held, not carried.
    dynamite* carried = nullptr;
    // The walk does not stop at the first match, so with two carried explosives the later child is
    // thrown.
    for (uint32_t i = 0; i < children.size(); ++i) {
        uobject* c = children[i].is_alive() ? children[i].get<uobject>() : nullptr;
        dynamite* d = c ? uobject_cast<dynamite>(c) : nullptr;
        if (!d || (d->parent_bone != 0xFFFF && d->parent.is_alive())) continue;
        carried = d;
    }
    if (!carried || !get_kinematics()) return false;
    // Being among the children is not enough: the missile itself must confirm that this monster
    // holds it.
    if (!carried->missile.is_held_by(get_self_ref(), false)) {
        log_printf("!G [%d] [%s]->[%s] can not be thrown!", int(ai_frame()), text_of(name),
                   text_of(carried->name));
        return false;
    }
    matrix at;
    if (!point_world(*this, locator, at)) {
        log_printf("!G [%d] can not find locator [%s] in [%s]!", int(ai_frame()), text_of(locator),
                   text_of(name));
        return false;
    }
    // The throw record names the explosive and its thrower, so the peers learn both from it.
    const vec3f from{at.m[3][0], at.m[3][1], at.m[3][2]};
    // The time is capped to fit 16 bits: 70000 goes out as 65535 instead of wrapping to 4464.
    return net_throw(this, carried, from, vec3f{0.0f, 0.0f, 0.0f}, uint16_t(time > 0xFFFFu ? 0xFFFFu : time),
                     0x10, speed);
}

void monster::on_anim_event(const str_shared& event) {
    // Only the grenade event is taken over, and only with a class block to supply the locator,
    // time and speed.
    if (event.is_null() || !monster_block || std::strcmp(event.c_str(), "grenade") != 0) {
        npc_common::on_anim_event(event);
        return;
    }
    throw_object(1, monster_block->throw_weapon_locator, monster_block->throw_weapon_time,
                 monster_block->throw_weapon_speed);
}

bool monster::add_listener(uint32_t list, listener* l) {
    // role_list is the last valid index, so the test also guards the array access below.
    if (list > role_list || !l) return false;
    u_vector<listener*>& v = listeners[list];
    // A second entry is refused with false, so a listener is told once and a single removal takes
    // it out.
    for (uint32_t i = 0; i < v.size(); ++i)
        if (v[i] == l) return false;
    v.push_back(l);
    return true;
}

// Returns false both for an unknown list and for a listener that was not in it; the order of the
// others is kept.
bool monster::remove_listener(uint32_t list, listener* l) {
    if (list > role_list) return false;
    u_vector<listener*>& v = listeners[list];
    for (uint32_t i = 0; i < v.size(); ++i)
        if (v[i] == l) {
            v.erase(i);
            return true;
        }
    return false;
}

void monster::notify_pathfind_listeners() {
    for (uint32_t i = 0; i < listeners[pathfind_list].size(); ++i)
        listeners[pathfind_list][i]->on_monster_event(*this);
}

// ---- the dark child ----------------------------------------------------------------------------

bool darkchild::load_config(archive_stream& ar, uint16_t version) {
    if (!kid::load_config(ar, version)) return false;
    // The index must be known before the pose is drawn, because draw_idle_pose writes the
    // parameter through it.
    mode_param = anim_param_index(str_shared("mode"));
    draw_idle_pose();
    return true;
}

void darkchild::draw_idle_pose() {
    const bool b = (engine_random_step() & 1u) != 0;
    // The flag is the opposite of the parameter: idle_mode is true when the model gets 0. It is
    // set even when the model has no such parameter.
    idle_mode = !b;
    if (mode_param != 0xFFFF) set_anim_param_float(mode_param, b ? 1.0f : 0.0f);
}

bool darkchild::load_state(archive_stream& ar, uint16_t version) {
    if (!kid::load_state(ar, version)) return false;
    bool mode = false;
    // Read into a local, so a failed stream leaves the pose flag drawn by load_config.
    io(ar, "_idle_mode", mode);
    if (ar.failed()) return false;
    idle_mode = mode;
    return true;
}

void darkchild::save_state(archive_stream& ar) {
    kid::save_state(ar);
    io(ar, "_idle_mode", idle_mode);
}

void darkchild::on_movement_event(const str_shared& event) {
    // A new idle pose each time the child sets off, so it stands differently where it stops.
    if (!event.is_null() && std::strcmp(event.c_str(), "idle2walk") == 0) draw_idle_pose();
    kid::on_movement_event(event);
}

bool big_mother::ai_path_blocker(const void* object) const {
    // The base decides first, and the brain can only drop obstacles from its answer, never add
    // one. Without a brain the base's answer stands.
    if (!base_npc::ai_path_blocker(object)) return false;
    const big_mother_brain_unit* b = mother_brain();
    const uobject* o = static_cast<const uobject*>(object);
    return !b || b->obstacle_counts(o->name.c_str());
}

void big_mother::update(uint32_t time, matrix& m) {
    monster::update(time, m);
    big_mother_brain_unit* b = mother_brain();
    uobject* p = g_level ? g_level->player_entity() : nullptr;
    if (!b) return;
    // The brain's reference follows the level's player: it is emptied when there is none and set
    // again only when the player is a different object.
    if (!p) {
        b->level_player.reset();
    } else if (b->level_player.get<uobject>() != p) {
        b->level_player.set_object(p);
    }
}
