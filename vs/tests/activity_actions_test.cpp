// The actions that switch entities on and off, remove them and mark them: what each does to the
// entities its "target" pin reaches, when it does it and whether it ends.
#include "core/archive/archive_stream.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/cmd_base.h"
#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/math/color.h"
#include "core/storage/storage_data.h"
#include "testing/debug_msg_hook.h"
#include "testing/log_recorder.h"
#include "vs/blocks/block_classes.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/triggers/entity_event_triggers.h"
#include "vs/registry/block_table.h"
#include "vs/tests/compiled_script.h"
#include "vs/tests/vs_test_blocks.h"
#include "vs/u_vs_core/vs_script_target.h"
#include "vs/tests/null_engine_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// An entity as the activity actions see it: its switch, its zone type and its mark.
struct thing final : ref_object, vs_script_target {
    std::string name;
    // Starts switched on, so a test that wants to see an activation work has to clear it first.
    bool active = true;
    bool attached = false; // follows a live parent: its own switch is ignored
    bool alive = true;
    bool creature = false; // only creatures can be brought back
    int resurrections = 0;
    int zone_type = -1; // -1: no zone
    bool item = false;
    bool marked = false;
    // Holds requests, not effects: an attached thing records what it was asked although its switch
    // stays put. Values 10 and 11 come from vs_set_active_value and cannot be mistaken for the
    // modes.
    std::vector<int> switches; // the modes asked, in order

    // Mode 0 switches on, mode 2 flips, and anything else switches off. The request is recorded
    // before the attached check, so a test can tell an ignored request from one that was never
    // made.
    void vs_set_active(uint32_t mode) override {
        switches.push_back(int(mode));
        if (attached) return;
        active = mode == 0 || (mode == 2 && !active);
    }
    // The form with a plain on or off value; it obeys the same rule as the modes, a follower of a
    // live parent keeps its own switch.
    void vs_set_active_value(bool on) override {
        switches.push_back(on ? 10 : 11);
        if (!attached) active = on;
    }
    // The sounds asked for: what each play was handed, and the stops and releases by request.
    struct played {
        // The address of the caller's request, so a test can check that a block hands over its own
        // member and not a temporary. It is valid only while that block lives.
        vs_sound_request* request;
        delegate on_start, on_end;
    };
    std::vector<played> plays;
    std::vector<vs_sound_request*> stops, releases;
    std::vector<std::string> scripts; // attached names
    // Plays nothing and calls nothing back. The two delegates are kept so that the test decides
    // when a sound starts and ends, and in which order the targets report.
    void vs_play_sound(vs_sound_request& r, const delegate& on_start, const delegate& on_end) override {
        plays.push_back({&r, on_start, on_end});
    }
    void vs_stop_sound(vs_sound_request& r) override { stops.push_back(&r); }
    void vs_release_sound_request(vs_sound_request& r) override { releases.push_back(&r); }
    // The parking of its prioritised sound asked: "interrupt stop restart overwrite", "resume".
    std::vector<std::string> parks;
    void vs_interrupt_sound(bool stop, bool restart, bool overwrite) override {
        parks.push_back("interrupt " + std::to_string(stop) + " " + std::to_string(restart) + " " +
                        std::to_string(overwrite));
    }
    void vs_resume_sound() override { parks.push_back("resume"); }
    // A name already attached is refused and the list stays as it is, which is what lets a test
    // see the second of two equal attachments fail. The script's own name, the second argument, is
    // not looked at.
    bool vs_attach_script(const str_shared& n, const str_shared&) override {
        for (const std::string& s : scripts)
            if (s == n.c_str()) return false;
        scripts.emplace_back(n.c_str());
        return true;
    }
    // The enemies handed to it by a script ("enemy point threat lock"), its answer and its mark as one.
    std::vector<std::string> enemies;
    // What vs_set_enemy answers next. The answer does not depend on the enemy handed over, so each
    // test row picks its outcome here.
    enemy_answer enemy_reply = enemy_answer::taken;
    bool scripted_enemy = false;
    // Both references must reach a thing, since their names are read without a check. The request
    // is recorded even when the answer is a refusal, so a test can tell a block that asked and was
    // refused from one that did not ask.
    enemy_answer vs_set_enemy(const weak_ref& enemy, const weak_ref& point, bool threat, bool lock) override {
        enemies.push_back(enemy.get<thing>()->name + " " + point.get<thing>()->name + " " +
                          std::to_string(threat) + " " + std::to_string(lock));
        return enemy_reply;
    }
    void vs_mark_scripted_enemy(bool on) override { scripted_enemy = on; }
    // The interests asked ("mode aim object duration"); the end callback kept to call later.
    std::vector<std::string> interests;
    // The two callbacks of the latest request only; another request replaces them. Either may be
    // empty when the asking block has nothing to be told about.
    delegate interest_end, interest_reached;
    // An object that reaches nothing is recorded as "-" and the interest is still taken, so having
    // no object is a valid request here and not a failure.
    bool vs_take_interest(const interest_request& r, const delegate& on_reached,
                          const delegate& on_end) override {
        const thing* o = r.object.get<thing>();
        interests.push_back(std::to_string(r.mode) + " " + std::to_string(r.aim) + " " + (o ? o->name : "-") +
                            " " + std::to_string(r.duration));
        interest_end = on_end;
        interest_reached = on_reached;
        return true;
    }
    // The passive modes asked, in order; a monster takes 0 to 2.
    std::vector<int> passive_modes;
    // Records the mode before judging it. Mode 0, which a deactivation asks for, lies within the
    // accepted range and so counts as taken.
    bool vs_set_monster_passive(uint8_t mode) override {
        passive_modes.push_back(mode);
        return mode <= 2;
    }
    // A thing that is no creature refuses without counting, so resurrections counts granted
    // requests, not all of them.
    bool vs_resurrect() override {
        if (!creature) return false;
        ++resurrections;
        return true;
    }
    void vs_set_flag_a(bool) override {}
    void vs_set_flag_b(bool) override {}
    // Its restrictor's obstacle switch (-1: no restrictor), and the things asked, in order.
    int obstacle = -1;
    std::vector<std::string>* obstacle_asks = nullptr;
    // The name goes into the shared list before the refusal, so the list also shows the target at
    // which a walk over several targets stopped. The list is optional; without one only the switch
    // changes.
    bool vs_restrictor_obstacle(bool on) override {
        if (obstacle_asks) obstacle_asks->push_back(name);
        if (obstacle < 0) return false;
        obstacle = on ? 1 : 0;
        return true;
    }
    // Its pose, and the placements asked: the pose, the offset and the flags.
    matrix pose = matrix::identity();
    struct placed {
        matrix m;
        vec3f offset;
        uint8_t flags;
    };
    std::vector<placed> places;
    // The pose becomes exactly the matrix handed over. The offset and the flags are recorded but
    // not applied, so tests check them in places and must not look for them in pose.
    void vs_place(const matrix& m, const vec3f& offset, uint8_t flags) override {
        places.push_back({m, offset, flags});
        pose = m;
    }
    // Succeeds whatever the state of the thing, so a dead or attached one has a pose too.
    bool vs_world_pose(matrix& out) const override {
        out = pose;
        return true;
    }
    // Poses set as they are.
    int poses_set = 0;
    // Counted apart from vs_place, so a test can tell which of the two ways a block used to change
    // a pose. Both leave the new pose in the same field.
    bool vs_set_pose(const matrix& m) override {
        pose = m;
        ++poses_set;
        return true;
    }
    // Whether it has a model, and the texture presets it was asked for.
    bool has_model = false;
    std::vector<std::string> presets;
    // The preset is recorded even without a model; only the answer differs. A preset without text
    // is stored as an empty string, which is how dropping a preset shows up in the list.
    bool vs_set_texture_preset(const str_shared& preset) override {
        presets.emplace_back(preset.c_str() ? preset.c_str() : "");
        return has_model;
    }
    // The forces asked, and how often they were all withdrawn.
    std::vector<script_force_request> forces;
    int withdrawn = 0;
    void vs_add_force(const script_force_request& r) override { forces.push_back(r); }
    void vs_remove_force() override { ++withdrawn; }
    // The physics switches asked: "group g", "props kinematic breaking"; the attractions taken with
    // their satellites' names, and the sources withdrawn.
    std::vector<std::string> physics;
    void vs_set_collision_group(uint8_t g) override { physics.push_back("group " + std::to_string(g)); }
    void vs_set_physics_props(int32_t k, int32_t b) override {
        physics.push_back("props " + std::to_string(k) + " " + std::to_string(b));
    }
    std::vector<script_attraction_request> attractions;
    std::vector<std::string> satellites;
    std::vector<const void*> attractions_withdrawn;
    // The n references are read as an array and each must reach a thing. Their names are joined
    // with single spaces in array order, so two satellites give one entry such as "s1 s2" for each
    // request.
    bool vs_add_attraction(const script_attraction_request& r, const weak_ref* s, uint32_t n) override {
        attractions.push_back(r);
        std::string names;
        for (uint32_t i = 0; i < n; ++i)
            names += (i ? " " : "") + s[i].get<thing>()->name;
        satellites.push_back(names);
        return true;
    }
    void vs_remove_attraction(const void* source) override { attractions_withdrawn.push_back(source); }
    // The death protections asked ("protect low high full exclude"); only a physical thing takes one.
    bool physical = true;
    // Formats the request into one line, the borders with one decimal, then answers whether the
    // thing is physical. The line is recorded in either case, so a refusal still shows that the
    // target was asked.
    bool vs_set_death_protection(float low, float high, bool full, bool exclude) override {
        char text[64];
        std::snprintf(text, sizeof text, "protect %.1f %.1f %d %d", low, high, int(full), int(exclude));
        physics.push_back(text);
        return physical;
    }
    // The light switches asked ("light 2", "shadowed 1"); only a lamp answers the shadows.
    bool lamp = false;
    void vs_turn_light(uint8_t onoff) override { physics.push_back("light " + std::to_string(onoff)); }
    std::vector<vec4f> cracked_from;
    void vs_break_ice(const vec4f& at) override { cracked_from.push_back(at); }
    // The objects a stretchy figure was handed ("-" for none); only a stretchy one takes them.
    bool stretchy = false;
    std::vector<std::string> reaches;
    // A null pointer and a reference that reaches nothing both give "-", which is how the order
    // back to idle is recorded. The answer depends only on whether the thing is a stretchy one.
    bool vs_stretchy_object(const weak_ref* object) override {
        const thing* o = object ? object->get<thing>() : nullptr;
        reaches.push_back(o ? o->name : std::string("-"));
        return stretchy;
    }
    // The attachments asked, in order: "owner bone x" with the offset's x, "owner bone auto" for
    // none, "detach".
    std::vector<std::string> hangs;
    // A null offset means the owner's locator decides the place and gives "auto". Otherwise the x
    // of the offset is taken from m[0][3]: a matrix_43T keeps its translation in the last column,
    // while a matrix such as pose keeps it in the last row.
    void vs_attach_to(const weak_ref& owner, const str_shared& bone, const matrix_43T* offset) override {
        const thing* o = owner.get<thing>();
        hangs.push_back((o ? o->name : std::string("?")) + " " + (bone.c_str() ? bone.c_str() : "") + " " +
                        (offset ? std::to_string(int(offset->m[0][3])) : std::string("auto")));
    }
    void vs_detach_from_parent() override { hangs.push_back("detach"); }
    // Recorded whether or not the thing is a lamp; the answer alone tells the block if its request
    // had any effect.
    bool vs_set_shadowed(bool on) override {
        physics.push_back("shadowed " + std::to_string(on));
        return lamp;
    }
    // Its model ("" none) and the bones its skeleton knows; the switches asked ("root 0").
    std::string model;
    std::vector<std::string> bones, bones_shown;
    // The model's name is handed out before any refusal, so a block can name the model when it
    // reports an unknown bone. The missing model is tested before the bone, so with no model the
    // answer is no_model whatever the bone is called. Only a successful switch is recorded.
    bone_show_answer vs_show_bone(const str_shared& bone, bool show, str_shared& out) override {
        out = str_shared(model.c_str());
        if (model.empty()) return bone_show_answer::no_model;
        if (std::find(bones.begin(), bones.end(), bone.c_str()) == bones.end())
            return bone_show_answer::no_bone;
        bones_shown.push_back(std::string(bone.c_str()) + " " + std::to_string(int(show)));
        return bone_show_answer::done;
    }
    // The DAO targets asked ("dao T imm auto").
    std::vector<std::string> daos;
    // The three values are recorded as they arrive, after any scaling and clamping the block did
    // itself.
    bool vs_set_dao(uint16_t target, bool imm, bool automatic) override {
        daos.push_back("dao " + std::to_string(target) + " " + std::to_string(int(imm)) + " " +
                       std::to_string(int(automatic)));
        return true;
    }
    // A force field of this kind, or none (-1), and the descriptions it took.
    int field_kind = -1;
    std::vector<force_field_params> fields;
    // A description of another kind is refused and not recorded, so the size of fields counts
    // accepted descriptions. With field_kind at -1 the thing has no field and refuses kinds 1 and
    // 2 alike.
    bool vs_set_force_field(const force_field_params& p) override {
        if (int(p.kind()) != field_kind) return false;
        fields.push_back(p);
        return true;
    }
    void vs_remove(uint32_t) override {}
    // The property changes asked: "prop bit value comment add".
    std::vector<std::string> props;
    // One request becomes one line. An empty comment leaves two spaces next to each other, so a
    // change of property 3 by 7 without a comment reads "3 -1 7  1".
    void vs_set_net_prop(const vs_container*, uint32_t prop, int32_t bit, int32_t value,
                         const str_shared& comment, int32_t add) override {
        props.push_back(std::to_string(prop) + " " + std::to_string(bit) + " " + std::to_string(value) + " " +
                        (comment.c_str() ? comment.c_str() : "") + " " + std::to_string(add));
    }
    void vs_skeleton_flag(uint8_t) override {}
    void vs_animation_event(const anim_event_request&) override {}
    void vs_stop_motion(const str_shared&, const str_shared&) override {}
    // The other overload, with a listener, plays nothing; the play blocks use the one that takes a
    // vs_motion_block.
    playing_motion* vs_play_motion(const vs_motion_request&, motion_listener*) override { return nullptr; }
    // The play blocks' motions: "play <motion> <part> <blend field> <looped> <approach>" (the
    // approach: "-", "entity <name>" or "cover <id>"), "stop <motion>"; the ends handed over, and
    // the callbacks withdrawn. A refusing thing plays nothing.
    std::vector<std::string> motions;
    std::vector<delegate> motion_ends, callbacks_withdrawn;
    // A refusing thing still records the motion asked, but keeps no end for it.
    bool refuses_motions = false;
    // Asks the block itself for its motion and its approach target instead of receiving them. The
    // record is written before the refusal, while on_end is kept only for an accepted motion, so
    // motions counts requests and motion_ends counts the motions that were taken.
    bool vs_play_motion(vs_motion_block& b, const delegate& on_end) override {
        vs_block_motion m;
        b.block_motion(m);
        motion_target t;
        b.get_motion_target(t);
        std::string approach = "-";
        // An entity wins over a cover. A cover of 0xFFFF means there is none, so with neither of
        // them the approach stays "-" and the motion plays where the target stands.
        if (const weak_ref* e = t.object.type == vs_value::type_entity ? t.object.entity() : nullptr)
            approach = "entity " + e->get<thing>()->name;
        else if (t.cover != 0xFFFF)
            approach = "cover " + std::to_string(t.cover);
        motions.push_back("play " + std::string(m.motion.c_str()) + " " + m.bone_part.c_str() + " " +
                          std::to_string(m.blend_bits) + " " + std::to_string(m.force_looped) + " " +
                          approach);
        if (refuses_motions) return false;
        motion_ends.push_back(on_end);
        return true;
    }
    void vs_stop_motion(vs_motion_block& b) override {
        vs_block_motion m;
        b.block_motion(m);
        motions.push_back("stop " + std::string(m.motion.c_str()));
    }
    // A withdrawn end is overwritten with an empty delegate and not erased, so the positions in
    // motion_ends stay the same and a test can see which end was dropped. Delegates are matched by
    // value, so the block has to pass an equal one.
    void remove_block_callbacks(const delegate& d) override {
        callbacks_withdrawn.push_back(d);
        for (delegate& e : motion_ends)
            if (e == d) e = delegate();
    }
    // The particle calls asked: "play <name> <flags> <placed>", "stop <name> <flags>",
    // "modifier on|off <name> <at>", "colour <r> <g> <b> <a>" (hundredths).
    std::vector<std::string> effects;
    // Only the presence of a placement is recorded, not its matrix: "placed" for one given and "-"
    // for null.
    void vs_play_particles(const particles_request& r, const matrix* placement) override {
        effects.push_back(std::string("play ") + r.name.c_str() + " " + std::to_string(r.flags) + " " +
                          (placement ? "placed" : "-"));
    }
    void vs_stop_particles(const particles_request& r) override {
        effects.push_back(std::string("stop ") + r.name.c_str() + " " + std::to_string(r.flags));
    }
    // The target here is the entity that gives the modifier its place, not the thing being asked.
    // Without one the record ends in "-".
    void vs_play_particles_modifier(const particles_modifier_request& r) override {
        effects.push_back(std::string("modifier on ") + r.modifier.c_str() + " " +
                          (r.target.get<thing>() ? r.target.get<thing>()->name : "-"));
    }
    void vs_stop_particles_modifier(const particles_modifier_request& r) override {
        effects.push_back(std::string("modifier off ") + r.modifier.c_str() + " " +
                          (r.target.get<thing>() ? r.target.get<thing>()->name : "-"));
    }
    // The heights of its model's points; others stand at its own height.
    std::map<std::string, float> point_heights;
    // A null locator is looked up as the empty name, and a name that is not listed falls back to
    // the thing's own height, so a height is given in every case and the caller cannot tell a
    // fallback from a real point.
    bool vs_point_height(const str_shared& locator, float& y) const override {
        auto it = point_heights.find(locator.c_str() ? locator.c_str() : "");
        y = it != point_heights.end() ? it->second : pose.m[3][1];
        return true;
    }
    // The lift is the y of the offset's translation, m[1][3], written with two decimals: 0.25
    // gives "0.25" and 1.5 gives "1.50".
    bool vs_play_particles_at(const particles_request& r, const str_shared& locator,
                              const matrix_43T& offset) override {
        char lift[32];
        std::snprintf(lift, sizeof lift, "%.2f", double(offset.m[1][3]));
        effects.push_back(std::string("play at ") + locator.c_str() + " " + r.name.c_str() + " " +
                          std::to_string(r.flags) + " " + lift);
        return true;
    }
    bool vs_stop_particles_at(const particles_request& r, const str_shared& locator) override {
        effects.push_back(std::string("stop at ") + locator.c_str() + " " + r.name.c_str());
        return true;
    }
    // A null animation is a valid request and is recorded as "none", so a name that the library
    // lacks still shows up at the target.
    void vs_play_coloranim(const void*, const color_anim* anim) override {
        effects.push_back(std::string("coloranim ") + (anim ? anim->name.c_str() : "none"));
    }
    void vs_stop_coloranim(const void*) override { effects.push_back("coloranim stop"); }
    // The products are cut to whole hundredths, not rounded. The tests use quarters, which floats
    // hold exactly, so 0.75 gives 75 and not 74.
    void vs_particles_color(const vec4f& c) override {
        effects.push_back("colour " + std::to_string(int(c.x * 100)) + " " + std::to_string(int(c.y * 100)) +
                          " " + std::to_string(int(c.z * 100)) + " " + std::to_string(int(c.w * 100)));
    }
    std::vector<script_hit_block> hits; // the script hits taken, in order
    void vs_hit(const script_hit_block& b) override { hits.push_back(b); }
    void vs_restart_scripts() override {}
    bool vs_pass_on(action&, vs_command, vs_direct_command*) override { return false; }
    // The achievement steps asked ("name target delta", "reached name target") and what they answer.
    std::vector<std::string> counts;
    // What both achievement calls answer; a block takes true as the goal being reached.
    bool answer = false;
    // The target is the count that completes the achievement and delta is the step, so "ACH 3 -1"
    // is one step back on the way to 3. A delta of 0 is recorded as well.
    bool vs_achievement_progress(const str_shared& n, int32_t target, int32_t delta) override {
        counts.push_back(std::string(n.c_str()) + " " + std::to_string(target) + " " + std::to_string(delta));
        return answer;
    }
    bool vs_achievement_reached(const str_shared& n, int32_t target) override {
        counts.push_back("reached " + std::string(n.c_str()) + " " + std::to_string(target));
        return answer;
    }
};

// The reference does not keep its thing alive, so the test must hold the thing for as long as a
// block may follow the reference.
weak_ref ref_of(thing* t) {
    weak_ref r;
    r.set_object(t);
    return r;
}

// The entity layer over the things: destruction is queued until the test's safe point.
struct things final : vs_entities {
    // Entries stay here untouched, so a test can look at the order of the requests while the
    // things themselves are still alive.
    std::vector<thing*> destroy_queue;
    // Null stands for a level without a player. The tests set it before or between activations,
    // since it is read anew at each question.
    thing* player = nullptr;
    // Read before the constructor installs this object, so the destructor can put the earlier
    // layer back. Layers may be nested as long as the inner one dies first.
    vs_entities* previous = vs_get_entities();
    things() { vs_set_entities(this); }
    ~things() { vs_set_entities(previous); }
    vs_owner* owner(uint16_t) override { return nullptr; }
    bool refused(uint16_t) override { return false; }
    // A reference that reaches nothing gives null here, which is how a dead link appears to a
    // block.
    vs_script_target* script_target(const weak_ref& e) override { return e.get<thing>(); }
    // A thing must both be reached and have its alive flag set. Clearing the flag makes it dead
    // while the reference still finds it, which is a different case from a cleared reference.
    bool is_alive_entity(const weak_ref& e) override { return e.get<thing>() && e.get<thing>()->alive; }
    void queue_destroy(const weak_ref& e) override { destroy_queue.push_back(e.get<thing>()); }
    // A thing at -1 is no zone: it is refused and left unchanged. Zone type 0 is a valid one, so
    // the test is for a negative value and not for zero.
    bool set_zone_type(const weak_ref& e, uint8_t type) override {
        thing* t = e.get<thing>();
        if (!t || t->zone_type < 0) return false;
        t->zone_type = type;
        return true;
    }
    // The order of the checks decides the outcome. An item answers for itself before loot is
    // considered; after that a request to check loot finds none on any thing, and only a request
    // without that check sets the mark.
    useful_mark mark_useful(const weak_ref& e, bool, bool check_loot) override {
        thing* t = e.get<thing>();
        if (t->item) return useful_mark::item;
        if (check_loot) return useful_mark::no_loot;
        t->marked = true;
        return useful_mark::marked;
    }
    str_shared name_of(const weak_ref& e) override { return str_shared(e.get<thing>()->name.c_str()); }
    weak_ref level_player() override { return player ? ref_of(player) : weak_ref(); }
    // With no player the answer is false for every reference, including an empty one, so a missing
    // player cannot match a missing entity.
    bool is_player(const weak_ref& e) override { return player && e.get<thing>() == player; }
};

// Reference blocks standing for the things, linked to the action's "target" in order, and a
// counter on "finish".
struct rig {
    // Members die in reverse order: the reference blocks go before the things they point at, and
    // the entity layer and the call lists go last. Tests create their blocks after the rig, so
    // that the blocks are gone before any of this is.
    vs_test::call_lists lists;
    things ents;
    // Kept in the order of creation, which tests rely on when they pick a thing by index, such as
    // the second one added.
    std::vector<ref_ptr<thing>> owned;
    // Each block has its own allocation because pins keep the address of its "in" member; a vector
    // of the blocks themselves would move them when it grows and leave those links dangling.
    std::vector<std::unique_ptr<vs_test::entity_ref_block>> refs;
    int finishes = 0;
    // Bound to this rig's address, so a rig must stay where it was built. One delegate serves all
    // watched blocks, and finishes is therefore the sum over them.
    delegate finish_in{this, member_function<&rig::finished>()};
    void finished() { ++finishes; }

    thing* add(action& a, const char* name) { return add_to(a.target, name); }
    // Creates the thing, a reference block that resolves to it, and the link from the pin to that
    // block. Links are pushed in call order, so the order of the add calls is the order in which a
    // block visits its targets.
    thing* add_to(pin_output& pin, const char* name) {
        owned.emplace_back(new thing);
        owned.back()->name = name;
        refs.emplace_back(new vs_test::entity_ref_block);
        refs.back()->entity = ref_of(owned.back().get());
        pin.push(&refs.back()->in);
        return owned.back().get();
    }
    void watch(action& a) { a.finish.push(&finish_in); }
    // Runs the bodies that earlier signals queued for the frame. Between a signal and this call a
    // test can check that nothing has happened yet.
    void frame() { lists.run(vs_call_lists::frame_list); }
};

// Registers the table on each call, which is harmless because an id already present keeps its
// factory. The block is then found by the id computed from its name, the same way the loaders do
// it. The cast to T is not checked at run time, so T must be the registered class or a base of it;
// an unknown name gives null.
template <class T> std::unique_ptr<T> make(const char* name) {
    register_script_blocks();
    block_factory* f = block_registry::instance().find(int32_t(make_clsid(name)));
    return std::unique_ptr<T>(f ? static_cast<T*>(f->create()) : nullptr);
}

// The three targets start as on, off and attached, so one flip shows both directions and the one
// that is ignored.
TEST(activity_actions, toggleSwitchesOnAndOffAndFlipsEachTargetAtTheNextFrame) {
    rig r;
    auto toggle = make<action_toggle>("actions/toggle");
    ASSERT_TRUE(toggle);
    thing* on = r.add(*toggle, "on");
    thing* off = r.add(*toggle, "off");
    thing* held = r.add(*toggle, "held");
    off->active = false;
    held->attached = true;
    r.watch(*toggle);

    toggle->toggle_input.invoke();
    EXPECT_TRUE(on->active && !off->active) << "the flip waits for the frame";
    r.frame();
    EXPECT_FALSE(on->active);
    EXPECT_TRUE(off->active);
    EXPECT_TRUE(held->active) << "an attached target follows its parent";
    EXPECT_EQ(held->switches, (std::vector<int>{2}));
    EXPECT_EQ(r.finishes, 0) << "a flip ends nothing";

    // Two activations before a frame: each body switches the targets on and ends once.
    toggle->activate_input.invoke();
    toggle->activate_input.invoke();
    r.frame();
    EXPECT_TRUE(on->active && off->active);
    // The first entry is the earlier flip, the other two come from the two queued activations.
    // Mode 0 sets the switch and does not flip it, so the second one leaves the target on.
    EXPECT_EQ(on->switches, (std::vector<int>{2, 0, 0}));
    EXPECT_EQ(r.finishes, 2);
    toggle->deactivate_input.invoke();
    r.frame();
    EXPECT_FALSE(on->active || off->active);
    EXPECT_EQ(r.finishes, 2) << "deactivation does not end the block";

    // A flip queued, then the block destroyed in the same frame: nothing changes.
    toggle->toggle_input.invoke();
    // Destroying the block has to take its queued flip along; otherwise the next frame would call
    // into freed memory and the things would change.
    toggle.reset();
    r.frame();
    EXPECT_FALSE(on->active || off->active);
}

// The activation's direction comes from "register". The block asks whether a target is alive
// before it touches it, which is why the dead one has no recorded switch at all and not merely an
// unchanged state.
TEST(activity_actions, activateDeactivateSwitchesLiveTargetsByItsRegisterAndKeepsItInTheState) {
    rig r;
    auto act = make<action_activate_deactivate>("actions/activate-deactivate");
    ASSERT_TRUE(act);
    thing* a = r.add(*act, "a");
    thing* dead = r.add(*act, "dead");
    dead->alive = false;
    r.watch(*act);
    act->register_ = false;
    act->activate_input.invoke();
    r.frame();
    EXPECT_FALSE(a->active) << "\"register\" 0 deactivates";
    EXPECT_TRUE(dead->active) << "a dead target is left alone";
    EXPECT_TRUE(dead->switches.empty());
    EXPECT_EQ(r.finishes, 1);

    // "finish_sig" then "_do_register" come back as saved.
    act->register_ = true;
    // The state is written to memory and loaded into a second, fresh block, so both flags must
    // come out of the archive. The finish flag was set by the activation above, the register flag
    // by the value set just before the save.
    storage_ref storage{memory_writer::create()};
    ref_ptr<archive_stream> out(archive_writer_create(storage.get(), 0));
    act->save_state(*out);
    out->finish();
    auto back = make<action_activate_deactivate>("actions/activate-deactivate");
    ref_ptr<archive_stream> in = archive_reader_create({}, storage->bytes(), storage->content_length());
    back->load_state(*in);
    EXPECT_TRUE(back->finished());
    EXPECT_TRUE(back->register_flag());
}

// No frame is run here on purpose. The destruction is requested inside the signal, and the entity
// layer defers the actual removal, so the targets survive while the block is still walking over
// them.
TEST(activity_actions, destroyQueuesEachTargetWithinTheCallAndEnds) {
    rig r;
    auto destroy = make<action_destroy>("actions/destroy");
    ASSERT_TRUE(destroy);
    thing* a = r.add(*destroy, "a");
    thing* b = r.add(*destroy, "b");
    r.watch(*destroy);
    destroy->activate_input.invoke();
    EXPECT_EQ(r.ents.destroy_queue, (std::vector<thing*>{a, b})) << "queued in target order, no frame needed";
    EXPECT_EQ(r.finishes, 1) << "ends once for the activation";
}

// The revival triggers' "resurrect" asks every creature their "target" reaches to come back, once
// per ask and whatever the trigger's state (whether a living one does is the creature's); a link
// gone dead and an entity that is no creature are passed over.
TEST(activity_actions, theRevivalTriggersResurrectEveryCreatureTheirTargetReaches) {
    // Both trigger names build the same class, so the same steps must hold for each of them.
    for (const char* name : {"triggers/revive", "triggers/zombie"}) {
        SCOPED_TRACE(name);
        rig r;
        auto t = make<trigger_entity_event>(name);
        ASSERT_TRUE(t);
        thing* a = r.add_to(t->target, "a");
        // Left with creature false, so it is reached and asked but refuses.
        thing* crate = r.add_to(t->target, "crate");
        thing* b = r.add_to(t->target, "b");
        a->creature = b->creature = true;
        // The third reference added belongs to b, so from here on the pin has a link in the middle
        // of nothing: the block must pass over it and go on without a target.
        r.refs[2]->entity = weak_ref();
        delegate* resurrect = nullptr;
        // The pin is found by its name, as a script link would find it. The user pointer is the
        // address of the local delegate pointer and stays null when the class has no such input.
        t->enumerate_inputs(
            [](void* user, void* in, const char* pin) {
                if (std::string(pin) == "resurrect")
                    *static_cast<delegate**>(user) = static_cast<delegate*>(in);
            },
            &resurrect);
        ASSERT_NE(resurrect, nullptr);
        resurrect->invoke();
        EXPECT_EQ(a->resurrections, 1);
        EXPECT_EQ(b->resurrections, 0) << "a dead link reaches nobody";
        EXPECT_EQ(crate->resurrections, 0);
        // Links b again. The next signal reaches a for the second time and b for the first, which
        // gives 2 and 1 and shows that the trigger keeps no memory of whom it asked.
        r.refs[2]->entity = ref_of(b);
        resurrect->invoke();
        EXPECT_EQ(a->resurrections, 2) << "every ask reaches the targets again: a living one refuses itself";
        EXPECT_EQ(b->resurrections, 1);
    }
}

// Every value set on the block has to arrive in the hit record, and the "initiator" pin only
// supplies the name of the attacker: the thing behind it takes no hit itself.
TEST(activity_actions, hitHandsEveryTargetItsBlockInTheNameOfWhatItsInitiatorReaches) {
    rig r;
    auto hit = make<action_hit>("actions/hit");
    ASSERT_TRUE(hit);
    hit->amount = 35.0f;
    hit->hit_type = 2;
    hit->bone = str_shared("head, spine");
    // The first flag of the block arrives in the record as no_mark.
    hit->hit_flags[0] = true;
    thing* a = r.add(*hit, "a");
    thing* b = r.add(*hit, "b");
    thing* who = r.add_to(hit->initiator, "who");
    r.watch(*hit);
    hit->activate_input.invoke();
    r.frame();
    // Both targets get a record of their own, with the same initiator.
    for (thing* t : {a, b}) {
        ASSERT_EQ(t->hits.size(), 1u) << t->name;
        const script_hit_block& k = t->hits[0];
        EXPECT_EQ(k.power, 35.0f);
        EXPECT_EQ(k.type, 2);
        EXPECT_TRUE(k.no_mark);
        EXPECT_STREQ(k.bones.c_str(), "head, spine");
        EXPECT_EQ(k.initiator.get<thing>(), who) << t->name;
    }
    EXPECT_TRUE(who->hits.empty());
    // Checks for at least one end and leaves open whether the block ends once for the activation
    // or once for each target.
    EXPECT_GE(r.finishes, 1) << "it ends at once";
}

// The end depends on the entity layer's answer. A target that is no zone is refused and does not
// end the block, while one accepted target is enough to do so.
TEST(activity_actions, zoneTypeSetsZonesOnlyAndEndsForThem) {
    rig r;
    auto zt = make<action_zone_type>("actions/zone type");
    ASSERT_TRUE(zt);
    thing* plain = r.add(*zt, "plain");
    r.watch(*zt);
    zt->zone_type = 4;
    zt->activate_input.invoke();
    r.frame();
    EXPECT_EQ(plain->zone_type, -1);
    EXPECT_EQ(r.finishes, 0) << "no zone: skipped without ending";
    // The plain target stays linked in front of the zone, so the second activation also shows that
    // a refused target does not stop the walk.
    thing* zone = r.add(*zt, "zone");
    // Type 0 turns the thing into a zone, since only -1 stands for none.
    zone->zone_type = 0;
    zt->activate_input.invoke();
    r.frame();
    EXPECT_EQ(zone->zone_type, 4);
    EXPECT_EQ(r.finishes, 1);
}

// Each row is one path through mark_useful. The line is logged only when the layer answers that no
// loot was found, so the item of the last row stays silent although the loot check was asked for
// it too.
TEST(activity_actions, usefulForPlayerMarksOrNamesTheTargetThatCarriesNoLoot) {
    struct row {
        uint8_t flags0;
        bool item;
        bool marked;
        bool logged;
    };
    const row rows[] = {
        {3, false, false, true}, // loot asked, none carried: the line, nothing marked
        {1, false, true, false}, // no loot asked: marked
        {3, true, false, false}, // an item takes the flag itself
    };
    for (const row& c : rows) {
        rig r;
        test_support::log_recorder logs;
        auto useful = make<action_set_useful>("actions/entity/useful for player");
        ASSERT_TRUE(useful);
        // Bit 0 of the row's byte is the flag to set and bit 1 the request to check loot, so 3
        // asks for both and 1 for the flag alone.
        useful->flag = (c.flags0 & 1) != 0;
        useful->check_attached_loot = (c.flags0 & 2) != 0;
        thing* t = r.add(*useful, "yard_marker");
        t->item = c.item;
        r.watch(*useful);
        useful->activate_input.invoke();
        r.frame();
        EXPECT_EQ(t->marked, c.marked) << int(c.flags0) << c.item;
        EXPECT_EQ(
            logs.contains("! G action_set_useful: target(yard_marker) is not inventory-item and doesn't "
                          "have any attached loot inventory items"),
            c.logged)
            << int(c.flags0) << c.item;
        EXPECT_EQ(r.finishes, 0) << "it never ends";
    }
}

// The end must come with and without a player; only the line in the log depends on the player
// being there.
TEST(activity_actions, milestoneAsksForItsRemovalOnlyWithAPlayerAndEnds) {
    for (bool with_player : {false, true}) {
        rig r;
        test_support::log_recorder logs;
        // Held by a counted pointer for the whole pass, because the entity layer keeps no more
        // than its bare address.
        ref_ptr<thing> player(new thing);
        if (with_player) r.ents.player = player.get();
        auto m = make<action_milestone>("actions/milestone");
        ASSERT_TRUE(m);
        r.watch(*m);
        m->activate_input.invoke();
        r.frame();
        EXPECT_EQ(logs.contains("!G Deprecated action 'milestone' - remove it"), with_player);
        EXPECT_EQ(r.finishes, 1);
    }
}

} // namespace

namespace {

// Follows one block through its whole life: an activation without a sound, one with a sound, the
// callbacks, the deactivation and the stop. No frame is run, so everything here happens within the
// signals.
TEST(sound_actions, playSoundHandsEachTargetTheRequestAndEndsOnceOnTheFirstEnd) {
    rig r;
    auto play = make<action_play_sound>("actions/play sound");
    ASSERT_TRUE(play);
    EXPECT_EQ(play->request.flags0, 0xD);
    EXPECT_EQ(play->request.bus, 255);
    EXPECT_EQ(play->stop_interval, 0.5f);
    thing* a = r.add(*play, "a");
    thing* b = r.add(*play, "b");
    r.watch(*play);
    int starts = 0;
    // A small receiver for a single pin. It holds a pointer to the counter, so the delegate can be
    // bound to it while the test reads the plain integer.
    struct counter {
        int* n;
        void hit() { ++*n; }
    } count{&starts};
    delegate start_in{&count, member_function<&counter::hit>()};
    // The link has to exist before the activation: a block hands its targets callbacks only for
    // pins that lead somewhere.
    play->start.push(&start_in);

    {
        // Without a sound nothing plays, and each target says so.
        test_support::log_recorder log;
        // The missing name is reported once for each target and nothing is asked of them. The
        // activation does not end the block either, as the single finish counted further down
        // shows.
        play->activate_input.invoke();
        EXPECT_TRUE(log.has_line("!G cannot play empty sound [a]"));
        EXPECT_TRUE(log.has_line("!G cannot play empty sound [b]"));
        EXPECT_TRUE(a->plays.empty() && b->plays.empty());
    }
    play->request.sound.name = str_shared("yard\\bell");
    play->activate_input.invoke();
    ASSERT_EQ(a->plays.size(), 1u);
    ASSERT_EQ(b->plays.size(), 1u);
    // The request is the block's own member and not a copy, and it points back to its block. That
    // is why the block must tell its targets to release it before it goes.
    EXPECT_EQ(a->plays[0].request, &play->request);
    EXPECT_EQ(play->request.block, play.get());
    // The entities call back when their sounds start and end: "start" each time, "finish" once.
    a->plays[0].on_start.invoke();
    b->plays[0].on_start.invoke();
    EXPECT_EQ(starts, 2);
    // The target that was added last ends first, so the finish cannot be tied to the first target.
    // When the other one ends, the block is finished already and the count stays at 1.
    b->plays[0].on_end.invoke();
    a->plays[0].on_end.invoke();
    EXPECT_EQ(r.finishes, 1);

    // Deactivation stops the sounds and ends nothing; a block that goes lets its entities forget.
    play->deactivate_input.invoke();
    EXPECT_EQ(a->stops.size(), 1u);
    EXPECT_EQ(b->stops.size(), 1u);
    EXPECT_EQ(r.finishes, 1);
    // Stopping the block is not the same as deactivating it: each target is told to forget the
    // request, whose memory belongs to the block.
    play->stop();
    EXPECT_EQ(a->releases, (std::vector<vs_sound_request*>{&play->request}));
    EXPECT_EQ(b->releases, (std::vector<vs_sound_request*>{&play->request}));
}

// With nothing on "start" or "finish" the block passes empty delegates, so the target has nothing
// to call and the block is never told that the sound ended.
TEST(sound_actions, aBlockWithoutLinksHandsNoCallbacksSoItNeverEnds) {
    rig r;
    auto play = make<action_play_sound>("actions/play sound");
    ASSERT_TRUE(play);
    thing* a = r.add(*play, "a");
    play->request.sound.name = str_shared("bell");
    play->activate_input.invoke();
    ASSERT_EQ(a->plays.size(), 1u);
    EXPECT_TRUE(a->plays[0].on_start.empty());
    EXPECT_TRUE(a->plays[0].on_end.empty());
}

// The pin's name sets the first two numbers: "interrupt" stops the sound now and "play" lets it
// run on, "restart" or "finish" says what a resume will do. The third number is the block's own
// overwrite setting, and "resume" uses none of them.
TEST(sound_actions, theExControlParksEachTargetsSoundByItsInputAndResumesIt) {
    struct input_case {
        const char* input;
        bool overwrite;
        const char* asked;
    };
    const input_case cases[] = {
        {"interrupt -> restart", false, "interrupt 1 1 0"},
        {"play -> finish", false, "interrupt 0 0 0"},
        {"interrupt -> finish", true, "interrupt 1 0 1"},
        {"play -> restart", true, "interrupt 0 1 1"},
        {"resume", false, "resume"},
    };
    for (const input_case& c : cases) {
        rig r;
        auto control = make<action_play_sound_ex_control>("actions/play sound ex control");
        ASSERT_TRUE(control);
        control->overwrite = c.overwrite;
        thing* a = r.add_to(control->target, "a");
        thing* b = r.add_to(control->target, "b");
        delegate* input = nullptr;
        // Carries the wanted name in and the found pin out, because the callback is a plain
        // function without captures.
        struct find {
            const char* name;
            delegate** out;
        } f{c.input, &input};
        control->enumerate_inputs(
            [](void* user, void* pin, const char* name) {
                auto* q = static_cast<find*>(user);
                if (std::string(name) == q->name) *q->out = static_cast<delegate*>(pin);
            },
            &f);
        // Stops the test when the name is not an input of the class, since the pointer is used
        // right after this.
        ASSERT_TRUE(input) << c.input;
        // At once, within the signal, on every target.
        input->invoke();
        EXPECT_EQ(a->parks, (std::vector<std::string>{c.asked})) << c.input;
        EXPECT_EQ(b->parks, (std::vector<std::string>{c.asked})) << c.input;
    }
}

// The block ends whether or not the entity accepted the script: two activations give two ends and
// one attachment. An empty name or an empty script is stopped before the entity is asked, and then
// there is no end either.
TEST(attach_actions, attachVsEndsOnEveryActivationAndTheEntityRefusesANameItHolds) {
    struct attach_case {
        const char* name;
        const char* vs;
        std::vector<std::string> attached;
        int finishes;
    };
    const attach_case cases[] = {
        {"extra", "demo\\attached", {"extra"}, 2},
        {"", "demo\\attached", {}, 0},
        {"extra", "", {}, 0},
    };
    for (const attach_case& c : cases) {
        rig r;
        auto attach = make<action_attach_vs>("actions/attach vs");
        ASSERT_TRUE(attach);
        thing* t = r.add(*attach, "t");
        r.watch(*attach);
        attach->name = str_shared(c.name);
        attach->vs = str_shared(c.vs);
        attach->activate_input.invoke();
        // The second activation asks for the same name again, which the target already holds and
        // therefore refuses.
        attach->activate_input.invoke();
        EXPECT_EQ(t->scripts, c.attached) << c.name << " / " << c.vs;
        EXPECT_EQ(r.finishes, c.finishes) << c.name << " / " << c.vs;
    }
}

// The recorded line reads property, bit, value, comment, add. Here the bit is -1 because the whole
// value changes, and the closing 1 says that 150 is added and not stored.
TEST(net_prop_actions, netPropAddsItsDeltaToEveryTargetsPropertyAndEnds) {
    rig r;
    auto prop = make<action_net_prop>("actions/net/net_prop");
    ASSERT_TRUE(prop);
    // The default stands for no property at all, since 0 is a valid one and is used below.
    EXPECT_EQ(prop->prop.prop_id, 0xFFFFFFFFu);
    thing* a = r.add(*prop, "a");
    thing* b = r.add(*prop, "b");
    r.watch(*prop);
    prop->prop.prop_id = 0;
    prop->prop.delta = 150;
    prop->comments = str_shared("score");
    prop->activate_input.invoke();
    r.frame();
    EXPECT_EQ(a->props, (std::vector<std::string>{"0 -1 150 score 1"}));
    EXPECT_EQ(b->props, (std::vector<std::string>{"0 -1 150 score 1"}));
    EXPECT_EQ(r.finishes, 1);
}

// The bit is taken modulo 32: 33 gives 1 and 255 gives 31. The last number of each line is 0, so
// the value is set as it is and not added.
TEST(net_prop_actions, netPropBitSetsOrClearsItsBitModulo32OnEveryTargetAndEnds) {
    struct bit_case {
        int idx;
        bool value;
        const char* asked; // "prop bit value comment add"
    };
    const bit_case cases[] = {
        {1, true, "4 1 1 flag 0"},
        {33, true, "4 1 1 flag 0"},
        {31, false, "4 31 0 flag 0"},
        {255, true, "4 31 1 flag 0"},
    };
    for (const bit_case& c : cases) {
        rig r;
        auto bit = make<action_net_prop_bit>("actions/net/net_prop_bit");
        ASSERT_TRUE(bit);
        // The default index is 255, which the last case shows to reach bit 31.
        EXPECT_EQ(bit->prop.idx, 255);
        thing* a = r.add(*bit, "a");
        thing* b = r.add(*bit, "b");
        r.watch(*bit);
        bit->prop.prop_id = 4;
        bit->prop.idx = uint8_t(c.idx);
        bit->prop.value = c.value;
        bit->comments = str_shared("flag");
        bit->activate_input.invoke();
        r.frame();
        EXPECT_EQ(a->props, (std::vector<std::string>{c.asked})) << c.idx;
        EXPECT_EQ(b->props, (std::vector<std::string>{c.asked})) << c.idx;
        EXPECT_EQ(r.finishes, 1) << c.idx;
    }
}

// ---- the session's players and teams --------------------------------------------------------------

// Player slots over things: each with its team, its dead flag and its values; team changes are
// recorded as "team prop delta" and "team prop bit set".
struct slots final : vs_net_props {
    // One row of the player table. The player may be null while the slot keeps its team, and the
    // dead flag is independent of that: a dead player still has a thing.
    struct slot {
        thing* player = nullptr; // null: no live player
        uint8_t team = 0;
        bool dead = false;
        std::map<uint32_t, int32_t> values;
    };
    std::vector<slot> list;
    // Whether this machine may change the shared state; a test clears it to play one that may not.
    bool owner = true;
    std::vector<std::string> team_ops;
    // Taken before the constructor installs this table and put back by the destructor, so a test
    // without a table leaves none behind for the next one.
    vs_net_props* previous = vs_get_net_props();
    slots() { vs_set_net_props(this); }
    ~slots() { vs_set_net_props(previous); }
    bool owns_state() override { return owner; }
    uint32_t slot_count() override { return uint32_t(list.size()); }
    // An empty reference for a slot whose player is gone. The index is not checked here, so
    // callers must stay below slot_count.
    weak_ref slot_player(uint32_t i) override { return list[i].player ? ref_of(list[i].player) : weak_ref(); }
    uint8_t slot_team(uint32_t i) override { return list[i].team; }
    bool slot_dead(uint32_t i) override { return list[i].dead; }
    // A property that the test did not fill reads as 0, so a slot needs only the values that
    // matter to the case.
    int32_t slot_value(uint32_t i, uint32_t prop) override {
        auto v = list[i].values.find(prop);
        return v == list[i].values.end() ? 0 : v->second;
    }
    // Finds the slot by comparing the things themselves. The check for a player comes first, so an
    // empty reference does not match a slot without one; no match gives no_slot.
    uint32_t slot_of(const weak_ref& e) override {
        for (uint32_t i = 0; i < list.size(); ++i)
            if (list[i].player && list[i].player == e.get<thing>()) return i;
        return no_slot;
    }
    void team_prop_add(uint8_t team, uint32_t prop, int32_t delta) override {
        team_ops.push_back(std::to_string(team) + " " + std::to_string(prop) + " " + std::to_string(delta));
    }
    // Adds the word "bit" to the line, so that a change of one bit cannot be confused with an
    // added value in the same list.
    void team_prop_bit(uint8_t team, uint32_t prop, uint32_t idx, bool set) override {
        team_ops.push_back(std::to_string(team) + " " + std::to_string(prop) + " bit " + std::to_string(idx) +
                           " " + std::to_string(set));
    }
};

// The team matters only for a player: any other entity is changed whatever team the block names.
// Team 0 on the block stands for no restriction, and a player without a slot belongs to no team,
// so a block that asks for team 1 passes it over.
TEST(net_prop_actions, zonePropChangesAPlayerOnlyInItsTeamAndEndsOnlyForTheTargetsItChanged) {
    struct zone_case {
        const char* what;
        bool player, in_slot;
        uint8_t slot_team, block_team;
        bool changed;
    };
    const zone_case cases[] = {
        {"no team asked", true, true, 2, 0, true},
        {"the player's team", true, true, 1, 1, true},
        {"another team", true, true, 2, 1, false},
        {"a player without a slot", true, false, 0, 1, false},
        {"not the player: any team", false, false, 0, 1, true},
    };
    for (const zone_case& c : cases) {
        rig r;
        slots s;
        auto zone = make<action_zone_prop>("actions/net/zone_prop");
        ASSERT_TRUE(zone);
        thing* t = r.add(*zone, "t");
        // The same thing serves as the target and as the player, so each row differs only in what
        // the entity layer and the slot table say about it.
        if (c.player) r.ents.player = t;
        if (c.in_slot) s.list.push_back({t, c.slot_team, false, {}});
        r.watch(*zone);
        zone->prop.prop_id = 3;
        zone->prop.delta = 7;
        zone->team = c.block_team;
        zone->activate_input.invoke();
        r.frame();
        // The comment is empty, hence the two spaces in the expected line. A target that was
        // refused must show neither a change nor an end.
        EXPECT_EQ(t->props, c.changed ? std::vector<std::string>{"3 -1 7  1"} : std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(r.finishes, c.changed ? 1 : 0) << c.what;
    }
}

// The change goes to the team that owns the target's slot, so the slot is only the way from an
// entity to a team. Targets without a slot are skipped, and the walk goes on behind them.
TEST(net_prop_actions, teamPropsChangeTheTeamOfEachTargetsSlotAndSkipTargetsWithoutOne) {
    rig r;
    slots s;
    auto add = make<action_team_prop>("actions/net/team_prop");
    auto bit = make<action_team_prop_bit>("actions/net/team_prop_bit");
    ASSERT_TRUE(add && bit);
    thing* red = r.add(*add, "red");
    thing* loose = r.add(*add, "loose");
    // Red is the only one with a slot, in team 1, so every recorded change has to name team 1.
    s.list.push_back({red, 1, false, {}});
    // Placed first on the pin, so the bit block has to get past a target without a slot before it
    // reaches red.
    r.add_to(bit->target, "loose2");
    bit->target.push(&r.refs[0]->in); // red again
    r.watch(*add);
    r.watch(*bit);
    add->prop = {5, -3};
    bit->prop.prop_id = 6;
    bit->prop.idx = 33;
    bit->prop.value = true;
    add->activate_input.invoke();
    bit->activate_input.invoke();
    r.frame();
    // Bit 33 wraps to 1, as for the player properties. Each block made one change although two
    // targets hang on each of them.
    EXPECT_EQ(s.team_ops, (std::vector<std::string>{"1 5 -3", "1 6 bit 1 1"}));
    EXPECT_EQ(r.finishes, 2) << "the slotless targets end nothing";
    EXPECT_TRUE(loose->props.empty() && red->props.empty()) << "a team change is no player change";
}

// These blocks have no targets: they walk over the slot table. A slot without a player is skipped
// while a dead player is changed like a living one, and team 0 takes in all teams.
TEST(net_prop_actions, playersBlocksChangeEveryLivePlayerOfTheTeamAndTeam2BlocksTheTeamItself) {
    struct players_case {
        uint8_t team;
        std::vector<std::string> a, b; // what the two live players of teams 1 and 2 were asked
    };
    // In each list the first line comes from the value block, 9 added to property 4, and the
    // second from the bit block, where bit 34 wraps to 2.
    const players_case cases[] = {
        {0, {"4 -1 9 c 1", "4 2 1 c 0"}, {"4 -1 9 c 1", "4 2 1 c 0"}},
        {2, {}, {"4 -1 9 c 1", "4 2 1 c 0"}},
    };
    for (const players_case& c : cases) {
        rig r;
        slots s;
        thing a, b;
        s.list.push_back({&a, 1, false, {}});
        s.list.push_back({nullptr, 2, false, {}}); // a slot whose player is gone
        s.list.push_back({&b, 2, true, {}});       // a dead player is still changed
        auto add = make<action_net_prop_players>("actions/net/net_prop_players");
        auto bit = make<action_net_prop_bit_players>("actions/net/net_prop_bit_players");
        ASSERT_TRUE(add && bit);
        add->prop = {4, 9};
        add->team = c.team;
        add->comments = str_shared("c");
        bit->prop.prop_id = 4;
        bit->prop.idx = 34;
        bit->prop.value = true;
        bit->team = c.team;
        bit->comments = str_shared("c");
        // Run without a frame: these blocks act inside the signal.
        add->activate_input.invoke();
        bit->activate_input.invoke();
        EXPECT_EQ(a.props, c.a) << int(c.team);
        EXPECT_EQ(b.props, c.b) << int(c.team);
        // With the property cleared the block must stop before the walk, so both totals stay at
        // what the first activation left.
        add->prop.prop_id = 0xFFFFFFFFu;
        add->activate_input.invoke();
        EXPECT_EQ(a.props.size() + b.props.size(), c.a.size() + c.b.size()) << "no property: no change";
    }
    // The second half needs no rig, because these blocks take their team from a field and ask
    // nothing of the entity layer. Each makes a single change to the team and none to its players.
    slots s;
    auto team = make<action_team_prop2>("actions/net/team_prop2");
    auto team_bit = make<action_team_prop2_bit>("actions/net/team_prop2_bit");
    ASSERT_TRUE(team && team_bit);
    team->prop = {8, 12};
    team->team = 2;
    team_bit->prop.prop_id = 8;
    team_bit->prop.idx = 3;
    team_bit->team = 1;
    team->activate_input.invoke();
    team_bit->activate_input.invoke();
    // The bit block's value was left at its default, so its line ends in 0: the bit is cleared.
    EXPECT_EQ(s.team_ops, (std::vector<std::string>{"2 8 12", "1 8 bit 3 0"}));
}

TEST(net_prop_actions, moneyBackPaysTheTeamsPlayersTheirRespawnCostsOrOnlyResetsThem) {
    // Properties: 1 money, 2 respawn cost, 3 respawn sum. Slot 0 (team 1, alive) has cost 7 and
    // sum 11; slot 1 (team 1, dead) cost 4; slot 2 (team 2) cost 5.
    const std::string reset2 = "2 -1 0  0", reset3 = "3 -1 0  0";
    // The three lists hold what each slot's player was asked: the living player of the paid team,
    // the dead one of the same team, and one of the other team.
    struct money_case {
        const char* what;
        bool zeroize, summ, alive_only, owner;
        uint32_t money_prop;
        std::vector<std::string> first, dead, other;
    };
    // Both resets set the property to 0, with no bit and without adding. Players of the other team
    // get these and no money.
    const std::vector<std::string> only_reset{reset2, reset3};
    // The pay is cost times factor, brought to a whole number: 7 x 0.5 = 3.5 pays 4 and 11 x 0.5 =
    // 5.5 pays 6. The dead player has no sum, so that row pays 0, still as a request of its own.
    // Without a money property nothing is done, not even the resets, unless zeroize is set; then
    // the property is not needed.
    const money_case cases[] = {
        {"7 x 0.5 adds 4; dead 4 x 1.5 adds 6",
         false,
         false,
         false,
         true,
         1,
         {reset2, reset3, "1 -1 4  1"},
         {reset2, reset3, "1 -1 6  1"},
         only_reset},
        {"the sum: 11 x 0.5 adds 6",
         false,
         true,
         false,
         true,
         1,
         {reset2, reset3, "1 -1 6  1"},
         {reset2, reset3, "1 -1 0  1"},
         only_reset},
        {"alive only skips the dead",
         false,
         false,
         true,
         true,
         1,
         {reset2, reset3, "1 -1 4  1"},
         only_reset,
         only_reset},
        {"zeroize only resets", true, false, false, true, 0xFFFFFFFFu, only_reset, only_reset, only_reset},
        {"no money property", false, false, false, true, 0xFFFFFFFFu, {}, {}, {}},
        {"not the game's owner", false, false, false, false, 1, {}, {}, {}},
    };
    for (const money_case& c : cases) {
        rig r;
        slots s;
        thing first, dead, other;
        // The numbers in the inner braces are pairs of property and value, here a cost of 7 and a
        // sum of 11.
        s.list.push_back({&first, 1, false, {{2, 7}, {3, 11}}});
        s.list.push_back({&dead, 1, true, {{2, 4}}});
        s.list.push_back({&other, 2, false, {{2, 5}}});
        // On a machine that does not own the state the block must leave all three players alone,
        // resets included.
        s.owner = c.owner;
        auto back = make<action_money_back>("actions/net/money_back");
        ASSERT_TRUE(back);
        back->zeroize = c.zeroize;
        back->team = 1;
        back->player_money_prop = c.money_prop;
        back->resp_cost_prop = 2;
        back->resp_summ_prop = 3;
        back->alive_payback = 0.5f;
        back->dead_payback = 1.5f;
        back->summ = c.summ;
        back->alive_only = c.alive_only;
        back->activate_input.invoke();
        EXPECT_EQ(first.props, c.first) << c.what;
        EXPECT_EQ(dead.props, c.dead) << c.what;
        EXPECT_EQ(other.props, c.other) << c.what;
    }
}

// ---- console lines -------------------------------------------------------------------------------

// Two commands of the test's own: one flagged script-safe, one not; each counts its runs.
int g_safe_runs = 0, g_plain_runs = 0;
// The handlers are plain functions without captures, so their counts have to live outside the
// tests. The flag cmd_script_safe is the one difference between the two commands that matters
// here.
cmd_func g_safe_line(
    "vs_test_safe_line", [](const char*) { ++g_safe_runs; }, cmd_func_lower_case | cmd_script_safe);
cmd_func g_plain_line(
    "vs_test_plain_line", [](const char*) { ++g_plain_runs; }, cmd_func_lower_case);

// Compares two blocks that build the same lines: the command queues them for the console and does
// not end, the echo writes them to the log and ends.
TEST(console_actions, theCommandQueuesOneLinePerTargetOrItsLineAloneAndNeverFinishes) {
    struct line_case {
        std::vector<const char*> targets;
        std::vector<std::string> lines;
    };
    // With targets, each line is the command followed by one target's name. Without any, the
    // command stands alone, so an unlinked block still does something.
    const line_case cases[] = {
        {{}, {"^vs_test_plain_line"}},
        {{"a", "b", "c"}, {"^vs_test_plain_line a", "^vs_test_plain_line b", "^vs_test_plain_line c"}},
    };
    for (const line_case& c : cases) {
        rig r;
        auto cmd = make<action_console_command>("actions/console command");
        auto echo = make<action_console_echo>("actions/console echo");
        ASSERT_TRUE(cmd && echo);
        for (const char* t : c.targets) {
            r.add(*cmd, t);
            r.add(*echo, t);
        }
        // Only the command is watched at this point, so the count of 0 further down speaks for it
        // alone; the echo is linked later.
        r.watch(*cmd);
        cmd->cmd = echo->cmd = str_shared("vs_test_plain_line");
        test_support::log_recorder log;
        cmd->on_activate();
        EXPECT_EQ(r.finishes, 0) << "the command never ends";
        EXPECT_FALSE(log.has_line(c.lines[0])) << "queued, not run at once";
        // The console marks each line it runs with "^" in the log, which tells a line that was
        // executed from one that was only printed.
        console::instance()->run_queue();
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(log.has_line(line)) << line;
            // The echo writes the same lines without the console's mark, and ends.
            EXPECT_FALSE(log.has_line(line.substr(1))) << line;
        }
        r.watch(*echo);
        echo->on_activate();
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.has_line(line.substr(1))) << line;
        EXPECT_EQ(r.finishes, 1);
    }
}

// The same three blocks run twice, first as a script of the game and then marked as coming from
// outside data. The mark belongs to the container, so the blocks are the same in both passes.
TEST(console_actions, aScriptFromOutsideDataRunsOnlyScriptSafeLines) {
    for (const bool outside : {false, true}) {
        vs_test::loaded_script s = vs_test::load_script("console_lines", R"(
    block "actions/console command" {
        cmd : stringz = "vs_test_safe_line 1"
    }
    block "actions/console command" {
        cmd : stringz = "vs_test_plain_line 1"
    }
    block "actions/console command" {
        cmd : stringz = "  vs_test_plain_line;vs_test_safe_line"
    })");
        ASSERT_TRUE(s.container);
        if (outside) s.container->mark_outside_data();
        // The counters are shared by the whole program, so they are cleared for each pass.
        g_safe_runs = g_plain_runs = 0;
        test_support::log_recorder log;
        for (uint32_t i = 0; i < 3; ++i)
            s.block<action_console_command>(i).on_activate();
        console::instance()->run_queue();
        // The first block's line runs in both passes. The third names the same command after a
        // semicolon, yet the count stays at 1: that part is text handed to the first command and
        // not a second command.
        EXPECT_EQ(g_safe_runs, 1) << outside;
        // From inside, the second and the third block both run the plain command, giving 2;
        // leading spaces do not hide its name. From outside both are refused and logged with their
        // full text.
        EXPECT_EQ(g_plain_runs, outside ? 0 : 2) << outside;
        EXPECT_EQ(log.has_line("! script console line refused: vs_test_plain_line 1"), outside);
        EXPECT_EQ(log.has_line("! script console line refused:   vs_test_plain_line;vs_test_safe_line"),
                  outside)
            << "a line is judged by the command it runs";
    }
    // An empty line and an unknown name count as not allowed, so the answer is no wherever the
    // console cannot find a flagged command.
    EXPECT_FALSE(console::instance()->script_safe(""));
    EXPECT_FALSE(console::instance()->script_safe("no_such_command_anywhere"));
}

// ---- achievements, music, buses --------------------------------------------------------------------

TEST(platform_actions, achievementInputsStepThePlayersCountAndFireCompletedOnlyOnItsAnswer) {
    // The input is a plain function pointer, so one row can fire a single pin and another a whole
    // sequence of them.
    struct step_case {
        const char* what;
        bool enabled;
        const char* name;
        void (*input)(action_achievement&);
        bool answer;
        std::vector<std::string> counts;
        int completed;
    };
    // The recorded text is name, border and step: 1 for add, -1 for remove and 0 for reset. The
    // output fires exactly when the player answers true, even after a step back. A disabled block
    // or an empty name asks nothing, so an answer of true has no effect there.
    const step_case cases[] = {
        {"add", true, "ACH", [](action_achievement& b) { b.check_input.invoke(); }, false, {"ACH 3 1"}, 0},
        {"add completes",
         true,
         "ACH",
         [](action_achievement& b) { b.check_input.invoke(); },
         true,
         {"ACH 3 1"},
         1},
        {"remove",
         true,
         "ACH",
         [](action_achievement& b) { b.remove_input.invoke(); },
         true,
         {"ACH 3 -1"},
         1},
        {"reset", true, "ACH", [](action_achievement& b) { b.reset_input.invoke(); }, false, {"ACH 3 0"}, 0},
        {"disabled add", false, "ACH", [](action_achievement& b) { b.check_input.invoke(); }, true, {}, 0},
        {"disabled reset", false, "ACH", [](action_achievement& b) { b.reset_input.invoke(); }, true, {}, 0},
        {"no name", true, "", [](action_achievement& b) { b.check_input.invoke(); }, true, {}, 0},
        {"enable, then add",
         false,
         "ACH",
         [](action_achievement& b) {
             // Of the two checks only the one between enabling and disabling reaches the player,
             // hence a single entry.
             b.enable_input.invoke();
             b.check_input.invoke();
             b.disable_input.invoke();
             b.check_input.invoke();
         },
         true,
         {"ACH 3 1"},
         1},
    };
    for (const step_case& c : cases) {
        rig r;
        r.owned.emplace_back(new thing);
        r.ents.player = r.owned.back().get();
        // The player gives this answer to every step, so completion is decided by the row and not
        // by adding up the steps.
        r.ents.player->answer = c.answer;
        auto b = make<action_achievement>("actions/engine/achievement");
        ASSERT_TRUE(b);
        b->name = str_shared(c.name);
        b->border = 3;
        b->enabled = c.enabled;
        int fired = 0;
        struct counter {
            int* n;
            void hit() { ++*n; }
        } count{&fired};
        delegate in{&count, member_function<&counter::hit>()};
        b->completed.push(&in);
        c.input(*b);
        EXPECT_EQ(r.ents.player->counts, c.counts) << c.what;
        EXPECT_EQ(fired, c.completed) << c.what;
        // The receiver was declared after the block and dies before it, so the pin is unlinked
        // while the receiver still exists.
        b->completed.reset();
    }
    // The check asks whether the count is reached; without a player nothing is asked.
    rig r;
    // The border is left at its default, which is where the 100 in the expected text comes from.
    // The first signal is sent without a player and must leave no entry, so only the second one is
    // counted.
    auto check = make<action_check_achievement>("actions/engine/check_achievement");
    check->name = str_shared("ACH");
    check->check_input.invoke();
    r.owned.emplace_back(new thing);
    r.ents.player = r.owned.back().get();
    check->check_input.invoke();
    EXPECT_EQ(r.ents.player->counts, (std::vector<std::string>{"reached ACH 100"}));
}

struct recording_engine final : null_engine_ops {
    // Read before this object installs itself, and put back at its end. The base class answers
    // every call that is not overridden here.
    vs_engine_ops* previous = vs_get_engine_ops();
    std::vector<std::string> calls;
    recording_engine() { vs_set_engine_ops(this); }
    ~recording_engine() { vs_set_engine_ops(previous); }
    // The volume is written in hundredths and the time in milliseconds. The added half makes the
    // cut to a whole number round, so a time such as 0.01 seconds gives 10 even if the float lies
    // just below it.
    void set_bus_volume(uint8_t bus, float volume, float seconds) override {
        calls.push_back("bus " + std::to_string(bus) + " " + std::to_string(int(volume * 100)) + " " +
                        std::to_string(int(seconds * 1000 + 0.5f)));
    }
    // Both times are cut to whole seconds and the volume to hundredths, so the default request
    // reads "5 5 25".
    void set_background_music(const str_shared& name, float in, float out, float volume) override {
        calls.push_back(std::string("music ") + name.c_str() + " " + std::to_string(int(in)) + " " +
                        std::to_string(int(out)) + " " + std::to_string(int(volume * 100)));
    }
    void add_leaderboard_score(uint32_t value) override { calls.push_back("score " + std::to_string(value)); }
    void start_local_score() override { calls.push_back("local"); }
    // The measurement's answer: its rate, the quality level, whether a game runs, a first run.
    float fps = 0.0f;
    int32_t quality = 3;
    bool game = true, first = true;
    void start_fps_measure() override { calls.push_back("measure"); }
    // Fills in both values even when it answers that no game runs. That is why the rate is still
    // logged in that case, while no suggestion follows.
    bool measure_fps(float& f, int32_t& q) override {
        f = fps;
        q = quality;
        return game;
    }
    bool first_run() override { return first; }
};

// The activation starts the measurement and the deactivation reads and judges it, so the length of
// the measurement is the time the block stays active.
TEST(engine_actions, measureFpsLowersTheQualityByItsStepsOnlyOnAFirstRunWithAGame) {
    using lines = std::vector<std::string>;
    struct fps_case {
        float fps;
        int32_t quality;
        bool game, first;
        lines logged; // after the rate's line
        lines queued;
    };
    // A good rate suggests the level that is already set and changes nothing. 22 frames a second
    // lowers level 3 to 1, and 15 lowers level 1 to 0; level 0 cannot go lower, so the same number
    // is suggested and no command follows. The last two rows lack the first run or the game and
    // stop after the rate.
    const fps_case cases[] = {
        {40.0f, 3, true, true, {"* auto-quality: suggested 3 instead of 3"}, {}},
        {22.0f,
         3,
         true,
         true,
         {"* auto-quality: suggested 1 instead of 3"},
         {"^r_ssaa_auto 0.816", "^r_supersample 0.816", "^r_quality_level 1", "^r_af_level 0",
          "^r_dx11_tess 0", "^r_mega_update"}},
        {15.0f,
         1,
         true,
         true,
         {"* auto-quality: suggested 0 instead of 1"},
         {"^r_ssaa_auto 0.674", "^r_supersample 0.674", "^r_quality_level 0", "^r_af_level 0",
          "^r_dx11_tess 0", "^r_mega_update"}},
        // Already at the lowest level: suggested as it is, nothing to change.
        {12.0f, 0, true, true, {"* auto-quality: suggested 0 instead of 0"}, {}},
        {22.0f, 3, true, false, {}, {}},
        {22.0f, 3, false, true, {}, {}},
    };
    for (const fps_case& c : cases) {
        recording_engine ops;
        ops.fps = c.fps;
        ops.quality = c.quality;
        ops.game = c.game;
        ops.first = c.first;
        auto m = make<action_measure_fps>("actions/engine/measure fps");
        ASSERT_TRUE(m);
        test_support::log_recorder log;
        m->on_activate();
        // Nothing may be judged yet: the measurement has been started and no other call was made.
        EXPECT_EQ(ops.calls, lines{"measure"});
        m->on_deactivate();
        // The settings are queued as console lines and reach the log only when the queue runs,
        // which also keeps them from spilling into the next row.
        console::instance()->run_queue();
        char rate[64];
        std::snprintf(rate, sizeof rate, "* auto-quality: fps: %3.1f", double(c.fps));
        lines got;
        // Keeps the lines that begin with one of the two prefixes, so other messages in the log
        // cannot disturb the comparison of the order.
        for (const std::string& l : log.lines())
            if (l.rfind("* auto-quality: ", 0) == 0 || l.rfind("^r_", 0) == 0) got.push_back(l);
        // The rate comes first in every row, then the suggestion, then the commands in the order
        // in which they were queued.
        lines want{rate};
        want.insert(want.end(), c.logged.begin(), c.logged.end());
        want.insert(want.end(), c.queued.begin(), c.queued.end());
        EXPECT_EQ(got, want) << c.fps << " at " << c.quality;
        // It ends only when it lowered the quality.
        EXPECT_EQ(m->finished(), !c.queued.empty()) << c.fps << " at " << c.quality;
    }
}

// The block checks the bus but not the volume. Buses 0 to 11 are valid, so 11 is the last one to
// pass and 12 the first to be refused.
TEST(music_actions, theVolumeBlockFadesItsBusAndRefusesOnePastTheTwelfth) {
    recording_engine ops;
    auto v = make<action_volume>("actions/engine/volume");
    ASSERT_TRUE(v);
    v->activate_input.invoke(); // its defaults
    v->bus = 11;
    // Passed on as it is, recorded as 600 hundredths, which shows that the block itself does not
    // limit it.
    v->volume = 6.0f; // the sound manager keeps it within 0 to 4
    v->time = 2500;
    v->activate_input.invoke();
    test_support::log_recorder log;
    // The volume and the time are still the ones that worked a moment ago, so the bus alone causes
    // the refusal: one line in the log and no third call.
    v->bus = 12;
    v->activate_input.invoke();
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"bus 0 100 10", "bus 11 600 2500"}));
    EXPECT_TRUE(log.has_line("! script volume: no sound bus 12"));
}

// The music belongs to the one who listens, the level's player. An unlinked pin means that player
// as well, and a link to anybody else leaves the music alone.
TEST(music_actions, backgroundMusicIsTheLevelPlayersOrUnlinkedNeverAnotherEntitys) {
    struct music_case {
        const char* what;
        bool player_exists;
        int link; // -1 none, 0 the player, 1 another entity, 2 a reference that finds nothing
        bool set;
    };
    // A reference that finds nothing is no match while a player exists. Without a player the same
    // empty reference does set the music, so the two rows differ only in the player.
    const music_case cases[] = {
        {"unlinked", true, -1, true},
        {"unlinked without a player", false, -1, true},
        {"linked to the player", true, 0, true},
        {"linked to an NPC", true, 1, false},
        {"linked to nothing", true, 2, false},
        {"linked to nothing without a player", false, 2, true},
    };
    for (const music_case& c : cases) {
        rig r;
        recording_engine ops;
        auto m = make<action_set_background_music>("actions/engine/set background music");
        ASSERT_TRUE(m);
        m->back_music = str_shared("yard_wind");
        if (c.player_exists) {
            r.owned.emplace_back(new thing);
            r.ents.player = r.owned.back().get();
        }
        // The link has to lead to the player's own thing, so the reference block is built by hand;
        // add_to would create another entity.
        if (c.link == 0) {
            r.refs.emplace_back(new vs_test::entity_ref_block);
            r.refs.back()->entity = ref_of(r.ents.player);
            m->target.push(&r.refs.back()->in);
        } else if (c.link == 1) {
            r.add_to(m->target, "npc");
        } else if (c.link == 2) {
            // The block's entity is left empty, so the pin has a link that leads nowhere, which is
            // not the same as a pin without links.
            r.refs.emplace_back(new vs_test::entity_ref_block);
            m->target.push(&r.refs.back()->in);
        }
        m->activate_input.invoke();
        // The block's remaining settings are its defaults: 5 seconds in, 5 seconds out and a
        // volume of 0.25.
        EXPECT_EQ(ops.calls,
                  c.set ? std::vector<std::string>{"music yard_wind 5 5 25"} : std::vector<std::string>{})
            << c.what;
    }
}

TEST(activity_actions, setEnemyHandsTheEnemyAndItsPointToEachTargetOrFailsWithTheReason) {
    using answer = vs_script_target::enemy_answer;
    // Each row checks four things together: what the target was handed, the end or the failure,
    // the line in the log, and the mark on the enemy.
    struct row {
        const char* what;
        int enemy_via; // 0 none, 1 the "enemy" link, 2 the "enemy" output, 3 both (the output wins)
        bool point;    // the "point" link set
        answer reply;
        const char* handed; // what the target was handed, "" nothing
        const char* line;   // the failure's line, "" none
    } rows[] = {
        {"by link", 1, false, answer::taken, "foe foe 1 0", ""},
        {"by output", 2, false, answer::taken, "foe2 foe2 1 0", ""},
        {"output first", 3, true, answer::taken, "foe2 spot 1 0", ""},
        {"no enemy", 0, true, answer::taken, "", "!G [set enemy] failed: no enemy"},
        {"no brain", 1, false, answer::no_brain, "foe foe 1 0", "!G [set enemy] failed: no or dead npc"},
        {"friend", 1, false, answer::not_enemy, "foe foe 1 0",
         "!G [set enemy] failed: entity [foe] is not an enemy for [npc]"},
        {"melee", 1, false, answer::melee_locked, "foe foe 1 0",
         "!G [set enemy] failed: enemy is locked by melee attack VS"},
    };
    for (const row& c : rows) {
        rig r;
        test_support::log_recorder logs;
        auto b = make<action_set_enemy>("actions/set enemy");
        ASSERT_TRUE(b);
        b->threat = true;
        thing* npc = r.add(*b, "npc");
        npc->enemy_reply = c.reply;
        thing* foe = nullptr;
        // The values combine as bits, so 3 fills the link and the output together.
        if (c.enemy_via & 1) {
            r.owned.emplace_back(new thing);
            foe = r.owned.back().get();
            foe->name = "foe";
            b->enemy_link.link = ref_of(foe);
        }
        // Replaces the linked enemy in the variable when both are given, so the checks of the mark
        // below look at the one that is expected to win.
        if (c.enemy_via & 2) foe = r.add_to(b->enemy, "foe2");
        if (c.point) {
            r.owned.emplace_back(new thing);
            r.owned.back()->name = "spot";
            b->point_link.link = ref_of(r.owned.back().get());
        }
        int failures = 0;
        struct counter {
            int* n;
            void hit() { ++*n; }
        } count{&failures};
        delegate failed_in{&count, member_function<&counter::hit>()};
        b->failed.push(&failed_in);
        r.watch(*b);
        b->activate_input.invoke();
        r.frame();
        // Success needs an enemy as well as a willing target: the row without an enemy carries the
        // answer taken and must fail all the same.
        const bool taken = c.reply == answer::taken && c.enemy_via;
        EXPECT_EQ(npc->enemies, *c.handed ? std::vector<std::string>{c.handed} : std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(r.finishes, taken ? 1 : 0) << c.what;
        // Exactly one of the two outputs fires for the single target, either the end or the
        // failure.
        EXPECT_EQ(failures, taken ? 0 : 1) << c.what;
        if (*c.line) {
            EXPECT_TRUE(logs.has_line(c.line))
                << c.what << ": " << (logs.lines().empty() ? "" : logs.lines()[0]);
        }
        if (foe) {
            EXPECT_EQ(foe->scripted_enemy, taken) << c.what << ": only a taken enemy carries the mark";
        }
        // The mark lives on the enemy and not on the target, so the deactivation has to find the
        // same enemy again to clear it.
        if (taken) {
            b->deactivate_input.invoke();
            r.frame();
            EXPECT_FALSE(foe->scripted_enemy) << c.what;
            EXPECT_EQ(r.finishes, 1) << c.what << ": the deactivation ends nothing";
        }
    }
}

// Modes up to 2 are accepted by the target and end the block, 3 and 255 are refused. The block
// passes each of them on unchecked and relies on the answer.
TEST(activity_actions, thePassiveModeEndsOnlyWhenTheMonsterTookIt) {
    struct row {
        uint8_t mode;
        int finishes_after_activation;
    } rows[] = {{2, 1}, {1, 1}, {3, 0}, {255, 0}};
    for (const row& c : rows) {
        rig r;
        auto b = make<action_monster_passive>("actions/monster/monster_passive");
        ASSERT_TRUE(b);
        b->mode = c.mode;
        thing* m = r.add(*b, "dark");
        r.watch(*b);
        b->activate_input.invoke();
        r.frame();
        EXPECT_EQ(r.finishes, c.finishes_after_activation) << int(c.mode);
        // The request for 0 is one the target accepts, so it adds an end in every row, also in
        // those whose activation was refused.
        b->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(m->passive_modes, (std::vector<int>{c.mode, 0}))
            << int(c.mode) << ": deactivation asks for 0";
        EXPECT_EQ(r.finishes, c.finishes_after_activation + 1) << int(c.mode);
    }
}

// The value is read at each activation, so a change between two signals counts for the later one
// only. Calls are recorded within the signals, and starting the local score does not touch the
// value.
TEST(platform_actions, theLeaderboardAddsItsValueAndStartsTheLocalScoreAgain) {
    recording_engine ops;
    auto b = make<action_leaderboard>("actions/engine/leaderboard");
    ASSERT_TRUE(b);
    b->value = 10;
    b->activate_input.invoke();
    b->activate_input.invoke();
    b->start_local_input.invoke();
    b->value = 5;
    b->activate_input.invoke();
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"score 10", "score 10", "local", "score 5"}));
}

// The recorded text is mode, aim, object and duration, the last left at its default of 0. An
// interest without an object is still asked for, so "none" is a valid request.
TEST(npc_actions, setInterestHandsEachTargetItsObjectOutputFirstAndEndsWhenTheInterestDoes) {
    struct row {
        const char* what;
        bool link, output;
        const char* handed;
    } rows[] = {{"by link", true, false, "2 3 lamp 0"},
                {"by output", false, true, "2 3 crate 0"},
                {"output first", true, true, "2 3 crate 0"},
                {"none", false, false, "2 3 - 0"}};
    for (const row& c : rows) {
        rig r;
        auto b = make<action_set_interest>("actions/action_set_interest");
        ASSERT_TRUE(b);
        b->interest.einterest_mode = 2;
        b->interest.aim_mode = 3;
        thing* npc = r.add(*b, "npc");
        // The stored link is the fallback. When the "object" output is linked too, the crate
        // replaces the lamp.
        if (c.link) {
            r.owned.emplace_back(new thing);
            r.owned.back()->name = "lamp";
            b->interest.interest_object.link = ref_of(r.owned.back().get());
        }
        if (c.output) r.add_to(b->interest.object, "crate");
        r.watch(*b);
        b->activate_input.invoke();
        r.frame();
        EXPECT_EQ(npc->interests, std::vector<std::string>{c.handed}) << c.what;
        EXPECT_EQ(r.finishes, 0) << c.what << ": the interest still holds";
        // The callback for facing the object stays empty as long as nobody listens on "success",
        // while the one for the end is handed over in every row.
        EXPECT_TRUE(npc->interest_reached.empty()) << c.what << ": nothing listens on \"success\"";
        ASSERT_FALSE(npc->interest_end.empty()) << c.what;
        // Plays the part of the NPC losing interest. Until this call the block stays unfinished,
        // however many frames pass.
        npc->interest_end.invoke();
        r.frame();
        EXPECT_EQ(r.finishes, 1) << c.what;
    }
}

TEST(npc_actions, setInterestSignalsSuccessWhenTheNpcFacesItsObjectAndSavesThatCallByName) {
    rig r;
    auto b = make<action_set_interest>("actions/action_set_interest");
    ASSERT_TRUE(b);
    thing* npc = r.add(*b, "npc");
    int successes = 0;
    struct counter {
        int* n;
        void hit() { ++*n; }
    } c{&successes};
    delegate success_in{&c, member_function<&counter::hit>()};
    // The link makes the block hand over a callback for the moment of facing, which the test above
    // found empty without it.
    b->success.push(&success_in);
    r.watch(*b);
    b->activate_input.invoke();
    r.frame();
    ASSERT_FALSE(npc->interest_reached.empty());
    EXPECT_EQ(successes, 0) << "not before the NPC faces it";
    // Bound to the block under its saved name, so a save taken mid-turn calls it after the load.
    EXPECT_EQ(npc->interest_reached.target(), static_cast<void*>(b.get()));
    EXPECT_TRUE(npc->interest_reached.tags() & delegate::tag_block);
    const member_callback_registry::entry* e =
        member_callback_registry::instance().lookup(crc32_text("action_set_interest:on_success"));
    ASSERT_NE(e, nullptr);
    // The registered function must be the very one that was handed over; otherwise a loaded save
    // would call something else.
    EXPECT_EQ(e->function, npc->interest_reached.function);
    npc->interest_reached.invoke();
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(r.finishes, 0) << "facing it does not end the interest";
}

// A matrix keeps its position in the last row, and the rest stays the identity, so the result is a
// pure move without a turn.
matrix placed_at(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}
// Compares all sixteen numbers exactly. That is right where a pose is only stored and handed on;
// poses that went through arithmetic are compared with a tolerance instead.
bool same_pose(const matrix& a, const matrix& b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (a.m[r][c] != b.m[r][c]) return false;
    return true;
}

// "savepos" keeps the targets' poses in target order, "restore" hands them back first in first
// out with the block's offset and flags, "move" sends every target to "movepos".
TEST(move_restore, savedPosesGoBackFirstInFirstOutAndAnEmptyListRestoresNothing) {
    // The order of the steps matters throughout: each one depends on the list of poses that the
    // step before it left.
    rig r;
    auto mr = make<action_move_restore>("actions/entity/move_restore");
    ASSERT_TRUE(mr);
    thing* a = r.add(*mr, "a");
    thing* b = r.add(*mr, "b");
    // One block with several inputs and a counter for each, so both outputs can be followed
    // without two receivers.
    vs_test::fan_block sink; // 0 "saved", 1 "restored"
    mr->saved.push(&sink.in[0]);
    mr->restored.push(&sink.in[1]);
    mr->offset = {0.0f, 1.0f, 0.0f};
    mr->flags = 0x14;
    a->pose = placed_at(1, 2, 3);
    a->pose.m[0][1] = 0.5f; // a turned axis survives the 4 x 3 form
    b->pose = placed_at(-4, 0, 7);
    // Copies are taken because every placement overwrites the things' own poses.
    const matrix a_was = a->pose, b_was = b->pose;

    mr->restore_input.invoke();
    EXPECT_TRUE(a->places.empty());
    EXPECT_EQ(sink.hits[1], 0) << "restore before any savepos fires nothing";

    // Saves the original poses, then a at (9, 9, 9), then the originals again. The count of 2
    // after the second call shows that the list is replaced, not extended, and the third call puts
    // the wanted poses back in.
    mr->savepos_input.invoke(); // dropped by the next one
    a->pose = placed_at(9, 9, 9);
    mr->savepos_input.invoke();
    EXPECT_EQ(sink.hits[0], 2);
    ASSERT_EQ(mr->saved_poses.size(), 2u) << "the second savepos drops the first poses";
    a->pose = a_was;
    mr->savepos_input.invoke();
    mr->movepos = placed_at(5, 5, 5);
    // The move sends both targets to the same pose and does not use up the saved list, since the
    // restore below still finds it.
    mr->move_input.invoke();
    ASSERT_EQ(a->places.size(), 1u);
    EXPECT_TRUE(same_pose(a->places[0].m, mr->movepos));
    EXPECT_EQ(a->places[0].flags, 0x14);

    mr->restore_input.invoke();
    ASSERT_EQ(a->places.size(), 2u);
    ASSERT_EQ(b->places.size(), 2u);
    // The first pose saved goes to the first target. Reading the list from its end would swap a
    // and b here.
    EXPECT_TRUE(same_pose(a->places[1].m, a_was));
    EXPECT_TRUE(same_pose(b->places[1].m, b_was));
    EXPECT_EQ(a->places[1].offset.y, 1.0f);
    EXPECT_EQ(b->places[1].flags, 0x14);
    EXPECT_EQ(sink.hits[1], 1);
    mr->restore_input.invoke();
    EXPECT_EQ(a->places.size(), 2u) << "the list is spent";
    EXPECT_EQ(sink.hits[1], 1) << "a second restore fires nothing";

    // Fewer poses than targets: the first targets only.
    auto one = make<action_move_restore>("actions/entity/move_restore");
    thing* c = r.add(*one, "c");
    // Saves a single pose, and the second target is linked only afterwards. The restore has
    // nothing for d and must leave it alone, not give it the pose of c.
    one->savepos_input.invoke();
    thing* d = r.add(*one, "d");
    one->restore_input.invoke();
    EXPECT_EQ(c->places.size(), 1u);
    EXPECT_TRUE(d->places.empty());
}

// "actions/move" hands each target the first destination's pose with its offset and flags
// and ends; with no destination "failed" fires for each target and the block does not end.
TEST(move, teleportsToTheFirstLiveDestinationOrFails) {
    // The same block is activated twice, first without and then with destinations, so a failed
    // attempt must not keep the next one from working.
    rig r;
    auto mv = make<action_move>("actions/move");
    ASSERT_TRUE(mv);
    thing* a = r.add(*mv, "a");
    vs_test::fan_block sink; // 0 "failed"
    mv->failed.push(&sink.in[0]);
    r.watch(*mv);
    mv->flags = 0x14;
    mv->offset = {0.0f, 1.0f, 0.0f};
    mv->activate_input.invoke();
    r.frame();
    EXPECT_TRUE(a->places.empty());
    EXPECT_EQ(sink.hits[0], 1);
    EXPECT_EQ(r.finishes, 0) << "no destination, no end";

    thing* to = r.add_to(mv->dest, "to");
    to->pose = placed_at(3, 4, 5);
    // A second destination that must be ignored; its pose differs in every coordinate, so a mix of
    // the two would show.
    thing* later = r.add_to(mv->dest, "later");
    later->pose = placed_at(-1, -1, -1);
    mv->activate_input.invoke();
    r.frame();
    ASSERT_EQ(a->places.size(), 1u);
    EXPECT_TRUE(same_pose(a->places[0].m, to->pose)) << "the first destination";
    EXPECT_EQ(a->places[0].flags, 0x14);
    EXPECT_EQ(a->places[0].offset.y, 1.0f);
    EXPECT_EQ(r.finishes, 1);
    // Still the one failure from the first activation, so the second went the other way entirely.
    EXPECT_EQ(sink.hits[0], 1);
}

// The camera and eyes the view blocks ask for, and the entities the view was put on.
struct camera_engine final : null_engine_ops {
    // The earlier engine is read before this one is installed, so the destructor can return it.
    vs_engine_ops* previous = vs_get_engine_ops();
    camera_engine() { vs_set_engine_ops(this); }
    ~camera_engine() { vs_set_engine_ops(previous); }
    // Cleared by a test to play a state in which there is no camera to ask, or no level to put a
    // view in.
    bool has_camera = true, has_level = true;
    matrix camera = matrix::identity();
    // An entry makes its thing a creature for the blocks: they ask for an eye, and anything
    // without one is treated as a plain object.
    std::map<void*, vec3f> eyes;
    std::vector<std::string> viewed;
    // The pose is written even when the answer is false, so a block that skipped the answer would
    // be caught placing its target there.
    bool camera_pose(matrix& out) override {
        out = camera;
        return has_camera;
    }
    bool creature_eye(const weak_ref& e, vec3f& out) override {
        auto it = eyes.find(e.get());
        if (it == eyes.end()) return false;
        out = it->second;
        return true;
    }
    // Nothing is recorded without a level, so an empty list means that the view did not change and
    // not that nobody asked.
    bool set_view_entity(const weak_ref& e) override {
        if (!has_level) return false;
        viewed.push_back(e.get<thing>()->name);
        return true;
    }
};

// A creature goes with its eye onto the camera, upright and turned to the camera's heading (the
// forward row's, or the right row's when the camera looks straight up or down), its eye turned
// with the body from its old heading; anything else
// takes the camera's pose; a dead target or a missing camera moves nothing and does not end.
TEST(move_to_camera, aCreaturesEyeLandsOnTheCameraUprightAtTheCamerasHeading) {
    // Looking straight up leaves the forward row without a horizontal part, which is why that case
    // has to take its heading from the right row.
    const float half_pi = 1.5707964f;
    struct camera_case {
        const char* what;
        float pitch, heading;
        bool creature, alive, camera;
        float expect_heading; // NaN: the camera's own pose
        float old_heading = 0.0f;
    };
    // NaN marks the rows that expect no turned pose. It does not equal anything, itself included,
    // so it cannot collide with a real heading, and it has to be tested with isnan.
    const float own = std::numeric_limits<float>::quiet_NaN();
    const camera_case cases[] = {
        {"a creature under a camera looking down and aside", -0.5f, 0.7f, true, true, true, 0.7f},
        {"a creature under a camera looking straight up", -half_pi, 0.4f, true, true, true, 0.4f},
        {"a creature behind the camera's heading", 0.3f, -2.5f, true, true, true, -2.5f},
        {"a creature turned away from the camera's heading", -0.2f, 1.1f, true, true, true, 1.1f, -0.9f},
        {"a creature at the camera's heading already", 0.0f, 0.6f, true, true, true, 0.6f, 0.6f},
        {"an object", -0.5f, 0.7f, false, true, true, own},
        {"a dead creature", -0.5f, 0.7f, true, false, true, own},
        {"no camera", -0.5f, 0.7f, true, true, false, own},
    };
    for (const camera_case& c : cases) {
        rig r;
        camera_engine cams;
        // The angles are pitch, heading and roll. The position is written afterwards into the last
        // row.
        matrix::set_euler(cams.camera, c.pitch, c.heading, 0.0f);
        cams.camera.m[3][0] = 10, cams.camera.m[3][1] = 2, cams.camera.m[3][2] = -4;
        cams.has_camera = c.camera;
        auto mv = make<action_move_to_camera>("actions/action_move2camera");
        ASSERT_TRUE(mv);
        thing* t = r.add(*mv, "t");
        matrix::set_euler(t->pose, 0.0f, c.old_heading, 0.0f);
        // The feet stand at (1, 0, 1) and the eye set below at (1.2, 1.6, 1.0), so the eye is
        // (0.2, 1.6, 0) away from the feet. Its sideways part makes a wrong turn visible.
        t->pose.m[3][0] = 1, t->pose.m[3][1] = 0, t->pose.m[3][2] = 1;
        const matrix old_pose = t->pose;
        t->alive = c.alive;
        if (c.creature) cams.eyes[t] = vec3f{1.2f, 1.6f, 1.0f};
        r.watch(*mv);
        mv->activate_input.invoke();
        r.frame();
        // No placement and no end. The pose that the engine left in its output must not be used.
        if (!c.alive || !c.camera) {
            EXPECT_TRUE(t->places.empty()) << c.what;
            EXPECT_EQ(r.finishes, 0) << c.what;
            continue;
        }
        ASSERT_EQ(t->places.size(), 1u) << c.what;
        EXPECT_EQ(r.finishes, 1) << c.what;
        const matrix& m = t->places[0].m;
        EXPECT_EQ(t->places[0].flags, 0) << c.what << ": nothing of the old pose kept";
        if (std::isnan(c.expect_heading)) {
            EXPECT_TRUE(same_pose(m, cams.camera)) << c.what;
            continue;
        }
        // A creature keeps only the camera's heading: the expected axes are built with pitch and
        // roll at 0, so it does not lean with the camera.
        matrix want;
        matrix::set_euler(want, 0.0f, c.expect_heading, 0.0f);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(m.m[i][j], want.m[i][j], 1e-5f) << c.what << " row " << i << " column " << j;
        EXPECT_NEAR(m.m[1][1], 1.0f, 1e-6f) << c.what << ": upright";
        // The eye, (0.2, 1.6, 0) from the feet in the world, keeps its place on the body: in the new
        // pose it lands on the camera.
        const float eye[3] = {0.2f, 1.6f, 0.0f};
        // Projecting the eye's offset on the three old axes gives its place on the body; the new
        // axes carry it back into the world, and adding the new position must give the camera.
        // With old and new heading both 0.6 the offset does not change, so the feet go to (10 -
        // 0.2, 2 - 1.6, -4) = (9.8, 0.4, -4).
        for (int j = 0; j < 3; ++j) {
            float at = m.m[3][j];
            for (int i = 0; i < 3; ++i) {
                const float on_row =
                    eye[0] * old_pose.m[i][0] + eye[1] * old_pose.m[i][1] + eye[2] * old_pose.m[i][2];
                at += on_row * m.m[i][j];
            }
            EXPECT_NEAR(at, cams.camera.m[3][j], 1e-5f) << c.what << " axis " << j;
        }
    }
}

// The view follows each live target while a level answers, and ends; without a level nothing ends.
TEST(view_entity, theViewFollowsLiveTargetsOnlyWhileALevelAnswers) {
    // The dead target is linked in both passes, so the list must hold one name with a level and
    // none without, and the end follows the change and not the activation.
    for (const bool level : {true, false}) {
        rig r;
        camera_engine cams;
        cams.has_level = level;
        auto v = make<action_view_entity>("actions/level/viewentity");
        ASSERT_TRUE(v);
        r.add(*v, "watcher");
        r.add(*v, "gone")->alive = false;
        r.watch(*v);
        v->activate_input.invoke();
        r.frame();
        EXPECT_EQ(cams.viewed, level ? std::vector<std::string>{"watcher"} : std::vector<std::string>{})
            << level;
        EXPECT_EQ(r.finishes, level ? 1 : 0) << level;
    }
}

// "actions/attach" hangs each target on the owner its pin reaches, else on its stored one, at its
// offset unless "auto_offset"; without any owner nothing hangs, yet the block ends.
TEST(attach, hangsEachTargetOnThePinsOwnerElseTheStoredOne) {
    struct attach_case {
        const char* what;
        bool pin_owner, stored_owner, auto_offset;
        std::vector<std::string> hangs;
    };
    // The pin has priority over the stored link. In the last row the offset is set as well but is
    // not handed over, because the owner's locator is to give the place.
    const attach_case cases[] = {
        {"no owner", false, false, false, {}},
        {"the stored owner", false, true, false, {"stored seat 2"}},
        {"the pin's owner wins", true, true, false, {"pinned seat 2"}},
        {"the locator's own place", true, false, true, {"pinned seat auto"}},
    };
    for (const attach_case& c : cases) {
        rig r;
        auto a = make<action_attach>("actions/attach");
        ASSERT_TRUE(a);
        thing* rider = r.add(*a, "rider");
        thing* other = r.add(*a, "other");
        ref_ptr<thing> stored(new thing);
        stored->name = "stored";
        // A stored link consists of the reference, an id and a valid mark, and all three are
        // filled here as a loaded script would have them.
        if (c.stored_owner) {
            a->owner_link.link = ref_of(stored.get());
            a->owner_link.id = 7;
            a->owner_link.valid = 1;
        }
        if (c.pin_owner) r.add_to(a->owner, "pinned");
        a->bone = str_shared("seat");
        // The x of the translation, in the last column of this matrix form; it comes back as the 2
        // at the end of the expected lines.
        a->offset.m[0][3] = 2.0f;
        a->auto_offset = c.auto_offset;
        r.watch(*a);
        a->activate_input.invoke();
        r.frame();
        EXPECT_EQ(rider->hangs, c.hangs) << c.what;
        EXPECT_EQ(other->hangs, c.hangs) << c.what << ": every target";
        // Also holds in the row without an owner, where no target was asked for anything: the end
        // tells that the block ran, not that something was attached.
        EXPECT_EQ(r.finishes, 1) << c.what << ": the activation ends once";
    }
}

// "actions/detach" takes each target off whatever parent it has once any owner exists; with none
// it takes nothing off and still ends.
TEST(detach, takesTheTargetOffOnlyWithAnOwner) {
    for (const bool with_owner : {false, true}) {
        rig r;
        auto d = make<action_detach>("actions/detach");
        ASSERT_TRUE(d);
        thing* rider = r.add(*d, "rider");
        // The seat is not the rider's parent here and is not named in the request. The pin only
        // has to reach somebody for the detachment to be asked.
        if (with_owner) r.add_to(d->owner, "seat");
        r.watch(*d);
        d->activate_input.invoke();
        r.frame();
        EXPECT_EQ(rider->hangs, with_owner ? std::vector<std::string>{"detach"} : std::vector<std::string>{})
            << with_owner;
        EXPECT_EQ(r.finishes, 1) << with_owner;
    }
}

// Each target takes the block's force with the flag bits it stands for; deactivation withdraws
// the targets' forces and ends nothing.
TEST(p_force, handsEachTargetItsForceAndWithdrawsOnDeactivation) {
    struct flag_case {
        uint8_t flags0;
        bool continuous, local, mode;
    };
    // Each bit is tried alone, then none and all, so two flags that were swapped on the way to the
    // request could not cancel each other out.
    const flag_case cases[] = {{0, false, false, false},
                               {1, true, false, false},
                               {2, false, true, false},
                               {4, false, false, true},
                               {7, true, true, true}};
    for (const flag_case& c : cases) {
        rig r;
        auto f = make<action_p_force>("actions/p-force");
        ASSERT_TRUE(f);
        // The stored byte read as the game reads it.
        f->flags[0] = (c.flags0 >> 1) & 1;
        // The array is not in bit order. Its first element comes from bit 1 and arrives as local,
        // its second from bit 0 and arrives as continuous, while the third matches bit 2, the
        // mode.
        f->flags[1] = c.flags0 & 1;
        f->flags[2] = (c.flags0 >> 2) & 1;
        f->min_amount = 10.0f;
        f->max_amount = 12.0f;
        f->max_influence_dst = 30.0f;
        f->dir = {0.0f, 600.0f, 0.0f};
        f->bone = str_shared("lid");
        thing* a = r.add(*f, "a");
        thing* b = r.add(*f, "b");
        r.watch(*f);
        f->activate_input.invoke();
        r.frame();
        // Both targets have to receive the same complete request, so one target must not use up or
        // change the values for the next.
        for (thing* t : {a, b}) {
            ASSERT_EQ(t->forces.size(), 1u) << int(c.flags0);
            const script_force_request& q = t->forces[0];
            EXPECT_EQ(q.continuous, c.continuous) << int(c.flags0);
            EXPECT_EQ(q.local, c.local) << int(c.flags0);
            EXPECT_EQ(q.mode, c.mode) << int(c.flags0);
            EXPECT_EQ(q.dir.y, 600.0f);
            EXPECT_EQ(q.min_amount, 10.0f);
            EXPECT_EQ(q.max_amount, 12.0f);
            EXPECT_EQ(q.max_influence_dst, 30.0f);
            EXPECT_STREQ(q.bone.c_str(), "lid");
        }
        EXPECT_EQ(r.finishes, 1);
        // One withdrawal for each target gives the sum of 2, and the count of ends does not move.
        f->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(a->withdrawn + b->withdrawn, 2);
        EXPECT_EQ(r.finishes, 1);
    }
}

// The switches each physics block hands its targets: 255 leaves a property alone, so both at 255
// asks nothing; "breakable" 0 blocks the breaking. Every one ends once, whatever it asked.
TEST(physics_switches, eachBlockHandsItsTargetsItsSwitchesAndEnds) {
    // The asked text holds the kinematic switch and then the breaking block, with -1 for a
    // property to leave alone.
    struct props_case {
        uint8_t kinematic, breakable;
        const char* asked; // "" for nothing
    };
    // The second number is the opposite of "breakable": 0 blocks the breaking and gives 1, while 1
    // allows it and gives 0. With 255 it stays -1, and with both at 255 the target is not asked at
    // all.
    const props_case cases[] = {{255, 255, ""},         {1, 255, "props 1 -1"}, {0, 255, "props 0 -1"},
                                {255, 0, "props -1 1"}, {255, 1, "props -1 0"}, {1, 0, "props 1 1"}};
    for (const props_case& c : cases) {
        rig r;
        auto p = make<action_set_physics_props>("actions/set physics props");
        ASSERT_TRUE(p);
        p->kinematic = c.kinematic;
        p->breakable = c.breakable;
        thing* a = r.add(*p, "a");
        r.watch(*p);
        p->activate_input.invoke();
        r.frame();
        EXPECT_EQ(a->physics, *c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{})
            << int(c.kinematic) << " " << int(c.breakable);
        EXPECT_EQ(r.finishes, 1);
    }
    // The older single-purpose blocks go through the same target call: each fills its own half and
    // leaves the other at -1.
    rig r;
    auto group = make<action_collision_group>("actions/collision_group");
    auto kinematic = make<action_kinematic>("actions/kinematic");
    auto breaking = make<action_block_breaking>("actions/block breaking");
    ASSERT_TRUE(group && kinematic && breaking);
    group->collisions_group = 3;
    kinematic->kinematic = 0;
    // This field already says that breaking is blocked, so it goes through as 1 and is not turned
    // round like "breakable".
    breaking->block_breacking = 1;
    thing* a = r.add(*group, "a");
    r.add_to(kinematic->target, "k");
    r.add_to(breaking->target, "b");
    // The list names the common base, because the three blocks are of different classes; signals
    // and the end are all that is needed of them.
    for (action* x : std::initializer_list<action*>{group.get(), kinematic.get(), breaking.get()}) {
        r.watch(*x);
        x->activate_input.invoke();
    }
    r.frame();
    EXPECT_EQ(a->physics, std::vector<std::string>{"group 3"});
    // The things are found by their order of creation: a is the first, k the second and b the
    // third.
    EXPECT_EQ(r.owned[1]->physics, std::vector<std::string>{"props 0 -1"});
    EXPECT_EQ(r.owned[2]->physics, std::vector<std::string>{"props -1 1"});
    EXPECT_EQ(r.finishes, 3);
    group->deactivate_input.invoke();
    r.frame();
    EXPECT_EQ(a->physics.size(), 1u) << "the group's deactivation does nothing";
}

// Each target pulls every satellite with the block's values, the block named as the source that
// its deactivation withdraws; the class has no "finish".
TEST(attraction, eachTargetPullsTheSatellitesUntilTheBlockWithdrawsIt) {
    rig r;
    auto a = make<action_attraction>("actions/attraction");
    ASSERT_TRUE(a);
    // Counts up from 1, so every value is different and none is 0; a field filled from the wrong
    // place cannot go unnoticed.
    for (uint32_t i = 0; i < action_attraction::value_count; ++i)
        a->values[i] = float(i + 1);
    a->satellite_bone = str_shared("head");
    thing* t1 = r.add(*a, "t1");
    thing* t2 = r.add(*a, "t2");
    r.add_to(a->satellite, "s1");
    r.add_to(a->satellite, "s2");
    a->activate_input.invoke();
    r.frame();
    for (thing* t : {t1, t2}) {
        ASSERT_EQ(t->attractions.size(), 1u);
        const script_attraction_request& q = t->attractions[0];
        // Lists the request's fields in the order of the block's values, so the index in the loop
        // below names the value that went astray.
        const float got[] = {q.min_distance, q.max_distance, q.min_power,   q.max_power,
                             q.near_power,   q.far_power,    q.start_time,  q.finish_time,
                             q.start_modif,  q.finish_modif, q.early_modif, q.later_modif};
        for (uint32_t i = 0; i < action_attraction::value_count; ++i)
            EXPECT_EQ(got[i], float(i + 1)) << i;
        EXPECT_STREQ(q.satellite_bone.c_str(), "head");
        // The block's own address serves as the key of the attraction. Two blocks may pull at the
        // same target, and each can withdraw its own without knowing the other.
        EXPECT_EQ(q.source, a.get());
        EXPECT_EQ(t->satellites, std::vector<std::string>{"s1 s2"});
    }
    EXPECT_TRUE(t1->attractions_withdrawn.empty());
    // The withdrawal passes that same address. It reaches both targets, although neither was asked
    // to withdraw anything before.
    a->deactivate_input.invoke();
    r.frame();
    EXPECT_EQ(t1->attractions_withdrawn, std::vector<const void*>{a.get()});
    EXPECT_EQ(t2->attractions_withdrawn, std::vector<const void*>{a.get()});
}

// A force field takes the block's description only when it is of the block's kind; only then does
// the block end.
TEST(force_field_action, onlyAFieldOfTheSameKindTakesTheDescriptionAndEnds) {
    struct kind_case {
        int field_kind;
        bool taken;
    };
    // The field is of the block's kind 2, of another kind, or missing. The last two look the same
    // to the block: a refusal without an end.
    for (const kind_case& c : {kind_case{2, true}, kind_case{1, false}, kind_case{-1, false}}) {
        rig r;
        auto f = make<action_force_field>("actions/force_field");
        ASSERT_TRUE(f);
        // The kind is read from these flags; 2 is what the field's own kind has to match.
        f->field.params.flags = 2;
        f->field.params.params[0] = 5.5f;
        thing* t = r.add(*f, "field");
        t->field_kind = c.field_kind;
        r.watch(*f);
        f->activate_input.invoke();
        r.frame();
        ASSERT_EQ(t->fields.size(), c.taken ? 1u : 0u) << c.field_kind;
        if (c.taken) {
            EXPECT_EQ(t->fields[0].params[0], 5.5f);
        }
        EXPECT_EQ(r.finishes, c.taken ? 1 : 0) << c.field_kind;
    }
}

// "turn light" hands each target its switch and ends at once; "shadowed" ends only for a lamp,
// and its deactivation hands the plain type back without ending.
TEST(lamp_actions, turnLightEndsAtOnceAndShadowedEndsForALampOnly) {
    // Two blocks with different rules for their end: the light switch ends whatever its targets
    // are, the shadow switch waits for a target that answers as a lamp.
    rig r;
    auto turn = make<action_turn_light>("actions/turn light");
    ASSERT_TRUE(turn);
    turn->onoff = 2;
    thing* a = r.add(*turn, "a");
    thing* b = r.add(*turn, "b");
    r.watch(*turn);
    turn->activate_input.invoke();
    r.frame();
    EXPECT_EQ(a->physics, std::vector<std::string>{"light 2"});
    EXPECT_EQ(b->physics, std::vector<std::string>{"light 2"});
    EXPECT_EQ(r.finishes, 1);
    for (bool lamp : {false, true}) {
        // A rig of its own for each pass, placed inside the outer one. It takes over the entity
        // layer and gives it back at the end of the pass, before the outer rig dies.
        rig q;
        auto shadowed = make<action_shadowed>("actions/entity/shadowed");
        ASSERT_TRUE(shadowed);
        thing* t = q.add(*shadowed, "t");
        t->lamp = lamp;
        q.watch(*shadowed);
        shadowed->activate_input.invoke();
        q.frame();
        EXPECT_EQ(q.finishes, lamp ? 1 : 0) << lamp;
        // Sent also where the target is no lamp, and the request for 0 is recorded there too: the
        // block does not remember whether its activation was accepted.
        shadowed->deactivate_input.invoke();
        q.frame();
        EXPECT_EQ(t->physics, (std::vector<std::string>{"shadowed 1", "shadowed 0"})) << lamp;
        EXPECT_EQ(q.finishes, lamp ? 1 : 0) << "deactivation ends nothing: " << lamp;
    }
}

// "show bone" gives each target's bone its visibility and the deactivation the opposite; an empty
// name, a target without a model and an unknown bone are each named once per ask. It never ends.
TEST(appearance_actions, showBoneSwitchesKnownBonesAndNamesWhatItCannot) {
    struct bone_case {
        const char* bone;
        const char* model;
        std::vector<std::string> shown;
        const char* line;
    };
    // The block is set to hide, so activating gives 0 and deactivating 1. The three failures
    // differ in what is missing, the bone's name, the model or the bone in the model, and each has
    // its own line.
    const bone_case cases[] = {
        {"lid", "props\\box", {"lid 0", "lid 1"}, nullptr},
        {"", "props\\box", {}, "!G cannot show/hide empty bone on [t]"},
        {"lid", "", {}, "!G cannot show/hide bone [lid] on empty model [t]"},
        {"handle", "props\\box", {}, "!G cannot find bone [handle] in model [props\\box][t]"},
    };
    for (const bone_case& c : cases) {
        rig r;
        test_support::log_recorder logs;
        auto show = make<action_show_bone>("actions/entity/show bone");
        ASSERT_TRUE(show);
        show->bone_name = str_shared(c.bone);
        show->show = false;
        thing* t = r.add(*show, "t");
        // With an empty model the thing answers no_model before it looks at its bones, so the
        // known name "lid" does not help.
        t->model = c.model;
        t->bones = {"root", "lid"};
        r.watch(*show);
        show->activate_input.invoke();
        r.frame();
        show->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(t->bones_shown, c.shown) << c.bone << " " << c.model;
        if (c.line) {
            const std::vector<std::string> lines = logs.lines();
            // One line for the activation and one for the deactivation: a failure is not
            // remembered, and the second request reports it again.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.line)), 2) << c.line;
        }
        EXPECT_EQ(r.finishes, 0) << "the block never ends";
    }
}

// "set dao value" hands each target its percentage as a 16-bit target, clamped, and fires
// "finish" for each target, on activation and deactivation alike.
TEST(appearance_actions, setDaoValueScalesItsPercentageAndFinishesPerTarget) {
    struct dao_case {
        uint32_t word;
        const char* asked;
    };
    // The percentage is scaled to 65535 and cut: 50 gives 32767 from 32767.5. A value of 150 is
    // held at 100 percent. The two switches share the word with the percentage, so the last row
    // also shows that their bits do not leak into the number.
    const dao_case cases[] = {
        {50, "dao 32767 0 0"},
        {150, "dao 65535 0 0"},
        {0, "dao 0 0 0"},
        {100 | action_set_dao_value::imm_bit | action_set_dao_value::auto_bit, "dao 65535 1 1"},
    };
    for (const dao_case& c : cases) {
        rig r;
        auto dao = make<action_set_dao_value>("actions/entity/set dao value");
        ASSERT_TRUE(dao);
        dao->word = c.word;
        thing* a = r.add(*dao, "a");
        thing* b = r.add(*dao, "b");
        r.watch(*dao);
        dao->activate_input.invoke();
        r.frame();
        EXPECT_EQ(a->daos, std::vector<std::string>{c.asked}) << c.word;
        EXPECT_EQ(b->daos, std::vector<std::string>{c.asked}) << c.word;
        // Unlike most blocks here, this one fires its end for each target, so two targets give 2
        // for the activation and 2 more for the deactivation.
        EXPECT_EQ(r.finishes, 2) << "once per target";
        dao->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(r.finishes, 4) << "the deactivation too";
        EXPECT_EQ(a->daos.size(), 1u) << "the deactivation leaves the value";
    }
}

// "stretchy man" hands each stretchy target the first entity on "object" and ends for it; with
// nothing on "object" it neither acts nor ends. Its deactivation sends each back to its idle and
// ends; a target that is no stretchy figure never ends it.
TEST(stretchy_man, handsEachFigureTheFirstObjectAndEndsOnlyForFigures) {
    struct reach_case {
        const char* what;
        int objects;
        int activation_finishes;
        // The second object is there to be ignored. Without any object the targets are not asked
        // at all, which is why the post must have an empty list in that row too.
        const char* reached;
    } const cases[] = {
        {"two objects", 2, 1, "first"},
        {"one object", 1, 1, "first"},
        {"no object", 0, 0, nullptr},
    };
    for (const reach_case& c : cases) {
        rig r;
        auto man = make<action_stretchy_man>("actions/stretchy_man");
        ASSERT_TRUE(man);
        thing* figure = r.add(*man, "figure");
        figure->stretchy = true;
        // Not stretchy, so it is asked like the figure but answers no, and it must not add an end.
        thing* post = r.add(*man, "post");
        const char* names[] = {"first", "second"};
        for (int i = 0; i < c.objects; ++i)
            r.add_to(man->object, names[i]);
        r.watch(*man);
        man->activate_input.invoke();
        r.frame();
        EXPECT_EQ(r.finishes, c.activation_finishes) << c.what << ": only the figure ends it";
        const std::vector<std::string> want =
            c.reached ? std::vector<std::string>{c.reached} : std::vector<std::string>{};
        EXPECT_EQ(figure->reaches, want) << c.what;
        EXPECT_EQ(post->reaches, want) << c.what << ": asked, and it answered no";
        // Sends a request without an object, recorded as "-". It comes even where the activation
        // did nothing, and the figure's answer adds one end.
        man->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(r.finishes, c.activation_finishes + 1)
            << c.what << ": the deactivation ends for the figure";
        // Reading the last entry of an empty list would be undefined, so the test stops here if no
        // request arrived.
        ASSERT_FALSE(figure->reaches.empty()) << c.what;
        EXPECT_EQ(figure->reaches.back(), "-") << c.what;
    }
}

// "break ice" cracks each target from the first entity on "orient", or from the no-position marker
// without one, and ends for each target.
TEST(break_ice, cracksEachTargetFromTheOrientEntityOrFromNowhere) {
    for (bool oriented : {false, true}) {
        // The first pass leaves "orient" unlinked, the second puts an entity with a known place on
        // it.
        rig r;
        auto brk = make<action_break_ice>("actions/break_ice");
        ASSERT_TRUE(brk);
        thing* a = r.add(*brk, "a");
        thing* b = r.add(*brk, "b");
        if (oriented) {
            thing* o = r.add_to(brk->orient, "harpy");
            o->pose = matrix::identity();
            // Three different coordinates, so two swapped ones would be seen when they arrive as
            // x, y and z.
            o->pose.m[3][0] = 1.0f, o->pose.m[3][1] = 2.0f, o->pose.m[3][2] = 3.0f;
        }
        r.watch(*brk);
        brk->activate_input.invoke();
        r.frame();
        for (thing* t : {a, b}) {
            ASSERT_EQ(t->cracked_from.size(), 1u) << t->name << " " << oriented;
            const vec4f at = t->cracked_from[0];
            if (oriented) {
                EXPECT_EQ(at.x, 1.0f);
                EXPECT_EQ(at.y, 2.0f);
                EXPECT_EQ(at.z, 3.0f);
            } else {
                // All four numbers hold the largest float, which the receiver must read as no
                // position and not as a far one.
                EXPECT_TRUE(at.x == FLT_MAX && at.y == FLT_MAX && at.z == FLT_MAX && at.w == FLT_MAX);
            }
        }
        EXPECT_EQ(r.finishes, 2) << "once a target";
    }
}

// "cap_health" hands physical targets its borders and ends; its deactivation takes them off and
// fires "finish detach" once per physical target, never "finish".
TEST(cap_health, protectsPhysicalTargetsAndTellsEachDetachment) {
    rig r;
    auto cap = make<action_cap_health>("actions/cap_health");
    ASSERT_TRUE(cap);
    // Only the low border is set. The high one stays at its default of -1, which is how the
    // request shows a border that is not in use.
    cap->low_health_border = 50.0f;
    cap->bits = action_cap_health::full_protection_bit;
    thing* a = r.add(*cap, "a");
    thing* b = r.add(*cap, "b");
    thing* c = r.add(*cap, "c");
    // Not physical: it is asked and its request is recorded, but its answer is no, so it must not
    // count as detached later.
    c->physical = false;
    int detached = 0;
    struct counter_block {
        int* n;
        void hit() { ++*n; }
    } counter{&detached};
    delegate detach_in{&counter, member_function<&counter_block::hit>()};
    cap->finish_detach.push(&detach_in);
    r.watch(*cap);
    cap->activate_input.invoke();
    r.frame();
    for (thing* t : {a, b, c})
        EXPECT_EQ(t->physics, std::vector<std::string>{"protect 50.0 -1.0 1 0"}) << t->name;
    EXPECT_EQ(r.finishes, 1);
    cap->deactivate_input.invoke();
    r.frame();
    // Taking the protection off is the same request with both borders at -1 and both switches at
    // 0.
    EXPECT_EQ(a->physics.back(), "protect -1.0 -1.0 0 0");
    // The third target refused, so it tells nothing. This output fires for each target that
    // agreed, whereas "finish" came once for all of them.
    EXPECT_EQ(detached, 2) << "once per physical target";
    EXPECT_EQ(r.finishes, 1) << "deactivation does not fire finish";
}

struct mark_hud final : vs_hud_texts {
    // Remembers the display that was installed before, so the destructor can hand it back.
    vs_hud_texts* previous = vs_get_hud_texts();
    std::vector<std::pair<uint32_t, float>> marks;
    mark_hud() { vs_set_hud_texts(this); }
    ~mark_hud() { vs_set_hud_texts(previous); }
    void add_text3d(text3d_element*) override {}
    void remove_text3d(text3d_element*) override {}
    void show_news(const weak_ref&) override {}
    void hide_news() override {}
    // Keeps each mark with its power in the order shown, so a test sees how many there were and of
    // which kind.
    void show_hit_mark(uint32_t kind, float power) override { marks.emplace_back(kind, power); }
};

// "show_hitmark" shows kind 1 plus 2 for a friend and 4 for an attachment once per target, with
// its power, and ends once.
TEST(show_hitmark, eachTargetShowsTheKindOfItsFlagsAndTheBlockEnds) {
    // The kind adds up from parts: 1 for any hit, 2 for a friend and 4 for an attachment. A
    // friend's attachment is therefore 1 + 2 + 4 = 7.
    const struct {
        int32_t attach, friend_hit;
        uint32_t kind;
    } cases[] = {{0, 0, 1}, {0, 1, 3}, {1, 0, 5}, {1, 1, 7}};
    for (const auto& c : cases) {
        rig r;
        mark_hud hud;
        auto m = make<action_show_hitmark>("actions/show_hitmark");
        ASSERT_TRUE(m);
        m->hit_attach = c.attach;
        m->hit_friend = c.friend_hit;
        m->hit_power = 0.5f;
        r.add(*m, "a");
        r.add(*m, "b");
        r.watch(*m);
        m->activate_input.invoke();
        r.frame();
        // Two targets show two marks, while the end below is counted once.
        ASSERT_EQ(hud.marks.size(), 2u) << c.kind;
        EXPECT_EQ(hud.marks[0].first, c.kind);
        EXPECT_EQ(hud.marks[1].first, c.kind);
        EXPECT_EQ(hud.marks[0].second, 0.5f);
        EXPECT_EQ(r.finishes, 1);
    }
}

struct weather_engine final : null_engine_ops {
    // Read before this engine takes over, so that it can be put back when the test ends.
    vs_engine_ops* previous = vs_get_engine_ops();
    weather_engine() { vs_set_engine_ops(this); }
    ~weather_engine() { vs_set_engine_ops(previous); }
    // The presets it knows, the blends asked ("name seconds at_once") and the last end call.
    std::vector<std::string> known{"clear"}, blends;
    delegate on_end;
    // The request is recorded and its end kept before the name is looked up, so an unknown preset
    // also leaves its trace. The time is cut to whole milliseconds: -0.0005 seconds gives 0.
    bool blend_environment(const str_shared& name, float seconds, bool at_once,
                           const delegate& end) override {
        blends.push_back(std::string(name.c_str()) + " " + std::to_string(int(seconds * 1000)) + " " +
                         std::to_string(at_once));
        on_end = end;
        return std::find(known.begin(), known.end(), name.c_str()) != known.end();
    }
};

// Under a millisecond the weather shows at once and the block ends in its activation; longer
// blends end when the weather calls back; an unknown preset never ends.
TEST(set_environment, endsAtOnceOrAtTheBlendsEndAndNeverForAnUnknownPreset) {
    struct blend_case {
        const char* name;
        float seconds;
        const char* asked;
        int ended_at_once;
        bool has_end;
    };
    // A negative time counts as under a millisecond and shows at once. In that form no end is
    // handed over, since the block ends itself; in the longer form it hands one over even for the
    // unknown preset, before the answer is known.
    const blend_case cases[] = {{"clear", 0.0f, "clear 0 1", 1, false},
                                {"clear", -0.0005f, "clear 0 1", 1, false},
                                {"clear", 2.0f, "clear 2000 0", 0, true},
                                {"fog", 0.0f, "fog 0 1", 0, false},
                                {"fog", 2.0f, "fog 2000 0", 0, true}};
    for (const blend_case& c : cases) {
        rig r;
        weather_engine w;
        auto env = make<action_set_environment>("actions/engine/set environment");
        ASSERT_TRUE(env);
        env->env_name = str_shared(c.name);
        env->blend_time = c.seconds;
        env->finish.push(&r.finish_in);
        env->activate_input.invoke();
        r.frame();
        ASSERT_EQ(w.blends, (std::vector<std::string>{c.asked})) << c.name << " " << c.seconds;
        // For an unknown preset this stays 0 also in the immediate form, so the block looks at the
        // engine's answer and not at the time alone.
        EXPECT_EQ(r.finishes, c.ended_at_once) << c.name << " " << c.seconds;
        EXPECT_EQ(!w.on_end.empty(), c.has_end) << c.name << " " << c.seconds;
        // Calls the end only for the preset that exists, standing for the moment at which the
        // weather has finished blending.
        if (c.has_end && r.finishes == 0 && std::string(c.name) == "clear") {
            w.on_end.call();
            EXPECT_EQ(r.finishes, 1) << "the blend's end ends the block";
        }
    }
}

// "savepos" keeps where the level's player stands; "restore" puts it back wholly, once a pose is
// kept, and without a player neither acts.
TEST(activity_actions, theSavedPositionPutsTheLevelPlayerBackWhereItStood) {
    // The steps go from nothing kept, to a save without a player, to a real save, so each early
    // signal shows that it left the block without a pose.
    rig r;
    auto pos = make<action_savepos>("actions/savepos");
    ASSERT_TRUE(pos);
    int saved = 0, restored = 0;
    struct counter {
        int* n;
        void hit() { ++*n; }
    } on_saved{&saved}, on_restored{&restored};
    delegate saved_in(&on_saved, member_function<&counter::hit>());
    delegate restored_in(&on_restored, member_function<&counter::hit>());
    pos->saved.push(&saved_in);
    pos->restored.push(&restored_in);

    pos->restore_input.invoke();
    EXPECT_EQ(restored, 0) << "nothing kept, nothing restored";
    // Neither output may fire: without a player there is no place to keep, and reporting one would
    // let a later restore act on nothing.
    pos->savepos_input.invoke();
    EXPECT_EQ(saved, 0) << "no player, no pose";

    ref_ptr<thing> player(new thing);
    r.ents.player = player.get();
    player->pose.m[3][0] = 3.0f;
    player->pose.m[3][2] = -7.0f;
    pos->savepos_input.invoke();
    EXPECT_EQ(saved, 1);
    // Moves the player away along x only. After the restore both coordinates must be the saved
    // ones, so x has to come back from 40 to 3.
    player->pose.m[3][0] = 40.0f;
    pos->restore_input.invoke();
    EXPECT_EQ(restored, 1);
    ASSERT_EQ(player->places.size(), 1u);
    EXPECT_FLOAT_EQ(player->places[0].m.m[3][0], 3.0f);
    EXPECT_FLOAT_EQ(player->places[0].m.m[3][2], -7.0f);
    EXPECT_EQ(player->places[0].flags, 0) << "no part of the player's pose is kept";
    // The receivers were declared after the block and die before it, so both pins are unlinked
    // while they still exist.
    pos->saved.reset();
    pos->restored.reset();
}

} // namespace

// Both walks go from the last target to the first and stop at the first without a restrictor;
// the block never ends.
TEST(activity_actions, restrictorObstacleWalksBackwardsToTheFirstTargetWithoutARestrictor) {
    struct row {
        std::vector<int> restrictors; // per target: -1 none, else its switch
        std::vector<std::string> asked;
        std::vector<int> on, off;
    };
    // In the first row the walk asks t3, t2 and t1 and stops there, so t0 is not reached and keeps
    // its 0. In the last row the final target has no restrictor, so the walk ends at once and the
    // two valid ones before it stay as they were.
    const row rows[] = {
        {{0, -1, 0, 0}, {"t3", "t2", "t1"}, {0, -1, 1, 1}, {0, -1, 0, 0}},
        {{0, 0}, {"t1", "t0"}, {1, 1}, {0, 0}},
        {{0, 0, -1}, {"t2"}, {0, 0, -1}, {0, 0, -1}},
    };
    for (const row& w : rows) {
        rig r;
        auto block = make<action_restrictor_obstacle>("actions/player/restrictor_obstacle");
        ASSERT_TRUE(block);
        r.watch(*block);
        std::vector<std::string> asked;
        std::vector<thing*> t;
        for (size_t i = 0; i < w.restrictors.size(); ++i) {
            t.push_back(r.add(*block, ("t" + std::to_string(i)).c_str()));
            t.back()->obstacle = w.restrictors[i];
            // All things write into the same list, so it shows the order across targets and not
            // just who was asked.
            t.back()->obstacle_asks = &asked;
        }
        // Reads the switches in target order, which makes the result comparable with the row
        // although the walk itself runs backwards.
        auto states = [&t] {
            std::vector<int> v;
            for (thing* x : t)
                v.push_back(x->obstacle);
            return v;
        };
        block->on_activate();
        EXPECT_EQ(asked, w.asked);
        EXPECT_EQ(states(), w.on);
        asked.clear();
        // Walks the same way as the activation and stops at the same place, so what the activation
        // switched on is switched off again and nothing else is touched.
        block->on_deactivate();
        EXPECT_EQ(asked, w.asked);
        EXPECT_EQ(states(), w.off);
        EXPECT_EQ(r.finishes, 0);
        block->target.reset();
        block->finish.reset();
    }
}

TEST(effect_actions, particleBlocksHandEachTargetTheirRecordAndEndAfterEveryActivation) {
    using lines = std::vector<std::string>;
    // What a row's block holds; the modifier's also links its "position" entity.
    using setup_fn = void (*)(action&, rig&);
    // Each row prepares its block through a function, because the classes keep their settings in
    // different fields, and then all go through the same sequence of signals.
    struct row {
        const char* block;
        setup_fn setup;
        lines on, off; // one target's calls on activation and on deactivation
        // "finish" counts after a first deactivation, an activation, and a deactivation and an activation
        int finishes[3];
    };
    // The flags come back as the decimal 13 in the recorded lines.
    const setup_fn particles = [](action& a, rig&) {
        auto& p = static_cast<action_play_particles&>(a);
        p.particles = str_shared("fx\\smoke");
        p.particles_flags = 0x0D; // free-standing, at the position only, soft stop
    };
    const row rows[] = {
        {"actions/play particles", particles, {"play fx\\smoke 13 -"}, {"stop fx\\smoke 13"}, {1, 2, 3}},
        {"actions/particles color",
         [](action& a, rig&) {
             static_cast<action_particles_color&>(a).color = vec4f{0.25f, 0.5f, 0.75f, 1.0f};
         },
         {"colour 25 50 75 100"},
         {},
         {1, 2, 3}},
        {"actions/play modifier",
         [](action& a, rig& r) {
             auto& m = static_cast<action_play_modifier&>(a);
             m.modifier = str_shared("wind");
             r.add_to(m.position, "src");
         },
         {"modifier on wind src"},
         {"modifier off wind src"},
         {1, 2, 3}},
        {"actions/ext/play_particles_ex",
         [](action& a, rig&) {
             auto& p = static_cast<action_play_particles_ex&>(a);
             p.particles = str_shared("fx\\smoke");
             p.particles_flags = 0x0D;
             p.locator = str_shared("muzzle");
             p.offset.m[1][3] = 0.25f;
         },
         {"play at muzzle fx\\smoke 13 0.25"},
         {"stop at muzzle fx\\smoke"},
         {1, 2, 3}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.block);
        rig r;
        // Built as the common base class; only the setup function of the row knows the real one.
        auto block = make<action>(w.block);
        ASSERT_TRUE(block);
        w.setup(*block, r);
        // Counts the things that the setup created, which is the position entity of the modifier
        // and nothing in the other rows. The targets are added after it, so the first ones in the
        // list are not targets.
        const size_t before = r.owned.size();
        thing* a = r.add(*block, "a");
        thing* b = r.add(*block, "b");
        r.watch(*block);

        // A deactivation first: its stop and its end, the finish flag being clear.
        block->deactivate_input.invoke();
        r.frame();
        EXPECT_EQ(a->effects, w.off);
        EXPECT_EQ(r.finishes, w.finishes[0]);
        // Only the list of a is cleared. The list of b runs on and is compared further down with
        // both parts joined.
        a->effects.clear();
        block->activate_input.invoke();
        EXPECT_TRUE(a->effects.empty()) << "the start waits for the frame";
        r.frame();
        EXPECT_EQ(a->effects, w.on);
        lines both = w.off;
        both.insert(both.end(), w.on.begin(), w.on.end());
        EXPECT_EQ(b->effects, both);
        for (size_t i = 0; i < before; ++i)
            EXPECT_TRUE(r.owned[i]->effects.empty()) << "the position entity only places the modifier";
        EXPECT_EQ(r.finishes, w.finishes[1]) << "once for the activation, whatever the targets";
        block->deactivate_input.invoke();
        r.frame();
        // The finish flag was set by the activation and is still set, so this deactivation stops
        // the effects without another end. The first deactivation did end the block because no
        // activation had come before it.
        EXPECT_EQ(r.finishes, w.finishes[1]) << "ended already in this activation";
        block->activate_input.invoke();
        r.frame();
        EXPECT_EQ(r.finishes, w.finishes[2]);
        block->target.reset();
        block->finish.reset();
        // Only the modifier's row creates a thing in its setup, so a count above 0 also proves
        // that the cast is to the right class.
        if (before) static_cast<action_play_modifier&>(*block).position.reset();
    }
}

TEST(effect_actions, aModifierWithoutAPositionEntityLeavesThePlaceToTheTarget) {
    rig r;
    auto m = make<action_play_modifier>("actions/play modifier");
    ASSERT_TRUE(m);
    m->modifier = str_shared("wind");
    thing* a = r.add(*m, "a");
    // Called directly and not through the input, so the body runs without waiting for a frame.
    m->on_activate();
    EXPECT_EQ(a->effects, (std::vector<std::string>{"modifier on wind -"}));
    m->target.reset();
    m->position.reset();
}

// Both targets are asked, with or without a model. What differs is the answer, and one target that
// has a model is enough for the end.
TEST(render_actions, texturePresetAsksForItsPresetThenNoneAndEndsOnlyForTargetsWithAModel) {
    using lines = std::vector<std::string>;
    rig r;
    auto block = make<action_replace_tpreset>("actions/engine/replace tpreset");
    ASSERT_TRUE(block);
    block->tex_preset = str_shared("new");
    thing* bare = r.add(*block, "bare");
    thing* a = r.add(*block, "a");
    a->has_model = true;
    r.watch(*block);
    block->on_activate();
    EXPECT_EQ(a->presets, lines{"new"});
    EXPECT_EQ(bare->presets, lines{"new"});
    EXPECT_EQ(r.finishes, 1) << "the target with a model ends it";
    block->on_deactivate();
    // The deactivation asks for an empty preset, which takes the added one off again; it does not
    // ask for the preset that was there before.
    EXPECT_EQ(a->presets, (lines{"new", ""})) << "the added preset dropped";
    block->target.reset();

    // The pin was emptied, so this new thing is the only target left and the activation has nobody
    // who can answer yes.
    a = r.add(*block, "bare 2");
    block->on_activate();
    EXPECT_EQ(r.finishes, 1) << "no target with a model: no end";
    block->target.reset();
    block->finish.reset();
}

TEST(render_actions, scaleMultipliesTheAxisRowsKeepsThePlaceAndCompounds) {
    rig r;
    auto block = make<action_scale>("actions/engine/scale");
    ASSERT_TRUE(block);
    thing* a = r.add(*block, "a");
    a->pose.m[3][0] = 3.0f;
    a->pose.m[3][1] = -1.0f;
    r.watch(*block);

    // The z factor is off by 0.004, less than the tolerance of 0.005, so the pose is not written
    // at all, not even with the same values.
    block->scale = vec3f{1.0f, 1.0f, 1.004f};
    block->on_activate();
    EXPECT_EQ(a->poses_set, 0) << "within 0.005 of 1: nothing but the end";
    EXPECT_EQ(r.finishes, 1);

    block->scale = vec3f{2.0f, 2.0f, 2.0f};
    block->on_activate();
    // Works on the pose as the first call left it, so the axes grow from 1 to 2 and then to 4.
    // Activating twice is therefore not the same as activating once.
    block->on_activate();
    EXPECT_EQ(a->poses_set, 2);
    EXPECT_EQ(r.finishes, 3);
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(a->pose.m[row][c], row == c ? 4.0f : 0.0f) << row << ", " << c;
    // The position row is not scaled: the thing grows around its own place and does not move away
    // from the origin.
    EXPECT_FLOAT_EQ(a->pose.m[3][0], 3.0f);
    EXPECT_FLOAT_EQ(a->pose.m[3][1], -1.0f);

    // One factor for each axis row, applied to the 4 from before: 4 x 1 = 4, 4 x 0.5 = 2 and 4 x 3
    // = 12.
    block->scale = vec3f{1.0f, 0.5f, 3.0f};
    block->on_activate();
    EXPECT_FLOAT_EQ(a->pose.m[0][0], 4.0f);
    EXPECT_FLOAT_EQ(a->pose.m[1][1], 2.0f);
    EXPECT_FLOAT_EQ(a->pose.m[2][2], 12.0f) << "one factor a row";
    block->target.reset();
    block->finish.reset();
}

TEST(effect_actions, theLocatorFormWithForcedHeightLiftsTheEffectFromThePointToTheHeight) {
    struct row {
        const char* locator;
        bool force_y;
        const char* played;
    };
    // With the height forced the lift is the wanted height less the height of the point: 2.0 - 0.5
    // = 1.5, or 2.0 - (-1.0) = 3.0 where the locator is unknown or empty. The stored 0.75 is then
    // left out altogether, and it is used only in the last row.
    const row rows[] = {
        {"muzzle", true, "play at muzzle fx 8 1.50"},   // the point 0.5 high, the height 2.0
        {"nowhere", true, "play at nowhere fx 8 3.00"}, // an unknown point: the entity's height, -1
        {"", true, "play at  fx 8 3.00"},
        {"muzzle", false, "play at muzzle fx 8 0.75"}, // the stored offset as it is
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.played);
        rig r;
        auto block = make<action_play_particles_ex>("actions/ext/play_particles_ex");
        ASSERT_TRUE(block);
        block->particles = str_shared("fx");
        block->locator = str_shared(w.locator);
        block->force_y = w.force_y;
        block->force_y_val = 2.0f;
        block->offset.m[1][3] = 0.75f;
        thing* a = r.add(*block, "a");
        a->pose.m[3][1] = -1.0f;
        a->point_heights["muzzle"] = 0.5f;
        block->on_activate();
        EXPECT_EQ(a->effects, std::vector<std::string>{w.played});
        // The lift differs from target to target, so it must be worked out in a copy; writing it
        // into the block would spoil the next target and a later activation.
        EXPECT_FLOAT_EQ(block->offset.m[1][3], 0.75f) << "the lift is the target's, the stored offset stays";
        block->target.reset();
    }
}

namespace {
// The clock and the colour animations the blocks find, and the delayed calls they queue.
struct anim_clock final : vs_logic_services {
    // Both earlier services are read before the constructor body replaces them, and the destructor
    // returns both. Blocks that may still have calls queued should die before this object does.
    vs_logic_services* previous = vs_get_logic_services();
    delayed_call_queue* previous_queue = delayed_call_queue::instance();
    delayed_call_queue queue;
    // Does not start at 0, so a time that was queued without the clock being added would come due
    // at once and be noticed.
    uint32_t now = 5000;
    std::vector<std::unique_ptr<color_anim>> anims;
    // Takes pairs of name and length in milliseconds. Each animation gets its own allocation, so a
    // pointer handed to a block stays valid while the list grows.
    anim_clock(std::initializer_list<std::pair<const char*, uint32_t>> list) {
        for (const auto& [name, length] : list) {
            anims.push_back(std::make_unique<color_anim>());
            anims.back()->name = str_shared(name);
            anims.back()->length = length;
        }
        vs_set_logic_services(this);
        delayed_call_queue::set_instance(&queue);
    }
    ~anim_clock() {
        vs_set_logic_services(previous);
        delayed_call_queue::set_instance(previous_queue);
    }
    uint32_t game_time() override { return now; }
    uint32_t frame() override { return 0; }
    uint32_t own_slot() override { return no_slot; }
    // An unknown name gives null, which a block passes on to its targets as no animation.
    const color_anim* find_color_anim(const str_shared& name) override {
        for (const auto& a : anims)
            if (a->name == name) return a.get();
        return nullptr;
    }
    // Sets the clock before the due calls run, so a call that asks for the time sees the new one.
    void advance_to(uint32_t t) {
        now = t;
        queue.run_due(t);
    }
};
} // namespace

// A looped animation, or a name the library lacks, ends the block at once; one played once stops
// and ends the block a frame's lead before its own end, and one no longer than the lead at once.
TEST(coloranim_actions, playedOnceStopsALeadBeforeItsEndLoopedOrUnknownEndsAtOnce) {
    using lines = std::vector<std::string>;
    struct row {
        const char* name;
        bool looped;
        lines on;               // a target's calls in the activation frame
        uint32_t stop_after_ms; // 0: no stop is queued
    };
    // The lead is 34 ms: a length of 1000 queues the stop 966 ms ahead. A length of 34 leaves
    // nothing to wait for and 20 even less, so those two stop in the same frame. Looped, unknown
    // and empty ones end at once as well, but without a stop.
    const row rows[] = {
        {"pulse", false, {"coloranim pulse"}, 966},
        {"blink", false, {"coloranim blink", "coloranim stop"}, 0},
        {"flash", false, {"coloranim flash", "coloranim stop"}, 0},
        {"pulse", true, {"coloranim pulse"}, 0},
        {"missing", false, {"coloranim none"}, 0},
        {"", false, {"coloranim none"}, 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::string(w.name) + (w.looped ? " looped" : ""));
        // Declared before the rig and the block, so it outlives both and the block can still
        // withdraw its calls when it dies.
        anim_clock clock{{"pulse", 1000}, {"blink", 34}, {"flash", 20}};
        rig r;
        auto block = make<action_play_coloranim>("actions/play coloranim");
        ASSERT_TRUE(block);
        block->coloranim = str_shared(w.name);
        block->looped = w.looped;
        thing* a = r.add(*block, "a");
        thing* b = r.add(*block, "b");
        r.watch(*block);
        block->activate_input.invoke();
        r.frame();
        EXPECT_EQ(a->effects, w.on);
        EXPECT_EQ(b->effects, w.on);
        if (!w.stop_after_ms) {
            EXPECT_EQ(r.finishes, 1);
            // The block ended without leaving a call behind that could come due later.
            EXPECT_EQ(clock.queue.size(), 0u);
            block->target.reset();
            block->finish.reset();
            continue;
        }
        EXPECT_EQ(r.finishes, 0);
        // At 5966 exactly the stop must not have run yet; it comes one millisecond later. A call
        // is due once its time has passed, not when it is reached.
        clock.advance_to(5000 + w.stop_after_ms);
        EXPECT_EQ(r.finishes, 0) << "not before its time";
        clock.advance_to(5000 + w.stop_after_ms + 1);
        EXPECT_EQ(r.finishes, 1);
        // There are two targets and so two queued stops, and each of them stops both targets.
        // Every target therefore sees two, while the finish flag lets only the first end the
        // block.
        EXPECT_EQ(a->effects, (lines{"coloranim pulse", "coloranim stop", "coloranim stop"}))
            << "each target's queued stop stops them all; the block ends once";
        EXPECT_EQ(clock.queue.size(), 0u);
        block->target.reset();
        block->finish.reset();
    }
}

// A block stopped before its stop runs takes the stop along and stops what it played; one that
// dies takes its stop along without reaching its targets, which may be gone by then.
TEST(coloranim_actions, aStoppedBlockWithdrawsItsQueuedStopAndStopsItsTargets) {
    anim_clock clock{{"pulse", 1000}};
    rig r;
    auto block = make<action_play_coloranim>("actions/play coloranim");
    ASSERT_TRUE(block);
    block->coloranim = str_shared("pulse");
    block->looped = 0;
    thing* a = r.add(*block, "a");
    block->activate_input.invoke();
    r.frame();
    // One target means one queued stop.
    ASSERT_EQ(clock.queue.size(), 1u);
    // Does both halves: the queued call is withdrawn and the target is stopped now, since nothing
    // else would stop it any more.
    block->stop();
    EXPECT_EQ(clock.queue.size(), 0u);
    EXPECT_EQ(a->effects, (std::vector<std::string>{"coloranim pulse", "coloranim stop"}));
    // Well past the time of the withdrawn stop; a call left in the queue would add a third entry
    // here.
    clock.advance_to(7000);
    EXPECT_EQ(a->effects.size(), 2u);
    block->activate_input.invoke();
    r.frame();
    ASSERT_EQ(clock.queue.size(), 1u);
    // The pin is emptied before the block dies, as when the targets have gone first. The
    // destructor has to clear the queue without asking any target.
    block->target.reset();
    block.reset();
    EXPECT_EQ(clock.queue.size(), 0u);
    // The three entries are the first start, its stop and the second start. The dying block added
    // no stop.
    EXPECT_EQ(a->effects.size(), 3u);
}

namespace {

// Each target plays the block's motion where the block says; the first end told ends the block
// once, a refused motion or an empty name ends nothing, and an unlinked block's targets forget its
// end.
TEST(anim_actions, playBlocksHandEachTargetTheirMotionAndEndOnceAtTheFirstEndTold) {
    using lines = std::vector<std::string>;
    struct row {
        const char* block;
        const char* animation;
        bool refuse, watch, approach;
        lines played;
        int finishes_after_two_ends;
    };
    // The three classes share their request and must play alike; only the last of them adds an
    // entity to approach. The other rows refuse the motion, leave the finish unlinked, or have no
    // name to play.
    const row rows[] = {
        {"actions/play motion", "wave", false, true, false, {"play wave upper 3 1 -"}, 1},
        {"actions/play animation", "wave", false, true, false, {"play wave upper 3 1 -"}, 1},
        {"actions/play motion ex", "wave", false, true, true, {"play wave upper 3 1 entity post"}, 1},
        {"actions/play motion", "wave", true, true, false, {"play wave upper 3 1 -"}, 0},
        {"actions/play motion", "wave", false, false, false, {"play wave upper 3 1 -"}, 0},
        {"actions/play motion", "", false, true, false, {}, 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::string(w.block) + " [" + w.animation + "]");
        rig r;
        // One base class covers the three names, so the common request can be filled without
        // knowing which of them was built.
        auto b = make<action_play_animation>(w.block);
        ASSERT_TRUE(b);
        b->request.animation = str_shared(w.animation);
        b->request.bone_part = str_shared("upper");
        b->request.set_blend(0.25f);
        b->request.set_force_looped(1);
        thing* t = r.add(*b, "guard");
        t->refuses_motions = w.refuse;
        // Only the row of the extended class sets this, so the cast matches the block that was
        // made.
        if (w.approach) r.add_to(static_cast<action_play_motion_ex&>(*b).move.object, "post");
        if (w.watch) r.watch(*b);
        // Static because the hook is a plain function without captures; it is cleared for each row
        // since it keeps its contents between them.
        static std::vector<std::string> told;
        told.clear();
        // Installed around the activation only, so the messages of other steps do not end up in
        // the comparison.
        debug_msg_set_hook([](const char* text) { told.push_back(text); });
        b->activate_input.invoke();
        debug_msg_set_hook(nullptr);
        EXPECT_EQ(t->motions, w.played) << "played within the activating call";
        if (!*w.animation) {
            EXPECT_EQ(told, (lines{"!G cannot play empty animation on [guard]"}));
        }
        // Two rounds stand for an end that is told twice. The second one finds the block finished
        // and must not count; ends that were handed over empty are skipped.
        for (int i = 0; i < 2; ++i)
            for (const delegate& d : t->motion_ends)
                if (!d.empty()) d.invoke();
        if (!w.refuse && *w.animation) {
            ASSERT_EQ(t->motion_ends.size(), 1u);
            // An end is handed over only when "finish" leads somewhere, so the unwatched block
            // played its motion and passed an empty delegate.
            EXPECT_EQ(t->motion_ends[0].empty(), !w.watch) << "no end asked unwatched";
        }
        EXPECT_EQ(r.finishes, w.finishes_after_two_ends);
        b->deactivate_input.invoke();
        r.frame();
        if (*w.animation) {
            // The stop is asked also of the target that refused the motion, because the block does
            // not remember the answer.
            EXPECT_EQ(t->motions.back(), "stop wave");
        }
        EXPECT_EQ(r.finishes, w.finishes_after_two_ends) << "a deactivation ends nothing";

        // The container's stop: a watched block's targets drop the very end they were handed.
        b->stop();
        if (w.watch && *w.animation && !w.refuse) {
            ASSERT_EQ(t->callbacks_withdrawn.size(), 1u);
            // The withdrawn delegate has to equal the one handed over, since the target finds it
            // by comparing. One built differently would match nothing and leave the target with a
            // link to a block that is gone.
            EXPECT_TRUE(t->callbacks_withdrawn[0] == b->end_delegate());
            // The entry is still there but empty, so a motion that ends after the stop has nobody
            // to call.
            EXPECT_TRUE(t->motion_ends[0].empty());
        } else if (!w.watch) {
            EXPECT_TRUE(t->callbacks_withdrawn.empty()) << "nothing was handed to withdraw";
        }
    }
}

} // namespace
