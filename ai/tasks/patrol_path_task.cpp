/*
 * Runs a scripted walk along patrol points, from the order to its report. start stores the request
 * and switches to a patrol script, whose parts then pick the joining point, set the goal, follow
 * the path and report the end. Everything hangs on request.first: while that link lives the task
 * counts as playing and may activate, and stop ends the walk by dropping it. A failed part makes
 * the next search rejoin at the nearest point. Patrol queries and goals go through the host, while
 * callbacks are queued on the brain.
 */
#include "ai/tasks/patrol_path_task.h"

#include <cmath>

#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/containers/u_vector.h"
#include "core/refs/object_links.h"

namespace {

// Values of any other type read as 0. A signed -1 comes out as 0xFFFFFFFF, because the four bytes
// are copied as they are.
uint32_t patrol_number(const vs_value& v) {
    uint32_t n = 0;
    if (v.type == vs_value::type_u32 || v.type == vs_value::type_s32) __builtin_memcpy(&n, v.payload, 4);
    return n;
}

float patrol_segment_distance(const vec3f& p, const vec3f& a, const vec3f& b) {
    const vec3f ab{b.x - a.x, b.y - a.y, b.z - a.z}, ap{p.x - a.x, p.y - a.y, p.z - a.z};
    const float len2 = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
    float t = len2 > 0.0f ? (ap.x * ab.x + ap.y * ab.y + ap.z * ab.z) / len2 : 0.0f;
    // Clamping keeps the nearest spot on the segment. From (0,0,0) to (10,0,0), a position at
    // (12,0,0) gives t = 1.2, held at 1, and a distance of 2. A segment of no length has t = 0 and
    // measures to a.
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const vec3f d{a.x + ab.x * t - p.x, a.y + ab.y * t - p.y, a.z + ab.z * t - p.z};
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

} // namespace

// One routine serves both directions, so the stored form cannot drift apart. When writing, a dead
// link or absent entity services store link_no_id; when reading, the link is always replaced, by
// an empty one if the id cannot be resolved.
void io_patrol_link(archive_stream& ar, const char* key, weak_ref& link) {
    entity_link_services* s = object_links_entity_services();
    uint16_t id = link_no_id;
    if (ar.is_writer()) {
        const ref_counted* e = link.get<ref_counted>();
        id = s && e ? s->entity_id(e) : link_no_id;
    }
    io(ar, key, io_entity_link(id));
    if (!ar.is_writer()) link = s && id != link_no_id ? s->entity_by_id(id) : weak_ref();
}

void patrol_path_task::start(const path_request& r, const void* by) {
    // Has to be read before the request is replaced, since playing() looks at request.first.
    const bool was_playing = playing();
    ++(was_playing ? restarts : starts);
    request = r;
    block = by;
    // A restart leaves resume_from_nearest, new_start and the current patrol_target as they are; a
    // fresh start resets both flags.
    if (was_playing) {
        switch_script(ai_script_ids::scr_play_path_continue);
        return;
    }
    resume_from_nearest = false;
    new_start = true;
    switch_script(ai_script_ids::scr_play_path);
}

void patrol_path_task::stop() {
    // The count and the script switch must come before the link is reset, or playing() would
    // already be false. Both callbacks are dropped uncalled, so a stop from outside reports
    // nothing to the block.
    if (playing()) {
        ++stops;
        switch_script(ai_script_ids::scr_soft_stop_play_path);
    }
    resume_from_nearest = false;
    request.first.reset();
    request.on_completed.clear();
    request.on_failed.clear();
    block = nullptr;
}

// Unlike stop, this keeps the request, so playing() stays true and the task may still activate.
void patrol_path_task::soft_stop() {
    if (playing()) switch_script(ai_script_ids::scr_soft_stop_play_path);
}

bool patrol_path_task::can_activate(bool restricted, bool dead) {
    (void)restricted;
    return !dead && playing();
}

// The request is not touched, so an interrupted walk can activate again later. The turn value is
// reset here because a part_face_path cut short never reaches its own reset.
void patrol_path_task::on_deactivate(brain_task* next) {
    scripted_task::on_deactivate(next);
    if (host) {
        host->patrol_set_turn_on_place(0.0f);
        host->patrol_clear_path();
    }
}

uint8_t patrol_path_task::default_script_id() {
    task_brain* b = brain();
    const uint32_t bit = ai_precond_ids::precond_player_pushing;
    // Conditions are packed 32 to a word: a bit number of 37 would be word 1, bit 5. A pushing
    // player takes precedence over the path.
    if (b && (b->task_preconds()[bit >> 5] >> (bit & 31)) & 1u) return ai_script_ids::scr_move_away;
    return ai_script_ids::scr_play_path;
}

// The answer is the far end of the nearest segment, so the NPC goes on and not back. With points
// at (0,0,0) and (10,0,0) and the NPC at (5,0,1), the start is about 5.1 away but the segment only
// 1, so the second point is returned.
weak_ref patrol_path_task::nearest_point(const weak_ref& start) const {
    if (!host) return start;
    const vec3f me = host->patrol_npc_position();
    ai_patrol_point_info first;
    if (!host->patrol_point_at(start, first)) return start;
    weak_ref best = start;
    const vec3f d0{first.position.x - me.x, first.position.y - me.y, first.position.z - me.z};
    float best_distance = std::sqrt(d0.x * d0.x + d0.y * d0.y + d0.z * d0.z);
    // Depth first; each point is entered once. A link back to a visited point ends the walk from
    // the point that holds it.
    u_small_vector<const void*, 10> visited;
    struct frame {
        weak_ref point;
        ai_patrol_point_info info;
        uint32_t next_link;
    };
    u_small_vector<frame, 10> stack;
    if (!visited.push_back(start.get<ref_counted>()) || !stack.push_back(frame{start, first, 0})) return best;
    while (stack.size() > 0) {
        // Taken anew on each turn, as the push at the end of the loop may move the frames. Nothing
        // uses it after that push.
        frame& f = stack[stack.size() - 1];
        if (f.next_link >= ai_patrol_point_info::link_count) {
            stack.pop_back();
            continue;
        }
        // The index moves on before the checks, so a skipped link is not looked at again.
        const weak_ref link = f.info.links[f.next_link++];
        if (!link.is_alive()) continue;
        const void* key = link.get<ref_counted>();
        bool seen = false;
        for (const void* v : visited)
            seen = seen || v == key;
        if (seen) {
            stack.pop_back();
            continue;
        }
        ai_patrol_point_info info;
        if (!host->patrol_point_at(link, info)) continue;
        const float d = patrol_segment_distance(me, f.info.position, info.position);
        // The strict comparison keeps the point found first when two are equally near.
        if (d < best_distance) {
            best_distance = d;
            best = link;
        }
        // If either list cannot grow, the search ends with the best point so far.
        if (!visited.push_back(key) || !stack.push_back(frame{link, info, 0})) break;
    }
    return best;
}

bool patrol_path_task::start_part(const ai_part& p) {
    using namespace ai_part_ids;
    task_brain* b = brain();
    const uint32_t now = b ? b->task_now() : 0;
    switch (p.part) {
    case part_find_patrol_start:
        if (request.flags[path_request::start_from_nearest] || resume_from_nearest) {
            // Cleared on use, so one failure causes one rejoin at the nearest point unless the
            // order itself asks for it.
            resume_from_nearest = false;
            patrol_target = nearest_point(request.first);
        } else {
            patrol_target = request.first;
        }
        new_start = false;
        part_done(this, false);
        return true;
    case part_get_patrol_path: {
        // The signed difference keeps the test right when the clock wraps. With a limit of 5000, a
        // time of 4000 gives -1000 and is refused, while 5000 gives 0 and is tried again.
        const bool known_unreachable = unreachable.is_alive() &&
                                       unreachable.get<ref_counted>() == patrol_target.get<ref_counted>() &&
                                       int32_t(now - unreachable_until) < 0;
        if (!patrol_target.is_alive() || known_unreachable || !host) {
            part_failed(this, "part_get_patrol_path: no target or target is unreachable");
            return true;
        }
        ai_patrol_point_info info;
        const bool is_point = host->patrol_point_at(patrol_target, info);
        const float tolerance = request.flags[path_request::match_exact_goal] ? 0.2f : -1.0f;
        // An entity that is no patrol point may move, so it is saved as a target and its goal is
        // set to follow it.
        if (!is_point) host->patrol_save_target(patrol_target);
        if (!host->patrol_set_goal(patrol_target, tolerance, !is_point)) {
            // Remembering the target keeps retries within the next 3000 ms from asking for the
            // same path again.
            unreachable = patrol_target;
            unreachable_until = now + unreachable_ms;
            part_failed(this, "part_get_patrol_path: unreachable");
            return true;
        }
        if (cur_scr_id == ai_script_ids::scr_play_path_continue) host->patrol_clear_face_target();
        part_done(this, false);
        return true;
    }
    case part_patrol_follow_path: {
        // The brain's move-path part at the asked speed kind.
        ai_part move;
        move.part = part_move_path;
        move.data[0].set_u32(request.movement_type);
        return scripted_task::start_part(move);
    }
    case part_patrol_path_completed: {
        // Copied first because stop() clears the request's delegates. It is queued only when the
        // part's first value is 1; otherwise the walk ends unreported.
        const delegate done = request.on_completed;
        stop();
        if (!done.empty() && patrol_number(p.data[0]) == 1 && b) b->task_queue_callback(done);
        part_done(this, false);
        return true;
    }
    case part_patrol_fail_callback:
        // The request stays in place, so the walk still counts as playing after the failure is
        // reported.
        if (!request.on_failed.empty() && b) b->task_queue_callback(request.on_failed);
        part_done(this, false);
        return true;
    case part_face_path:
        if (!request.flags[path_request::exact_rotation]) {
            part_done(this, false);
            return true;
        }
        // The raised value lasts until update_part sees the turn done or the task is deactivated.
        if (host) host->patrol_set_turn_on_place(1.1f);
        return scripted_task::start_part(p);
    case part_wait_for_movement:
        // The walk holds at a patrol point or goes on from it: the brain's part would end it.
        if (host && host->patrol_walk_goes_on()) return true;
        return scripted_task::start_part(p);
    default:
        return scripted_task::start_part(p);
    }
}

bool patrol_path_task::update_part(const ai_part& p) {
    using namespace ai_part_ids;
    switch (p.part) {
    case part_patrol_follow_path: {
        // Must build the same part as start_part does, since the script's own part still carries
        // the patrol id and not the move-path one.
        ai_part move;
        move.part = part_move_path;
        move.data[0].set_u32(request.movement_type);
        return scripted_task::update_part(move);
    }
    case part_wait_for_movement:
        // Returning without part_done keeps the wait open; the base part gets its turn once the
        // walk no longer goes on.
        if (host && host->patrol_walk_goes_on()) return true;
        return scripted_task::update_part(p);
    case part_face_path:
        if (host && host->patrol_turn_done()) {
            host->patrol_set_turn_on_place(0.0f);
            part_done(this, false);
            return true;
        }
        return scripted_task::update_part(p);
    default:
        return scripted_task::update_part(p);
    }
}

bool patrol_path_task::on_move_facing(move_step& r, float dt) {
    if (!request.flags[path_request::fire_while_move] || !host) return false;
    vec3f e;
    bool faced = false;
    if (is_current() && host->patrol_enemy(e)) {
        const vec3f me = host->patrol_npc_position();
        const float dx = e.x - me.x, dy = e.y - me.y, dz = e.z - me.z;
        // Compares squares, 400 being 20 squared. Height counts: an enemy 20 m away on the level
        // and 3 m up gives 409 and is not faced.
        if (dx * dx + dy * dy + dz * dz <= 400.0f)
            faced = host->patrol_face_enemy(r, 20.0f, dt, "patrol_path_task::on_move_facing 2");
    }
    if (!faced) host->patrol_facing_tag("patrol_path_task::on_move_facing 1", false);
    return faced;
}

void patrol_path_task::part_failed(brain_task* sender, const char* reason) {
    // Set before the base handles the failure, so it already holds if a new script is chosen
    // there. This applies to any failed part, not just the path ones.
    resume_from_nearest = true;
    scripted_task::part_failed(sender, reason);
}

// Fields must be read in the order save_state writes them. They go into locals first, so a failed
// archive leaves the current request and target unchanged, though the base state has been loaded
// by then.
bool patrol_path_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    weak_ref first, target;
    uint8_t movement = 0, flags = 0;
    io_patrol_link(ar, "start", first);
    io(ar, "movement_type", movement);
    io(ar, "flags", io_bits8(flags));
    bool has_action = false;
    io(ar, "_action_play", has_action);
    io_patrol_link(ar, "_patrol_target", target);
    if (ar.failed()) return false;
    request = path_request{};
    request.first = first;
    request.movement_type = movement;
    // Bits 0 to 3 are the request's options, and bits 4 and 5 the task's own flags. A stored 0x12
    // means start from nearest plus resume from nearest.
    for (int i = 0; i < 4; ++i)
        request.flags[i] = (flags >> i) & 1u;
    resume_from_nearest = (flags >> 4) & 1u;
    new_start = (flags >> 5) & 1u;
    // The block that waited for the walk is the level script's: its calls are not part of the
    // brain's save, so a loaded walk ends without telling it.
    (void)has_action;
    block = nullptr;
    patrol_target = target;
    return true;
}

void patrol_path_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    // Copies are needed because the io calls take references they can write through, and this
    // method is const.
    weak_ref first = request.first, target = patrol_target;
    uint8_t movement = request.movement_type;
    uint8_t flags = 0;
    for (int i = 0; i < 4; ++i)
        flags |= uint8_t(request.flags[i] ? 1u << i : 0u);
    flags |= uint8_t((resume_from_nearest ? 0x10u : 0u) | (new_start ? 0x20u : 0u));
    io_patrol_link(ar, "start", first);
    io(ar, "movement_type", movement);
    io(ar, "flags", io_bits8(flags));
    bool has_action = !request.on_completed.empty() || !request.on_failed.empty();
    io(ar, "_action_play", has_action);
    io_patrol_link(ar, "_patrol_target", target);
}
