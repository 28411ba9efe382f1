// "npc_order <npc> <order> [arguments]": a console aid that gives a human NPC the orders level
// scripts give it through their blocks, taken at the NPC's next post-update in the order typed
// (a configuration file may name them before the level is there):
//   fire <target>                       open fire at the named entity
//   cease                               cease fire
//   weapon ranged|close                 change to that weapon
//   dispersion <min> <max> <inc> <dec>  the scripted dispersion
//   property <name> <bit> <value>       modify a property (bit -1: the whole value)
//   gesture <motion>                    play a gesture through the brain (its "gesture" layer)
//   motion <motion> [layer] [target]    a script's motion request: the play-motion script (with
//                                       a target, the body takes the target's pose for it)
//   motion_end <motion>                 the request ends
//   report                              "* [npc] <name>: hands ..." (below)
//   state                               the brain's state and how far its script has run
//   tasks                               the brain's tasks by name, in their order of priority
//   scheme [<set>]                      the brain's sound scheme set, changed to the one named
//   fallback <min> <max>                fall back from the enemy, between min and max metres
//   action_motion                       a script's interruptible motion through the brain's task
//   relation <other>                    hostility, reach and engagement towards the named entity
//   listen proximity                    logs the next proximity event the NPC raises
//   attach <key> <class> <bone> [model] hangs a new object on the bone, owned under the key
//   detach <key>                        the object of that key goes
//   teleport <x> <y> <z>                the world's teleport of the NPC
//   interact <other>                    binds the two in one act: each remembers the other
//   action_target <entity>|none         the brain's action target, set or dropped
//   lead <entity>                       the lead task guides the entity (the script waits at its
//                                       first part)
//   follow <entity>                     the follow task keeps near the entity
//   escort                              whom the lead and follow tasks serve, with their scripts
//   goto <n> [tolerance]                a script's go-to: walk to the level's cover n
//   cover_path <from> <to> [ex]         a script's walk between the level's covers (ex: the
//                                       extended form), the script's parts logged by name
//   map <x> <y> <z> [n]                 the AI map's answers about the point (and cover n) for
//                                       the NPC
//   interest <entity>|none              a script's interest: the whole body turns to look at it
//                                       (none: the look drops the scripted interests)
//   activity <id> [primary] [mode]      a speech activity by id (the slots and queue reported)
//   reload_gesture                      the class's reload gesture, after its speech activity
//   action <n> <degrees>                a scripted action (1: the knee attack) at that angle
//   grenade <target>                    throw a grenade at the named entity
//   cover <n>|none                      give the brain the level's cover n as its scripted cover
//   cover_clear <n>|none                clear the scripted cover (n: only when it is that one)
//   shoot                               the graph's "shoot" event under scripted fire: one shot
//                                       and its shooting gesture (logged)
//   event <name>                        the body's animation event of that name, as a motion
//                                       would tell it (the brain's wounded and fall events)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ai/scripts/ai_names.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "ai/tasks/scripted_task.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/console/cmd_base.h"
#include "core/containers/u_vector.h"
#include "core/log/log.h"
#include "core/strings/name_tables.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/session/entities/entity_manager.h"

namespace {

const char* order_text(const str_shared& s);

// The "listen proximity" order's listener: the first proximity event after the order is logged,
// then the NPC is let go.
struct proximity_logger final : base_npc::event_listener {
    void on_npc_event(base_npc& npc, base_npc::event_list list, const base_npc::npc_event& e) override {
        const uobject* o = e.object;
        log_printf("* [npc] %s: proximity event [%s] at %.2f m", order_text(npc.name),
                   o && o->name.c_str() ? o->name.c_str() : "", std::sqrt(e.value));
        npc.unlisten(list, this);
    }
} proximity_report;

const char* order_text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

struct npc_order {
    char npc[64] = {};
    char line[192] = {};
};
spin_lock g_order_lock;
u_vector<npc_order> g_orders;

void order_cmd(const char* args) {
    npc_order o;
    char rest[192] = {};
    if (!args || std::sscanf(args, "%63s %191[^\n]", o.npc, rest) != 2) {
        log_printf("usage: npc_order <npc> <order> [arguments]");
        return;
    }
    std::snprintf(o.line, sizeof o.line, "%s", rest);
    lock_guard<spin_lock> hold(g_order_lock);
    g_orders.push_back(o);
}
cmd_func order_command("npc_order", &order_cmd, cmd_enabled);

bool take_order(const char* name, npc_order& out) {
    lock_guard<spin_lock> hold(g_order_lock);
    for (uint32_t i = 0; i < g_orders.size(); ++i)
        if (std::strcmp(g_orders[i].npc, name) == 0) {
            out = g_orders[i];
            g_orders.erase(i);
            return true;
        }
    return false;
}

const char* item_name(const uobject* o) {
    return o && o->name.c_str() ? o->name.c_str() : "none";
}

// The console's motion and action-motion orders leave these calls in the NPC's saved requests: a
// save taken meanwhile keeps them by name, else the load drops them.
member_callback_registration ordered_motion_done_reg("human:on_ordered_motion_done",
                                                     member_function<&human::on_ordered_motion_done>(),
                                                     callback_kind::entity);
member_callback_registration
    ordered_action_motion_over_reg("human:on_ordered_action_motion_over",
                                   member_function<&human::on_ordered_action_motion_over>(),
                                   callback_kind::entity);

} // namespace

void human::report_state() {
    char stowed[160] = {};
    size_t used = 0;
    const inventory_item* hands = active_item();
    for (weak_ref& r : children) {
        const uobject* c = r.get<uobject>();
        const inventory_item* i = c ? uobject_cast<inventory_item>(c) : nullptr;
        if (!i || i == hands) continue;
        used += size_t(std::snprintf(stowed + used, sizeof stowed - used, "%s%s (pose %u)", used ? ", " : "",
                                     item_name(c), unsigned(attach_pose(c))));
        if (used >= sizeof stowed) break;
    }
    uint32_t alarm = 0;
    const bool has_alarm = get_property(str_shared("alarm"), alarm);
    log_printf("* [npc] %s: hands [%s] mode %u, stowed [%s], dispersion %.3f, alarm %u, fire script [%s] %u "
               "parts, action script %u parts",
               order_text(name), item_name(hands), unsigned(weapon_mode()), stowed,
               double(shoot_dispersion_coef), has_alarm ? unsigned(alarm) : 0u, order_text(fire_script.name),
               unsigned(fire_script.parts.size()), unsigned(action_script.parts.size()));
}

void human::report_activities(uint32_t id, const char* outcome) {
    char slots[160] = {};
    size_t used = 0;
    const uint32_t now = ai_clock_ms();
    for (const danger_activity& d : danger_activities) {
        const char* sep = used ? ", " : "";
        if (d.due == 0xFFFFFFFFu || d.name.empty())
            used += size_t(std::snprintf(slots + used, sizeof slots - used, "%s-", sep));
        else
            used += size_t(std::snprintf(slots + used, sizeof slots - used, "%s%s +%d", sep, d.name.c_str(),
                                         int(int64_t(d.due) - int64_t(now))));
        if (used >= sizeof slots) break;
    }
    const bool pending = g_level && g_level->speech.activity_pending();
    log_printf("* [npc] %s: activity %u %s, slots [%s], queue %u, request %s", order_text(name), unsigned(id),
               outcome, slots, unsigned(activities_queue.size()), pending ? "pending" : "none");
}

void human::on_ordered_motion_done(uint32_t) {
    log_printf("* [npc] %s: motion request [%s] completed, play-motion script %s", order_text(name),
               ordered_motion.is_null() ? "" : ordered_motion.c_str(),
               task_script == &script_slots[motion_script_slot] ? "calling back" : "done");
}

void human::on_ordered_action_motion_over() {
    log_printf("* [npc] %s: action motion over, brain state [%s], look %s", order_text(name),
               order_text(brain ? brain->current_anim_state() : str_shared()),
               brain && (brain->look.flags & 1u) ? "suspended" : "free");
}

void human::take_orders() {
    if (!name.c_str()) return;
    npc_order o;
    while (take_order(name.c_str(), o)) {
        char verb[32] = {}, a[64] = {}, b[64] = {}, c[64] = {};
        float f[4] = {};
        unsigned u[2] = {};
        std::sscanf(o.line, "%31s", verb);
        if (std::strcmp(verb, "fire") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1) {
            fire_order f_order;
            if (g_entity_manager) f_order.target = g_entity_manager->find_by_name(str_shared(a));
            log_printf("* [npc] %s: fire at [%s] %s", order_text(name), a,
                       vs_fire(f_order, true, false) ? "taken" : "refused");
        } else if (std::strcmp(verb, "cease") == 0) {
            log_printf("* [npc] %s: cease fire %s", order_text(name),
                       vs_fire(fire_order{}, false, false) ? "taken" : "refused");
        } else if (std::strcmp(verb, "weapon") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1) {
            vs_weapon_change(std::strcmp(a, "ranged") == 0, delegate());
            log_printf("* [npc] %s: weapon change to %s, action script %u parts", order_text(name), a,
                       unsigned(action_script.parts.size()));
        } else if (std::strcmp(verb, "fallback") == 0 &&
                   std::sscanf(o.line, "%*s %f %f", &f[0], &f[1]) == 2) {
            vs_fallback(uint32_t(f[0]), uint32_t(f[1]), delegate(), delegate());
            log_printf("* [npc] %s: fall back %u-%u m, script %u parts", order_text(name), unsigned(f[0]),
                       unsigned(f[1]), unsigned(script_slots[fallback_script_slot].parts.size()));
        } else if (std::strcmp(verb, "action_motion") == 0) {
            enable_action_motion(this, make_member_delegate<&human::on_ordered_action_motion_over>(this));
            log_printf("* [npc] %s: action motion %s", order_text(name),
                       brain && brain->action_motion.enabled ? "enabled" : "refused");
        } else if (std::strcmp(verb, "tasks") == 0) {
            char list[512] = "none";
            size_t at = 0;
            for (uint32_t i = 0; brain && i < brain->tasks.size() && at < sizeof list; ++i) {
                const int n = std::snprintf(list + at, sizeof list - at, "%s%s", i ? ", " : "",
                                            brain->tasks[i]->name());
                if (n < 0) break;
                at += size_t(n);
            }
            log_printf("* [npc] %s: tasks %s", order_text(name), list);
        } else if (std::strcmp(verb, "scheme") == 0) {
            if (brain && std::sscanf(o.line, "%*s %63s", a) == 1) brain->sound_scheme = str_shared(a);
            log_printf("* [npc] %s: sound scheme \"%s\"", order_text(name),
                       brain ? order_text(brain->sound_scheme) : "-");
        } else if (std::strcmp(verb, "state") == 0) {
            const ai_brain_unit* ab = human_brain();
            const scripted_task* t = ab ? ab->current_scripted_task() : nullptr;
            const ai_script* sc = t ? t->script() : nullptr;
            const str_shared st = brain ? brain->current_anim_state() : str_shared();
            char run[48] = "none";
            if (sc && t->part_index() >= sc->parts.size())
                std::snprintf(run, sizeof run, "done");
            else if (sc)
                std::snprintf(run, sizeof run, "at part %u of %u", unsigned(t->part_index()),
                              unsigned(sc->parts.size()));
            log_printf("* [npc] %s: brain state [%s], script %s", order_text(name), order_text(st), run);
        } else if (std::strcmp(verb, "dispersion") == 0 &&
                   std::sscanf(o.line, "%*s %f %f %f %f", &f[0], &f[1], &f[2], &f[3]) == 4) {
            set_vs_dispersion(f[0], f[1], uint32_t(f[2]), uint32_t(f[3]));
        } else if (std::strcmp(verb, "property") == 0 &&
                   std::sscanf(o.line, "%*s %63s %63s %f", a, b, &f[0]) == 3) {
            modify_property(a, int32_t(std::atoi(b)), uint32_t(f[0]));
        } else if (std::strcmp(verb, "gesture") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1) {
            const str_shared gesture = (*anim_state_names())[62];
            const bool played = play_gesture(str_shared(a), gesture, gesture, 2);
            const uint16_t layer = anim_param_index(gesture);
            const vs_value* v = layer < anim_params.size() ? &anim_params[layer] : nullptr;
            log_printf("* [npc] %s: gesture [%s] %s, layer motion %d", order_text(name), a,
                       played ? "played" : "refused",
                       v && v->type == vs_value::type_packed ? int(v->packed_v16()) : -1);
        } else if (std::strcmp(verb, "motion") == 0 &&
                   std::sscanf(o.line, "%*s %63s %63s %63s", a, b, c) >= 1) {
            npc_motion_request r;
            r.motion = str_shared(a);
            r.state = b[0] ? str_shared(b) : (*delta_body_part_names())[0];
            // A targeted motion: the body is to take the entity's pose for it.
            if (c[0]) {
                const weak_ref at =
                    g_entity_manager ? g_entity_manager->find_by_name(str_shared(c)) : weak_ref();
                if (!at.is_alive()) {
                    log_printf("~ npc_order: [%s] knows no entity [%s]", order_text(name), c);
                    continue;
                }
                r.target.set_entity(at);
            }
            r.on_done = make_member_delegate<&human::on_ordered_motion_done>(this, delegate::tag_entity);
            ordered_motion = r.motion;
            on_motion_request_begin(r, 0);
            const ai_script& s = script_slots[motion_script_slot];
            const bool begun = task_script == &s && s.name == r.motion;
            // The script's action hands the motion to the body layer the graph takes it from.
            const uint16_t layer = anim_param_index((*delta_body_part_names())[0]);
            const vs_value* v = layer < anim_params.size() ? &anim_params[layer] : nullptr;
            log_printf("* [npc] %s: motion request [%s] %s, play-motion script %u parts, layer motion %d",
                       order_text(name), a, begun ? "begun" : "refused",
                       begun ? unsigned(s.parts.size()) : 0u,
                       v && v->type == vs_value::type_packed ? int(v->packed_v16()) : -1);
        } else if (std::strcmp(verb, "motion_end") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1) {
            npc_motion_request r;
            r.motion = str_shared(a);
            const bool running = task_script == &script_slots[motion_script_slot];
            on_motion_request_end(r);
            log_printf("* [npc] %s: motion request [%s] ended, play-motion script %s", order_text(name), a,
                       !running ? "not running" : (task_script ? "still running" : "stopped"));
        } else if (std::strcmp(verb, "interest") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1) {
            if (std::strcmp(a, "none") == 0) {
                vs_set_interest_stop();
            } else {
                set_interest_params p;
                p.mode = interest_object;
                p.aim = aim_full_body;
                if (g_entity_manager) p.object = g_entity_manager->find_by_name(str_shared(a));
                if (!p.object.is_alive()) {
                    log_printf("~ npc_order: [%s] knows no entity [%s]", order_text(name), a);
                    continue;
                }
                vs_set_interest(p, delegate(), delegate());
            }
            log_printf("* [npc] %s: interest in [%s], %u scripted look items, interest script %s",
                       order_text(name), a, brain ? unsigned(brain->look.synthetic.size()) : 0u,
                       task_script == &script_slots[interest_script_slot] ? "running" : "not running");
        } else if (std::strcmp(verb, "activity") == 0 &&
                   std::sscanf(o.line, "%*s %f %f %f", &f[0], &f[1], &f[2]) >= 1) {
            static const char* const outcomes[] = {"not started", "started", "started primary", "queued"};
            const activity_start r = start_activity(uint32_t(f[0]), f[1] != 0.0f, uint32_t(f[2]));
            report_activities(uint32_t(f[0]), outcomes[uint32_t(r)]);
        } else if (std::strcmp(verb, "reload_gesture") == 0) {
            const bool played = play_reload_gesture();
            log_printf("* [npc] %s: reload gesture [%s] %s", order_text(name),
                       human_block_params ? order_text(human_block_params->reload_motion) : "",
                       played ? "played" : "refused");
            report_activities(reload_activity, "started");
        } else if (std::strcmp(verb, "action") == 0 && std::sscanf(o.line, "%*s %f %f", &f[0], &f[1]) == 2) {
            vs_action(uint32_t(f[0]), f[1] * 3.14159265f / 180.0f, delegate());
            const vs_value* v =
                action_angle_param < anim_params.size() ? &anim_params[action_angle_param] : nullptr;
            log_printf("* [npc] %s: action %u, action script %u parts, angle %.1f", order_text(name),
                       unsigned(f[0]), unsigned(action_script.parts.size()),
                       v && v->type == vs_value::type_fp32 ? double(v->as_fp32()) : -1.0);
        } else if (std::strcmp(verb, "grenade") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1) {
            weak_ref target;
            if (g_entity_manager) target = g_entity_manager->find_by_name(str_shared(a));
            scr_throw_grenade(delegate(), delegate(), target);
            log_printf("* [npc] %s: grenade at [%s], grenade script %u parts, %s", order_text(name), a,
                       unsigned(grenade_script.parts.size()),
                       task_script == &grenade_script ? "installed" : "not installed");
        } else if ((std::strcmp(verb, "cover") == 0 || std::strcmp(verb, "cover_clear") == 0) &&
                   std::sscanf(o.line, "%*s %63s", a) == 1) {
            const bool set = std::strcmp(verb, "cover") == 0;
            ucover_link cover;
            if (std::strcmp(a, "none") != 0) {
                char* end = nullptr;
                const unsigned long n = std::strtoul(a, &end, 10);
                cover.load_id(end != a && *end == 0 && n < link_no_id ? uint16_t(n) : link_no_id);
                // A cover the level's table does not hold is no cover to take.
                if (!cover.resolve()) {
                    log_printf("* [npc] %s: cover [%s] refused: the level has no such cover",
                               order_text(name), a);
                    continue;
                }
            }
            set_vs_cover(cover, set, delegate());
            const human_brain_unit* hb = human_brain();
            if (hb && hb->has_vs_cover())
                log_printf("* [npc] %s: scripted cover [%u]", order_text(name), unsigned(hb->vs_cover.id));
            else
                log_printf("* [npc] %s: scripted cover [empty]", order_text(name));
        } else if (std::strcmp(verb, "goto") == 0 && std::sscanf(o.line, "%*s %63s %f", a, &f[0]) >= 1) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(a, &end, 10);
            npc_goto_order g;
            g.block = this;
            g.cover = end != a && *end == 0 && n < link_no_id ? uint16_t(n) : link_no_id;
            g.tolerance = f[0];
            if (g.cover == link_no_id || !g_level || !g_level->covers.record(g.cover)) {
                log_printf("* [npc] %s: cover [%s] refused: the level has no such cover", order_text(name),
                           a);
                continue;
            }
            const ai_script& s = script_slots[goto_script_slot];
            vs_goto_target(g, delegate(), delegate());
            // Standing there already, no script runs.
            if (task_script == &s)
                log_printf("* [npc] %s: goto cover [%u] tolerance %.2f, script %u parts", order_text(name),
                           unsigned(g.cover), double(g.tolerance), unsigned(s.parts.size()));
            else
                log_printf("* [npc] %s: goto cover [%u] tolerance %.2f, no script", order_text(name),
                           unsigned(g.cover), double(g.tolerance));
        } else if (std::strcmp(verb, "cover_path") == 0 &&
                   std::sscanf(o.line, "%*s %u %u %63s", &u[0], &u[1], a) >= 2) {
            const bool ex = std::strcmp(a, "ex") == 0;
            npc_cover_path_order walk;
            walk.block = this;
            const ai_script& s = script_slots[cover_path_script_slot];
            const uint16_t from = u[0] < link_no_id ? uint16_t(u[0]) : link_no_id;
            const uint16_t to = u[1] < link_no_id ? uint16_t(u[1]) : link_no_id;
            if (ex)
                vs_play_cover_path_ex(walk, delegate(), delegate(), from, to);
            else
                vs_play_cover_path(walk, delegate(), delegate(), from, to);
            // The parts by name, in order: what the brain's scripted task is to run.
            char parts[400] = {};
            uint32_t at = 0;
            for (uint32_t i = 0; task_script == &s && i < s.parts.size() && at + 1 < sizeof parts; ++i) {
                const uint8_t id = s.parts[i].part;
                const char* n =
                    id < ai_part_names_count && ai_part_names()[id].name ? ai_part_names()[id].name : "?";
                const int w = std::snprintf(parts + at, sizeof parts - at, "%s%s%s", i ? " " : "",
                                            std::strncmp(n, "part_", 5) == 0 ? n + 5 : n,
                                            s.parts[i].on_exit ? "!" : "");
                if (w > 0) at = std::min<uint32_t>(at + uint32_t(w), sizeof parts - 1);
            }
            if (task_script == &s)
                log_printf("* [npc] %s: cover path%s [%u] -> [%u], script [%s]", order_text(name),
                           ex ? " ex" : "", u[0], u[1], parts);
            else
                log_printf("* [npc] %s: cover path%s [%u] -> [%u], no script", order_text(name),
                           ex ? " ex" : "", u[0], u[1]);
        } else if (std::strcmp(verb, "map") == 0 &&
                   std::sscanf(o.line, "%*s %f %f %f %63s", &f[0], &f[1], &f[2], a) >= 3) {
            // Every AI-map question the NPC answers about the point (and a cover of the level).
            const vec3f p{f[0], f[1], f[2]};
            map_position at, line_end, probe_end, from_end, plain_end;
            const bool resolved = resolve_map_position(p, at);
            vec3f w{0.0f, 0.0f, 0.0f};
            const bool world_ok = resolved && map_to_world(at, w);
            const bool valid = resolved && map_position_valid(at);
            const bool line = map_line_to(p, &line_end);
            const bool from = line_end.cell >= 0 && map_line_from(line_end, p, from_end);
            const bool plain = line_end.cell >= 0 && map_line_unfiltered(line_end, p, plain_end);
            const bool probe = probe_to_point(p, probe_end);
            map_position back_end;
            const bool probe_back = probe_end.cell >= 0 && probe_from(probe_end, ai_npc_position(), back_end);
            const bool reach = can_reach_point(p);
            char cover_text[96] = "";
            if (a[0]) {
                const unsigned long n = std::strtoul(a, nullptr, 10);
                const cover_record* c =
                    g_level && n < link_no_id ? g_level->covers.record(uint16_t(n)) : nullptr;
                std::snprintf(cover_text, sizeof cover_text, ", cover %s %s", a,
                              !c ? "unknown" : (can_reach_cover(*c, false) ? "reached" : "unreached"));
            }
            auto yn = [](bool b) { return b ? "yes" : "no"; };
            log_printf(
                "* [npc] %s: map at %.2f %.2f %.2f: on map %s (%.2f %.2f %.2f), free %s, line %s, line "
                "on %s, plain line %s, probe %s, probe back %s, route %s%s",
                order_text(name), double(p.x), double(p.y), double(p.z), yn(world_ok), double(w.x),
                double(w.y), double(w.z), yn(valid), yn(line), yn(from), yn(plain), yn(probe), yn(probe_back),
                yn(reach), cover_text);
        } else if (std::strcmp(verb, "shoot") == 0) {
            // As the scripted-fire block does: the flag on for the event, then as it was.
            const uint8_t was = human_flags;
            human_flags |= flag_scripted_fire;
            const uint32_t shots = shot_count;
            log_fire_trace = true;
            const bool fired = on_shoot_event();
            human_flags = was;
            log_printf("* [npc] %s: shoot event %s, shot count %u -> %u", order_text(name),
                       fired ? "fired" : "refused", unsigned(shots), unsigned(shot_count));
        } else if (std::strcmp(verb, "event") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1) {
            // As the body's animation tells it, for events no motion of the demo carries.
            on_movement_event(str_shared(a));
            on_anim_event(str_shared(a));
            if (brain) brain->on_anim_event(a);
        } else if ((std::strcmp(verb, "lead") == 0 || std::strcmp(verb, "follow") == 0) &&
                   std::sscanf(o.line, "%*s %63s", a) == 1) {
            const bool leads = std::strcmp(verb, "lead") == 0;
            const weak_ref other =
                g_entity_manager ? g_entity_manager->find_by_name(str_shared(a)) : weak_ref();
            if (!other.is_alive()) {
                log_printf("~ npc_order: [%s] knows no entity [%s]", order_text(name), a);
                continue;
            }
            // A lead goes to the entity named after the follower; without one, to where the NPC
            // stands.
            char goal_name[64] = "";
            const bool named_goal = leads && std::sscanf(o.line, "%*s %*s %63s", goal_name) == 1;
            const weak_ref goal = named_goal && g_entity_manager
                                      ? g_entity_manager->find_by_name(str_shared(goal_name))
                                      : get_self_ref();
            bool ok;
            if (leads) {
                lead_params config;
                config.follower.set(other.get<ref_counted>());
                config.goal_point.set(goal.get<ref_counted>());
                ok = vs_lead(config, nullptr);
            } else {
                follow_params config;
                config.leader.set(other.get<ref_counted>());
                ok = vs_follow(config, nullptr);
            }
            const human_brain_unit* hb = human_brain();
            const scripted_task* t = !hb     ? nullptr
                                     : leads ? static_cast<const scripted_task*>(&hb->lead)
                                             : &hb->follow;
            log_printf("* [npc] %s: %s [%s] %s, task \"%s\" script %u", order_text(name), verb, a,
                       ok ? "started" : "refused", t ? t->name() : "-", t ? unsigned(t->cur_scr_id) : 0u);
        } else if (std::strcmp(verb, "escort") == 0) {
            // Whom the lead and follow tasks serve, and their scripts: a save keeps both.
            const human_brain_unit* hb = human_brain();
            auto who = [](const weak_ref& r) {
                const uobject* u = r.get<uobject>();
                return u && u->name.c_str() ? u->name.c_str() : "-";
            };
            log_printf("* [npc] %s: leads [%s] script %u, follows [%s] script %u", order_text(name),
                       hb ? who(hb->lead.config.follower.link) : "-", hb ? unsigned(hb->lead.cur_scr_id) : 0u,
                       hb ? who(hb->follow.config.leader.link) : "-",
                       hb ? unsigned(hb->follow.cur_scr_id) : 0u);
        } else if (std::strcmp(verb, "report") == 0) {
            report_state();
        } else if (std::strcmp(verb, "relation") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1) {
            const uobject* other =
                g_entity_manager ? g_entity_manager->find_by_name(str_shared(a)).get<uobject>() : nullptr;
            if (!other) {
                log_printf("~ npc_order: [%s] knows no entity [%s]", order_text(name), a);
                continue;
            }
            const vec3f here{world.m[3][0], world.m[3][1], world.m[3][2]};
            const vec3f there{other->world.m[3][0], other->world.m[3][1], other->world.m[3][2]};
            log_printf("* [npc] %s: [%s] %s, %s, %s", order_text(name), a,
                       is_hostile_to(other) ? "hostile" : "not hostile",
                       within_reach(here, there, 1.0f) ? "within reach" : "out of reach",
                       can_engage(other) ? "engaged" : "not engaged");
        } else if (std::strcmp(verb, "listen") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1 &&
                   std::strcmp(a, "proximity") == 0) {
            listen(event_list::proximity, &proximity_report);
        } else if (std::strcmp(verb, "attach") == 0 &&
                   std::sscanf(o.line, "%*s %f %63s %63s %63s", &f[0], a, b, c) >= 3) {
            attach_request r;
            r.key = uint32_t(f[0]);
            r.object_class = str_shared(a);
            if (c[0]) r.visual = str_shared(c);
            attach_place p;
            p.bone = str_shared(b);
            const uobject* made = attach_object(r, p);
            const vec3f at =
                made ? vec3f{made->world.m[3][0], made->world.m[3][1], made->world.m[3][2]} : vec3f{};
            log_printf("* [npc] %s: attach %u [%s] at [%s] %s, %u owned, at %.2f %.2f %.2f", order_text(name),
                       unsigned(r.key), a, b, made ? "made" : "refused", unsigned(owned.size()), double(at.x),
                       double(at.y), double(at.z));
        } else if (std::strcmp(verb, "detach") == 0 && std::sscanf(o.line, "%*s %f", &f[0]) == 1) {
            attach_request r;
            r.key = uint32_t(f[0]);
            const uint32_t gone = detach_object(r);
            log_printf("* [npc] %s: detach %u: %u queued, %u owned", order_text(name), unsigned(r.key),
                       unsigned(gone), unsigned(owned.size()));
        } else if (std::strcmp(verb, "teleport") == 0 &&
                   std::sscanf(o.line, "%*s %f %f %f", &f[0], &f[1], &f[2]) == 3) {
            matrix m = world;
            m.m[3][0] = f[0];
            m.m[3][1] = f[1];
            m.m[3][2] = f[2];
            on_teleport(m, 0);
            log_printf("* [npc] %s: teleport to %.2f %.2f %.2f, stands at %.2f %.2f %.2f", order_text(name),
                       double(f[0]), double(f[1]), double(f[2]), double(world.m[3][0]), double(world.m[3][1]),
                       double(world.m[3][2]));
        } else if (std::strcmp(verb, "action_target") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1) {
            uobject* target = std::strcmp(a, "none") == 0 || !g_entity_manager
                                  ? nullptr
                                  : g_entity_manager->find_by_name(str_shared(a)).get<uobject>();
            if (target) {
                set_action_target(target);
            } else {
                clear_action_target();
            }
            log_printf("* [npc] %s: action target [%s]", order_text(name),
                       has_action_target() ? order_text(brain->action_target.get<uobject>()->name) : "");
        } else if (std::strcmp(verb, "interact") == 0 && std::sscanf(o.line, "%*s %63s", a) == 1) {
            weak_ref link = g_entity_manager ? g_entity_manager->find_by_name(str_shared(a)) : weak_ref();
            base_npc* other = uobject_cast<base_npc>(link.get<uobject>());
            const vec3f at =
                other ? vec3f{other->world.m[3][0], other->world.m[3][1], other->world.m[3][2]} : vec3f{};
            const bool bound = attach_interaction(other, at, 0, false, false, &g_orders);
            log_printf("* [npc] %s: interaction with [%s] %s, %s it, %u bound", order_text(name), a,
                       bound ? "bound" : "refused", knows_object(link, 1) ? "knows" : "does not know",
                       unsigned(interactions.size()));
            if (bound) detach_interaction(other, &g_orders);
        } else {
            log_printf("~ npc_order: [%s] takes no order \"%s\"", order_text(name), o.line);
        }
    }
}
