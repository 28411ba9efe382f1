/*
 * Keeps a task supplied with a script by id. select_script() asks script_may_continue() whether
 * the current one stands; if not, a failed status leads to the fail script through
 * switch_script(), and other cases to choose_default_script(). Both pass the id through
 * map_script_id() and use the brain's mem_script_changed flag to notice that the mapping has set a
 * script itself.
 */
#include "ai/tasks/scripted_task.h"

#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"

namespace {

// Each word holds 32 ids: id 37 is bit 5 of word 1.
bool holds(const uint32_t* set, uint32_t id) {
    return (set[id >> 5] >> (id & 31)) & 1u;
}

// A value of another type gives 0, and a negative one turns into a large unsigned number, so the
// range test in start_part() rejects both.
uint32_t number_of(const vs_value& v) {
    uint32_t n = 0;
    if (v.type == vs_value::type_u32 || v.type == vs_value::type_s32) __builtin_memcpy(&n, v.payload, 4);
    return n;
}

} // namespace

bool scripted_task::can_activate(bool restricted, bool dead) {
    (void)restricted;
    return !dead;
}

void scripted_task::reset() {
    ai_task::reset();
    cur_scr_id = 255;
    dest_scr_id = 0;
}

void scripted_task::after_script_change(const ai_script* next) {
    // The fail script is dropped with each change, so a script that wants its own must set it
    // again.
    fail_scr_id = 0;
    if (!next) cur_scr_id = 0;
}

bool scripted_task::start_part(const ai_part& p) {
    if (p.part == ai_part_ids::part_set_scr) {
        const uint32_t id = number_of(p.data[0]);
        if (id >= 1 && id <= 250)
            switch_script(uint8_t(id));
        else
            part_failed(this, "ai::part_set_scr : script not found");
        return true;
    }
    if (p.part == ai_part_ids::part_set_fail_scr) {
        fail_scr_id = uint8_t(number_of(p.data[0]));
        part_done(this, false);
        return true;
    }
    return ai_task::start_part(p);
}

void scripted_task::on_path_completed() {
    // A task that has already failed or ended keeps that status; the hook below runs regardless.
    if (status() == not_started || status() == running) set_status(path_completed);
    after_path_completed();
}

// The masks are copies, so a derived task can adjust them without altering the shared script.
bool scripted_task::is_interrupted_by(uint32_t precond) const {
    if (!script() || script()->parts.size() == 0) return false;
    precond_mask in = script()->interrupts, neg = script()->neg_interrupts;
    adjust_interrupts(in, neg);
    return in.test(precond);
}

void scripted_task::switch_script(uint8_t id) {
    task_brain* b = brain();
    // Cleared first, so that finding the flag set after the mapping can only mean it was raised
    // during that call.
    if (b) b->task_mem_flags() &= ~mem_script_changed;
    const uint8_t m = map_script_id(id);
    // The mapping may have given the task a script itself.
    if (b && (b->task_mem_flags() & mem_script_changed)) return;
    cur_scr_id = m;
    set_script(ai_script_registry::instance().find(m));
}

void scripted_task::run_script_id(uint8_t id) {
    cur_scr_id = id;
    set_script(ai_script_registry::instance().find(id));
}

uint8_t scripted_task::choose_default_script() {
    task_brain* b = brain();
    if (b) b->task_mem_flags() &= ~mem_script_changed;
    const uint8_t d = default_script_id();
    // Cleared a second time because default_script_id() may be overridden and raise the flag too;
    // only a change made by the mapping counts.
    if (b) b->task_mem_flags() &= ~mem_script_changed;
    const uint8_t m = map_script_id(d);
    if (!b || !(b->task_mem_flags() & mem_script_changed)) {
        cur_scr_id = m;
        set_script(ai_script_registry::instance().find(m));
    }
    return d;
}

bool scripted_task::script_may_continue() const {
    const ai_script* s = script();
    if (!s || s->parts.size() == 0) return false;
    precond_mask in = s->interrupts, neg = s->neg_interrupts;
    adjust_interrupts(in, neg);
    task_brain* b = brain();
    if (b) {
        const uint32_t* set = b->task_preconds();
        // A script stops when an interrupt bit is present or a negative one is absent: with the
        // set at 0110, interrupts 0100 stop it, and so do negative interrupts 0001.
        for (uint32_t w = 0; w < precond_mask::words; ++w)
            if ((in.w[w] & set[w]) || (neg.w[w] & ~set[w])) return false;
        if (holds(set, ai_precond_ids::precond_scr_done)) return false;
    }
    return status() != failed;
}

bool scripted_task::select_script(uint32_t elapsed, bool restricted, bool dead) {
    (void)elapsed, (void)restricted, (void)dead;
    task_brain* b = brain();
    uint8_t* inner = b ? &b->task_inner_state() : nullptr;
    const bool anew = inner && (*inner & 1u);
    if (!script_may_continue() || anew) {
        if (b) b->task_compute_preconds();
        // A request to start anew, bit 0 of the inner state, outranks a failure: the bit is
        // cleared and the default script is taken.
        if (status() == failed && !anew) {
            dest_scr_id = fail_script_id();
            switch_script(dest_scr_id);
        } else {
            if (inner) *inner &= uint8_t(~1u);
            choose_default_script();
        }
    }
    // Covers the case where the choice above left no script, such as a fail script id that the
    // registry does not find.
    if (!script()) choose_default_script();
    return script() && script()->parts.size() > 0 && part_index() < script()->parts.size();
}

bool scripted_task::load_state(archive_stream& ar, const own_script_list* npc) {
    if (!ai_task::load_state(ar, npc)) return false;
    uint32_t ids[3] = {};
    io(ar, "_cur_scr_id", ids[0]);
    io(ar, "_dest_scr_id", ids[1]);
    io(ar, "_fail_scr_id", ids[2]);
    if (ar.failed()) return false;
    // The ids are stored only after all three were read, so a failed archive leaves the current
    // ones in place.
    cur_scr_id = uint8_t(ids[0]);
    dest_scr_id = uint8_t(ids[1]);
    fail_scr_id = uint8_t(ids[2]);
    return true;
}

void scripted_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    ai_task::save_state(ar, npc);
    uint32_t ids[3] = {cur_scr_id, dest_scr_id, fail_scr_id};
    io(ar, "_cur_scr_id", ids[0]);
    io(ar, "_dest_scr_id", ids[1]);
    io(ar, "_fail_scr_id", ids[2]);
}

bool move_away_task::can_activate(bool restricted, bool dead) {
    task_brain* b = brain();
    return !dead && !restricted && b && holds(b->task_preconds(), ai_precond_ids::precond_player_pushing) &&
           !b->task_moving_on_path();
}
