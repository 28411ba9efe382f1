// The host's brain packs what a client needs to show its NPC; a client's brain applies it: the
// enemy it looks at, the part's action it replays once per action counter, the jump it starts once
// per jump counter, and otherwise the walk or the stand its speed says.
#include "ai/brain/client_state.h"

#include "ai/brain/ai_brain_unit.h"
#include "ai/covers/cover_manager.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/log/log.h"
#include "core/strings/name_tables.h"

// Writes into a record the caller passes in and changes just the fields put here; the task's own
// bits 5-12 and 26-31 of w0 keep what they held. The value field has two possible writers in this
// method, the jump's link and then the enemy's id, and the later one wins.
void ai_brain_unit::pack_client_state(client_state& r) {
    ai_npc* npc = owner();
    const bool alive = npc && npc->ai_npc_alive();
    // Lowered first, since a record reused from an earlier pack could still say its value is an
    // enemy's id.
    r.w1 &= ~(1u << 9);
    uint8_t type = movement.movement_type;
    // A jump shows only while a live NPC still has one to make.
    if (type == ai_animation::jump && (!alive || movement.jump_script.empty())) type = 0;
    client_state::put(r.w0, 21, 5, action_counter);
    client_state::put(r.w1, 0, 2, type);
    client_state::put(r.w1, 2, 5, jump_counter);
    const uint32_t task = tasks.current_index();
    // The field is five bits wide, so a larger index is written as 31, none; masking alone would
    // turn task 40 into task 8.
    client_state::put(r.w0, 0, 5, task < 31 ? task : 31);
    client_state::put(r.w1, 10, 2, client_state::code_of(mental_state));
    if (type == ai_animation::jump) {
        client_state::put(r.w1, 7, 2, 0);
        client_state::put(r.w1, 16, 16, movement.jump_script.back());
    }
    // The task's part: its id, and that the task adds nothing of its own.
    if (brain_task* t = tasks.current())
        if (ai_task* a = t->as_ai_task())
            if (a->script() && a->part_index() < a->script()->parts.size())
                client_state::put(r.w0, 13, 8, a->current_part().part);
    const uint32_t now = npc ? npc->ai_clock_ms() : 0;
    // The signed difference keeps the comparison right when the clock wraps. With the next send at
    // 1150, a pack at 1100 gives -50 and leaves the enemy out, while one at 1150 sends it and
    // moves the limit to 1300.
    if (npc && int32_t(now - next_enemy_send) >= 0 && enemy.is_alive()) {
        const uint16_t id = npc->ai_entity_id(enemy);
        if (id != 0xFFFF) {
            client_state::put(r.w1, 9, 1, 1);
            client_state::put(r.w1, 8, 1, 0);
            client_state::put(r.w1, 16, 16, id);
            const uint64_t next = uint64_t(now) + 150;
            next_enemy_send = next > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(next);
        }
    }
}

// True means the record was spent on the look, and the caller then goes no further with it.
bool ai_brain_unit::client_update_types(const client_state& r) {
    if (!r.has_enemy() || !owner()) return false;
    const weak_ref e = owner()->ai_entity_of_id(r.value());
    if (!e.is_alive()) return false;
    client_look = e;
    refresh_look_now();
    return true;
}

// Returns true when the part took the record, which keeps apply_client_state from putting the walk
// or the stand over its animation.
bool ai_brain_unit::apply_client_action(const client_state& r) {
    ai_npc* npc = owner();
    if (!npc) return false;
    const uint8_t mental = client_state::mental_of(r.mental_code());
    if (mental != mental_state) {
        set_mental_state(mental);
        store_mental_state(mental, npc->ai_clock_ms());
    }
    // Five-bit counters are compared, so a local count of 37 matches 5 in the record, and a record
    // repeated with the same count does not replay its action.
    const bool applied = r.action_counter() == (action_counter & 31u);
    const bool jump = r.movement_type() == ai_animation::jump && r.jump_counter() != (jump_counter & 31u);
    bool handled = false;
    namespace P = ai_part_ids;
    switch (r.part()) {
    case P::part_play_cover_action:
    case P::part_script_action:
        if (!applied && !npc->ai_play_motion_index(r.value(), r.flag8(), r.flag7()))
            log_printf("!G cannot play motion [%u] for [%s]", unsigned(r.value()), npc->ai_npc_name());
        handled = true;
        break;
    case P::part_play_sound:
        if (!applied) {
            if (r.value() >= brain_event_names_count)
                log_printf("~G client record: brain event %u past the table for [%s]", unsigned(r.value()),
                           npc->ai_npc_name());
            else if (!npc->ai_play_brain_event(r.value()))
                log_printf("!G cannot play sound [%s] for [%s]", (*brain_event_names())[r.value()].c_str(),
                           npc->ai_npc_name());
        }
        handled = true;
        break;
    case P::part_danger_activity:
        if (!applied) npc->ai_activity(uint8_t(r.value()));
        handled = true;
        break;
    case P::part_target_action:
    case P::part_set_action: {
        if (applied) return true;
        // The value is a raw 16-bit number from the record, so it is checked before it indexes the
        // name table.
        if (r.value() >= anim_state_names_count) {
            log_printf("~G client record: animation state %u past the table for [%s]", unsigned(r.value()),
                       npc->ai_npc_name());
            return true;
        }
        const str_shared name = (*anim_state_names())[r.value()];
        if (r.part() == P::part_set_action)
            set_anim_state_named(name, true);
        else if (name == str_shared("reset"))
            target_action = name;
        else
            set_target_action(name);
        return true;
    }
    default:
        handled = apply_client_task_part(r, applied);
        break;
    }
    // A link past the table leaves jump_counter alone; without a graph or covers to check against,
    // the jump is taken as started.
    if (jump) {
        ai_map_object* map = npc->ai_map();
        const cover_manager* covers = map && map->graph() ? map->graph()->covers() : nullptr;
        if (covers && r.value() >= covers->move_links().size())
            log_printf("~G client record: move link %u past the table for [%s]", unsigned(r.value()),
                       npc->ai_npc_name());
        else
            // The host walks the jump; the client takes it as started and plays its link.
            jump_counter = r.jump_counter();
    }
    action_counter = r.action_counter();
    return handled;
}

void ai_brain_unit::apply_client_state(const client_state& r, float speed) {
    if (client_update_types(r)) return;
    if (apply_client_action(r)) return;
    // A cover jump or type 3 keeps its animation; a walking record with no handled part gets move
    // above 0.1 and idle at 0.1 or below.
    if (r.movement_type() != 0) return;
    if (owner() && owner()->ai_npc_alive())
        set_anim_state_named(str_shared(speed > 0.1f ? "move" : "idle"), false);
}
