#include "ai/tasks/escort_tasks.h"

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/patrol_path_task.h"
#include "core/archive/archive_stream.h"

bool lead_task::start(const weak_ref& target, const void* by) {
    if (!target.is_alive()) return false;
    follower = target;
    block = by;
    ++starts;
    switch_script(ai_script_ids::scr_lead_player);
    return true;
}

void lead_task::reset(const void* by) {
    if (by && leading() && by != block) return;
    follower.reset();
    block = nullptr;
}

uint8_t lead_task::default_script_id() {
    return leading() ? uint8_t(ai_script_ids::scr_lead_player) : fail_default;
}

bool follow_task::start(const weak_ref& target, const void* by) {
    if (!target.is_alive()) return false;
    leader = target;
    block = by;
    ++starts;
    switch_script(ai_script_ids::scr_follow);
    return true;
}

void follow_task::release() {
    leader.reset();
    block = nullptr;
}

uint8_t follow_task::default_script_id() {
    return following() ? uint8_t(ai_script_ids::scr_follow) : fail_default;
}

bool lead_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    weak_ref who;
    io_patrol_link(ar, "follower", who);
    if (ar.failed()) return false;
    follower = who;
    block = nullptr;
    return true;
}

void lead_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    weak_ref who = follower;
    io_patrol_link(ar, "follower", who);
}

bool follow_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!scripted_task::load_state(ar, npc)) return false;
    weak_ref who;
    io_patrol_link(ar, "leader", who);
    if (ar.failed()) return false;
    leader = who;
    block = nullptr;
    return true;
}

void follow_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    scripted_task::save_state(ar, npc);
    weak_ref who = leader;
    io_patrol_link(ar, "leader", who);
}
