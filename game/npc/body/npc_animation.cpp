// The NPC's side of its graph animator: made at visual bind for a model whose skeleton has a graph,
// handed the NPC's parameter values and listeners, and let go of before the values go.
#include <algorithm>
#include <cmath>

#include "animation/facial/facial_controller.h"
#include "animation/playback/graph_animator.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/console/console_var.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"
#include "physics/world/physics_world.h"

void npc_anim_events::on_timed_event(const anim_timed_event& e) {
    ++heard;
    log_printf("NPC [%s] animation event [%s] at %u", npc_.name.c_str() ? npc_.name.c_str() : "",
               e.name.c_str() ? e.name.c_str() : "", unsigned(e.time));
    npc_.on_body_request_event(e.name);
    if (npc_.brain && e.name.c_str()) npc_.brain->on_anim_event(e.name.c_str());
    npc_.on_anim_event(e.name);
}

// A test aid: the named events of the motions an NPC plays, as they reach it.
CONSOLE_VAR(int32_t, g_log_npc_motion_names, 0, 0, 1, cmd_var,
            "NPC: log the named events of the motions each NPC plays (1) or not (0)");

void npc_anim_events::on_motion_name(const str_shared& name, uint32_t) {
    if (g_log_npc_motion_names.get() && name.c_str())
        log_printf("NPC [%s] motion event [%s]", npc_.name.c_str() ? npc_.name.c_str() : "", name.c_str());
    npc_.on_named_motion_event(name);
    npc_.on_anim_event(name);
}

void npc_anim_events::on_fired_name(const str_shared& name) {
    ++heard;
    log_printf("NPC [%s] animation event [%s]", npc_.name.c_str() ? npc_.name.c_str() : "",
               name.c_str() ? name.c_str() : "");
    npc_.on_body_request_event(name);
    npc_.on_movement_event(name);
    npc_.on_anim_event(name);
}

CONSOLE_VAR(int32_t, g_log_npc_pose, 0, 0, 1, cmd_var,
            "NPC: log a digest of each NPC's bone matrices and its legs' turn each frame they change (1) or "
            "not (0)");

CONSOLE_VAR(int32_t, g_log_npc_feet, 0, 0, 1, cmd_var,
            "NPC: log the floor heights and normal each NPC's feet find when they change (1) or not (0)");

CONSOLE_VAR(int32_t, g_log_npc_hands, 0, 0, 1, cmd_var,
            "NPC: log whether each NPC's hands hold the grips their motions send them to, and how far "
            "from them, when that changes (1) or not (0)");

namespace {

// The speech's end reaches the character by name, so that a saved speech still ends there.
member_callback_registration speech_over_reg("base_npc:on_speech_over",
                                             member_function<&base_npc::on_speech_over>(),
                                             callback_kind::entity);

// The rotation of a bone against its parent, both given in model space (rigid: the parent's inverse
// is its transposed rotation).
void local_rotation(const matrix& bone, const matrix& parent, float out[3][3]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] =
                bone.m[r][0] * parent.m[c][0] + bone.m[r][1] * parent.m[c][1] + bone.m[r][2] * parent.m[c][2];
}

// The angle in degrees between two local rotations: trace(a x b^T) = 1 + 2 cos(angle).
float turn_between(const float (&a)[3][3], const float (&b)[3][3]) {
    float trace = 0.0f;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            trace += a[r][k] * b[r][k];
    const float cosine = std::fmax(-1.0f, std::fmin(1.0f, (trace - 1.0f) * 0.5f));
    return std::acos(cosine) * 57.29578f;
}

// How far apart the legs swing, in degrees: the largest angle between the upper bones (the
// thighs) of two IK chains that hang from one bone at mirrored places, each against that parent.
// A walk swings them apart; standing keeps them alike, whatever bend the stand gives both knees
// and whatever the spine and arms do.
float leg_turn(const skeleton& s, const matrix* pose) {
    float most = 0.0f;
    const u_vector<skeleton::ik_chain>& chains = s.ik_chains();
    for (uint32_t i = 0; i < chains.size(); ++i) {
        const skeleton::bone* a = s.bone_at(chains[i].b0);
        if (!a || !s.bone_at(a->parent_id) || std::fabs(a->t.x) < 1e-4f) continue;
        for (uint32_t j = i + 1; j < chains.size(); ++j) {
            const skeleton::bone* b = s.bone_at(chains[j].b0);
            if (!b || b->parent_id != a->parent_id) continue;
            if (std::fabs(a->t.x + b->t.x) > 1e-4f || std::fabs(a->t.y - b->t.y) > 1e-4f ||
                std::fabs(a->t.z - b->t.z) > 1e-4f)
                continue;
            float ra[3][3], rb[3][3];
            local_rotation(pose[chains[i].b0], pose[a->parent_id], ra);
            local_rotation(pose[chains[j].b0], pose[b->parent_id], rb);
            most = std::fmax(most, turn_between(ra, rb));
        }
    }
    return most;
}

} // namespace

void base_npc::log_pose() {
    // Each frame, not by game time: a slow machine's benchmark draws few frames, each a long step.
    if (!g_log_npc_pose.get()) return;
    skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    if (!s || !k->bone_matrices()) return;
    // The matrices to 1e-4: a pose that holds still gives one digest, a moving one new ones.
    uint32_t crc = 0xFFFFFFFFu;
    const matrix* m = k->bone_matrices();
    for (uint32_t b = 0; b < s->bone_count(); ++b)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) {
                const int32_t q = int32_t(std::lround(m[b].m[r][c] * 10000.0f));
                crc = crc32_update(&q, sizeof q, crc);
            }
    const uint32_t digest = crc32_final(crc) | 1u; // never 0, the mark of none logged yet
    if (digest == pose_logged) return;
    pose_logged = digest;
    // "seen": a camera view drew the NPC a frame ago, so its feet follow the floor.
    log_printf("NPC [%s] pose %08x, legs %.1f deg, %s", name.c_str() ? name.c_str() : "", digest,
               leg_turn(*s, m), ik_visible() ? "seen" : "unseen");
}

void base_npc::log_limbs() {
    if (!g_log_npc_pose.get()) return;
    const graph_animator* g = animator();
    const skeleton_instance* k = get_kinematics();
    if (!g || !k) return;
    // A deferred pose update records on a worker under the owner's lock.
    owner_lock_scope hold(k->owner_lock_word());
    const pose_program& rec = g->recorder();
    uint32_t held = 0, split = 0;
    for (uint32_t k = 0; k < rec.size(); ++k) {
        if (rec.code(k) == pose_ik_capture) held += rec.operand(k).w[2] & 0xFFu;
        if (rec.code(k) == pose_merge) split = 1;
    }
    const uint32_t now[4] = {held, g->graph_ik_requests().size(), g->graph_constrained_bones().size(), split};
    if (std::equal(now, now + 4, limbs_logged)) return;
    std::copy(now, now + 4, limbs_logged);
    log_printf("NPC [%s] limbs: %u chains held, %u feet asked, %u bones constrained, %s",
               name.c_str() ? name.c_str() : "", now[0], now[1], now[2],
               split ? "the body split" : "one body");
}

void base_npc::log_feet() {
    // The floor its feet found and where its soles stand, when either changes by a centimetre.
    if (!g_log_npc_feet.get() || !is_active()) return;
    const graph_animator* g = animator();
    const int32_t planted = g ? int32_t(g->planted_feet()) : 0;
    float soles[2] = {0.0f, 0.0f};
    if (const skeleton_instance* k = get_kinematics()) {
        static const str_shared names[2] = {str_shared("loc_foot_l"), str_shared("loc_foot_r")};
        // A deferred pose update writes the bones on a worker under the owner's lock.
        owner_lock_scope hold(k->owner_lock_word());
        for (int i = 0; i < 2; ++i) {
            matrix at;
            if (k->static_locator_xform(k->find_locator_id(names[i]), at))
                soles[i] = matrix_mul(at, world).m[3][1];
        }
    }
    const int32_t feet[6] = {int32_t(std::lround(terrain.floor_low * 100.0f)),
                             int32_t(std::lround(terrain.floor_high * 100.0f)),
                             int32_t(std::lround(terrain.floor_normal.y * 100.0f)),
                             planted,
                             int32_t(std::lround(soles[0] * 100.0f)),
                             int32_t(std::lround(soles[1] * 100.0f))};
    if (std::equal(feet, feet + 6, feet_logged)) return;
    std::copy(feet, feet + 6, feet_logged);
    log_printf(
        "NPC [%s] feet on %.2f and %.2f, floor normal %.2f %.2f %.2f, %d planted, soles at %.2f and %.2f",
        name.c_str() ? name.c_str() : "", terrain.floor_low, terrain.floor_high, terrain.floor_normal.x,
        terrain.floor_normal.y, terrain.floor_normal.z, int(planted), soles[0], soles[1]);
}

void base_npc::log_foot_locks() {
    if (!g_log_npc_feet.get()) return;
    const graph_animator* g = animator();
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    if (!g || !s) return;
    static const str_shared names[2] = {str_shared("loc_foot_l"), str_shared("loc_foot_r")};
    owner_lock_scope hold(k->owner_lock_word());
    const u_vector<skeleton::ik_chain>& chains = s->ik_chains();
    for (uint32_t c = 0; c < chains.size() && c < 2; ++c) {
        // Planted: locked with most of the chain's weight. A lock at a fading motion's share (a
        // walk fading in or out) leaves the foot mostly to the animation.
        bool held = false;
        for (const ik_chain_state& st : g->ik_targets())
            if (st.chain == c && st.locked && st.lock_valid && st.total_weight >= 0.5f) held = true;
        foot_hold& f = foot_holds[c];
        matrix sole;
        if (!k->static_locator_xform(k->find_locator_id(names[c]), sole)) continue;
        // The pose logged is the last one, solved before this frame's move: in its own world.
        sole = matrix_mul(sole, g->ik_world());
        const vec3f at{sole.m[3][0], sole.m[3][1], sole.m[3][2]};
        if (held && !f.held) {
            f = foot_hold{};
            f.held = 1;
            f.since = g_engine.timer.game_ms;
            f.at = at;
        } else if (held) {
            f.drift = std::fmax(f.drift, std::hypot(at.x - f.at.x, at.z - f.at.z));
            f.settle = std::fmax(f.settle, std::fabs(at.y - f.at.y));
            ++f.frames;
        } else if (f.held) {
            f.held = 0;
            // A lock that began and ended between two poses says nothing of the foot.
            if (!f.frames) continue;
            log_printf(
                "NPC [%s] foot [%s] planted for %u ms over %u frames, its sole within %.3f m along the "
                "floor and %.3f m in height, let go",
                name.c_str() ? name.c_str() : "", chains[c].name.c_str() ? chains[c].name.c_str() : "",
                unsigned(g_engine.timer.game_ms - f.since), unsigned(f.frames), f.drift, f.settle);
        }
    }
}

void base_npc::log_grips() {
    // Unseen, the chains are not solved and their states are the last solve's.
    if (!g_log_npc_hands.get() || !is_active() || !ik_visible()) return;
    const graph_animator* g = animator();
    skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    if (!g || !s) return;
    struct hand {
        str_shared chain, grip;
        bool held;
        vec3f end;
    } hands[2];
    uint32_t count = 0;
    {
        // A deferred pose update writes the bones and the chain states on a worker under this lock.
        owner_lock_scope hold(k->owner_lock_word());
        const matrix* m = k->bone_matrices();
        if (!m) return;
        const u_vector<skeleton::ik_chain>& chains = s->ik_chains();
        for (const ik_chain_state& st : g->ik_targets()) {
            if (count >= 2) break;
            if (st.kind != ik_kind_attach || st.chain >= chains.size() || st.name.empty()) continue;
            const matrix end = matrix_mul(m[chains[st.chain].b2], world);
            hands[count++] = {chains[st.chain].name,
                              st.name,
                              st.total_weight > 0.001f,
                              {end.m[3][0], end.m[3][1], end.m[3][2]}};
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const hand& h = hands[i];
        quatf q{0.0f, 0.0f, 0.0f, 1.0f};
        vec3f grip{0.0f, 0.0f, 0.0f};
        const bool answered = ik_attach_target(h.grip, q, grip);
        const float off = answered ? length(grip - h.end) : 0.0f;
        const int32_t now[2] = {h.held ? 1 : 0, answered ? int32_t(std::lround(off * 100.0f)) : -1};
        if (std::equal(now, now + 2, grips_logged[i])) continue;
        std::copy(now, now + 2, grips_logged[i]);
        const char* who = name.c_str() ? name.c_str() : "";
        const char* chain = h.chain.c_str() ? h.chain.c_str() : "";
        if (h.held && answered)
            log_printf("NPC [%s] hand [%s] holds [%s], %.3f m from its grip", who, chain, h.grip.c_str(),
                       off);
        else if (answered)
            log_printf("NPC [%s] hand [%s] lets [%s] go, %.3f m from its grip", who, chain, h.grip.c_str(),
                       off);
        else
            log_printf("NPC [%s] hand [%s] finds no [%s]", who, chain, h.grip.c_str());
    }
}

void base_npc::refresh_foot_rules() {
    graph_animator* g = animator();
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    if (!g || !s) return;
    u_vector<ik_request>& rules = g->ik_requests();
    // A walking body's feet come from its steps: the ground holds only a character that stands.
    // A step walk leaves the walk's speed at rest; its first step lifts the foot a standing lock
    // would hold, which then slides until the leg can no longer reach it.
    static const str_shared speed("move_speed");
    const bool standing = !fully_dead && std::fabs(ai_anim_param(speed)) < 0.05f && !step_walk.active();
    rules.clear();
    if (!fully_dead) add_grip_rules(*s, rules);
    if (!standing) return;
    static const str_shared legs[2][2] = {{str_shared("leg_l"), str_shared("loc_foot_l")},
                                          {str_shared("leg_r"), str_shared("loc_foot_r")}};
    const u_vector<skeleton::ik_chain>& chains = s->ik_chains();
    for (const auto& leg : legs)
        for (uint32_t c = 0; c < chains.size(); ++c) {
            if (chains[c].name != leg[0]) continue;
            const skeleton::locator* foot = s->locator_at(s->find_locator(leg[1]));
            // The sole is the foot locator, which must hang on the chain's end.
            if (!foot || foot->parent_id != chains[c].b2) break;
            ik_request* r = rules.emplace_back();
            r->chain = uint16_t(c);
            r->slot = uint16_t(c); // each leg its own target
            r->kind = ik_kind_ground;
            r->weight = 1.0f;
            r->position = {foot->offset.m[3][0], foot->offset.m[3][1], foot->offset.m[3][2], 1.0f};
            r->probe_height = 1.125f;
            // A standing foot is planted: it stays where it came down while the body sways.
            r->lock = 1.0f;
            break;
        }
}

void base_npc::add_grip_rules(const skeleton& s, u_vector<ik_request>& rules) const {
    // Only a drawn item has grips to reach.
    const uobject* held = first_attached_item();
    if (!held || !held->get_kinematics()) return;
    static const str_shared grips[2][2] = {{str_shared("grip_r"), str_shared("weapon_right")},
                                           {str_shared("grip_l"), str_shared("weapon_left")}};
    const u_vector<skeleton::ik_chain>& chains = s.ik_chains();
    for (const auto& grip : grips)
        for (uint32_t c = 0; c < chains.size(); ++c) {
            if (chains[c].name != grip[0]) continue;
            ik_request* r = rules.emplace_back();
            if (!r) return;
            r->chain = uint16_t(c);
            r->slot = uint16_t(c);
            r->kind = ik_kind_attach;
            // Whole whatever the motions blend: a hand the pose leaves near its grip takes it.
            r->weight = 1.0f;
            r->name = grip[1];
            // Farther off (a wave, an aimed shot), the hand plays as animated.
            r->attach_distance = 0.35f;
            break;
        }
}

void base_npc::bind_visual() {
    centity::bind_visual();
    skeleton_instance* k = get_kinematics();
    head_locator = head_bone = eye_locator = 0xFFFF;
    for (uint16_t& l : look_me_locators)
        l = 0xFFFF;
    if (!k) return;
    // A new visual may bind other shapes: the form links again to the model's pair.
    release_bone_form();
    link_bone_form();
    head_locator = k->find_bone_id(str_shared("loc_head"));
    if (head_locator == 0xFFFF) head_locator = k->find_bone_id(str_shared("loc_eyes"));
    eye_locator = k->find_bone_id(str_shared("loc_eye_left"));
    uint32_t found = 0;
    for (const char* name : {"loc_look_at_me_0", "loc_look_at_me_1", "loc_look_at_me_2", "loc_look_at_me_3",
                             "loc_look_at_me_4"}) {
        const uint16_t id = k->find_locator_id(str_shared(name));
        if (id != 0xFFFF) look_me_locators[found++] = id;
    }
    // Feet that adapt to the floor start from where the NPC stands.
    if (npc_params && npc_params->tuning.use_iks) ik_terrain_reset();
    const skeleton* sk = k->get_skeleton();
    if (sk && npc_params && !npc_params->tuning.bone_head.is_null())
        head_bone = sk->find_bone(npc_params->tuning.bone_head);
    graph_animator* g = k->as_graph_animator();
    if (!g) {
        anim_resource_manager* manager = anim_manager();
        state_node* graph = manager ? manager->get_skeleton_graph(k, false) : nullptr;
        if (!graph) return;
        g = k->create_graph_animator(graph);
        if (!g) return;
        g->activate();
    }
    const skeleton* s = k->get_skeleton();
    vs_value zero;
    zero.set_fp32(0.0f);
    // Values a saved game brought keep theirs; the skeleton's count decides.
    anim_params.resize(s ? s->params().size() : 0u, zero);
    // The graph's motion events come to the NPC, as a simple skeleton's would.
    k->event_listener = static_cast<motion_event_receiver*>(this);
    g->set_param_values(&anim_params);
    g->set_listeners(k->event_listener, &anim_events);
    request_view = g;
}

void base_npc::release_animator_links() {
    request_view = nullptr;
    if (graph_animator* g = animator()) {
        g->set_listeners(nullptr, nullptr);
        g->set_param_values(nullptr);
    }
}

void base_npc::unbind_visual() {
    release_animator_links();
    release_bone_form();
    centity::unbind_visual();
}

bool base_npc::get_local_box(vec4f& min, vec4f& max) const {
    bool any = centity::get_local_box(min, max);
    const skeleton_instance* k = get_kinematics();
    const skeleton* sk = k ? k->get_skeleton() : nullptr;
    if (!sk) return any;
    constexpr float reach = 0.3f;
    for (uint16_t i = 0; i < sk->bone_count(); ++i) {
        const matrix& r = sk->bone_at(i)->rest;
        const vec4f lo{r[3][0] - reach, r[3][1] - reach, r[3][2] - reach, 0.0f};
        const vec4f hi{r[3][0] + reach, r[3][1] + reach, r[3][2] + reach, 0.0f};
        if (!any) {
            min = lo;
            max = hi;
            any = true;
            continue;
        }
        min = vec4f{std::fmin(min.x, lo.x), std::fmin(min.y, lo.y), std::fmin(min.z, lo.z), 0.0f};
        max = vec4f{std::fmax(max.x, hi.x), std::fmax(max.y, hi.y), std::fmax(max.z, hi.z), 0.0f};
    }
    return any;
}

void base_npc::link_bone_form() {
    if (bone_form_linked_ || !g_physics_world) return;
    const skeleton_instance* k = get_kinematics();
    if (!k || !k->get_skeleton() || k->get_skeleton()->bone_count() == 0) return;
    bone_form_linked_ = true;
    if (bone_form_) {
        bone_form_->on_model_ready();
    } else {
        bone_form_ = cform_factory::instance().create_bone_form(get_self_ref());
        if (bone_form_) set_spatial_flags(spatial_collidable, 0);
    }
}

void base_npc::release_bone_form() {
    bone_form_linked_ = false;
    if (!bone_form_) return;
    // The world's deferred releases keep the form alive for a query still testing it.
    bone_form_->release_form(true);
    bone_form_.reset();
}

graph_animator* base_npc::animator() const {
    const skeleton_instance* k = get_kinematics();
    return k ? k->as_graph_animator() : nullptr;
}

uint16_t base_npc::anim_param_index(const str_shared& name) const {
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    return s ? s->find_param(name) : uint16_t(0xFFFF);
}

bool base_npc::set_anim_param_float(uint16_t index, float value) {
    if (index >= anim_params.size()) return false;
    anim_params[index].set_fp32(value);
    return true;
}

bool base_npc::set_anim_param_motion(uint16_t index, const str_shared& motion) {
    const skeleton_instance* k = get_kinematics();
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    const uint16_t id = s && !motion.empty() ? s->find_motion(motion) : uint16_t(0xFFFF);
    if (index >= anim_params.size() || id == 0xFFFF) return false;
    anim_params[index].set_named_id(id, 0, motion);
    return true;
}

bool base_npc::say(const str_shared& sound, const str_shared& item) {
    skeleton_instance* k = get_kinematics();
    facial_controller* face = k ? k->get_facial_controller() : nullptr;
    if (!face) return false;
    facial_controller::speech s;
    static const str_shared scheme("speech_manager_scheme");
    s.sound = sound;
    s.scheme = scheme;
    s.selector = item;
    s.on_end = make_member_delegate<&base_npc::on_speech_over>(this, delegate::tag_entity);
    owner_lock_scope hold(owner_thread);
    return face->play(s) != nullptr;
}

bool base_npc::io_face_state(archive_stream& ar) {
    skeleton_instance* k = get_kinematics();
    facial_controller* face = k ? k->get_facial_controller() : nullptr;
    uint8_t has = face ? 1 : 0;
    if (!io(ar, "_face", has)) return false;
    if (!has) return !ar.failed();
    if (ar.is_writer()) {
        face->save_state(ar);
        return !ar.failed();
    }
    // A face saved by a character that has none now is read and let go.
    if (face) return face->load_state(ar);
    facial_controller none;
    return none.load_state(ar);
}

void base_npc::on_speech_over() {
    log_printf("NPC [%s] hears its speech end", name.c_str() ? name.c_str() : "");
}
