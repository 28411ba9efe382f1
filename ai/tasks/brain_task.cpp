/*
 * Decides which of an NPC's tasks has control and steps that task through the parts of its script.
 * The list asks its tasks in order and gives control to the first willing one, then updates it and
 * lets the brain run queued callbacks. A script task starts a part, updates it until it is done or
 * failed, and moves on; set_script is where scripts change, with exit parts of the old one and
 * enter parts of the new. Tasks reach the brain through their owning list, so a task outside a
 * list has none, and calls to the brain are guarded for that.
 */
#include "ai/tasks/brain_task.h"

#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_names.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/memory/global_heap.h"

namespace {

// A delegate value of a part.
constexpr uint8_t value_delegate = 11;
// The task list changes its current task at most this often in one think step.
constexpr uint32_t max_switches = 4;

// A value of another type gives a default-constructed delegate. The bytes are copied because the
// payload is raw storage.
delegate delegate_of(const vs_value& v) {
    delegate d;
    if (v.type == value_delegate) {
        static_assert(sizeof(delegate) <= vs_value::payload_bytes);
        __builtin_memcpy(&d, v.payload, sizeof d);
    }
    return d;
}

} // namespace

// ---- brain_task ----------------------------------------------------------------------------------

task_brain* brain_task::brain() const {
    return owner ? owner->brain() : nullptr;
}

void brain_task::activate(brain_task* previous) {
    on_activate(previous);
    if (task_brain* b = brain()) b->task_became_current(previous, this);
}

void brain_task::on_deactivate(brain_task* next) {
    (void)next;
    if (task_brain* b = brain()) b->task_stop_movement();
}

bool brain_task::load_state(archive_stream& ar, const own_script_list* npc) {
    (void)npc;
    return io(ar, "_part_stage", part_stage);
}

void brain_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    (void)npc;
    uint32_t stage = part_stage;
    io(ar, "_part_stage", stage);
}

// ---- ai_task -------------------------------------------------------------------------------------

bool ai_task::can_activate(bool restricted, bool dead) {
    (void)restricted, (void)dead;
    // An index past the last part makes the task unwilling; this is how a finished script gives up
    // control.
    return ref.script && ref.script->parts.size() > 0 && ref.part_index < ref.script->parts.size();
}

void ai_task::on_deactivate(brain_task* next) {
    brain_task::on_deactivate(next);
    // The lock has to go first: set_script returns at once on a locked task, and the old script
    // would stay.
    locked_ = false;
    set_script(nullptr);
}

bool ai_task::is_current() const {
    return owner && owner->current() == this;
}

const ai_part* ai_task::next_part() const {
    if (!ref.script || ref.part_index + 1 >= ref.script->parts.size()) return nullptr;
    return &ref.script->parts[ref.part_index + 1];
}

// Unlike set_script(nullptr), this starts no exit parts and tells the brain nothing; the lock and
// the callbacks stay as they are.
void ai_task::reset() {
    part_stage = 0;
    part_status = not_started;
    ref = ai_script_ref{};
}

void ai_task::begin_part(const ai_part& p) {
    task_brain* b = brain();
    if (b) b->task_part_started();
    // Set before start_part, which may already end the part; set afterwards, it would overwrite
    // done or failed and the part would be updated again.
    part_status = running;
    part_started_time = b ? b->task_now() : 0;
    start_part(p);
}

void ai_task::set_script(ai_script* s) {
    if (locked_) return;
    task_brain* b = brain();
    // A task outside a list, or in a list with no current task, counts as current too. While
    // another task has control, the script is swapped without exit parts or a change of
    // conditions.
    const bool current = !owner || owner->current() == this || owner->current() == nullptr;
    if (current) {
        before_script_change(s);
        if (const ai_script* out = ref.script) {
            // The exit parts start wherever the old script stood, and while ref still names it, so
            // a failure is logged under the right script.
            for (const ai_part& p : out->parts)
                if (p.on_exit) begin_part(p);
            if (b) b->task_schedule_heavy_update(0);
        }
    }
    if (b) b->task_script_set(s);
    ref.script = s;
    ref.part_index = 0;
    part_stage = 0;
    part_status = not_started;
    after_script_change(s);
    if (current && b) {
        // The new condition words begin as the brain's remembered ones. Both hooks see the old and
        // new sets before the old one is replaced, so a current condition that is in neither the
        // remembered set nor carried over by a hook is lost.
        uint32_t next[5];
        const uint32_t* mem = b->task_mem_preconds();
        for (int i = 0; i < 5; ++i)
            next[i] = mem[i];
        uint32_t* now = b->task_preconds();
        b->task_carry_conditions(now, next);
        carry_task_conditions(now, next);
        for (int i = 0; i < 5; ++i)
            now[i] = next[i];
        b->task_end_turn();
        b->task_mem_flags() |= mem_script_changed;
    }
    if (!s) return;
    const bool restricted = b && b->task_restricted(), dead = b && b->task_dead();
    // A task without control may take it on getting a script, but only if no task ahead of it is
    // willing and it is willing itself.
    if (!is_current() && owner && owner->current()) {
        if (!owner->none_before(this, restricted, dead) || !can_activate(restricted, dead)) return;
        owner->reselect(restricted, dead);
        if (!is_current()) return;
    }
    // The leading parts marked for it start at once; the last started stays the current part.
    while (ref.script && ref.part_index < ref.script->parts.size()) {
        const ai_part& p = ref.script->parts[ref.part_index];
        if (!p.on_enter) break;
        begin_part(p);
        // With parts enter, enter, plain, parts 0 and 1 start here and the index stays at 1.
        // part_status then speaks for part 1 alone, and update moves on to part 2 once that is
        // done.
        const ai_part* n = next_part();
        if (!n || !n->on_enter) break;
        ++ref.part_index;
    }
}

bool ai_task::start_part(const ai_part& p) {
    // Callback and lock parts finish within their start; the other parts are the brain's to carry
    // out.
    switch (p.part) {
    case ai_part_ids::part_set_path_completed_callback:
        path_completed_callback = delegate_of(p.data[0]);
        part_done(this, false);
        return true;
    case ai_part_ids::part_set_scr_failed_callback:
        fail_callback = delegate_of(p.data[0]);
        part_done(this, false);
        return true;
    case ai_part_ids::part_lock_task:
        // Locking twice counts as a failure, and part_failed then releases the lock.
        if (locked_) {
            part_failed(this, "task's been already locked");
        } else {
            locked_ = true;
            part_done(this, false);
        }
        return true;
    case ai_part_ids::part_unlock_task:
        if (!locked_) {
            part_failed(this, "task's been already unlocked");
        } else {
            locked_ = false;
            part_done(this, false);
        }
        return true;
    default:
        break;
    }
    task_brain* b = brain();
    return b && b->task_start_part(*this, p);
}

bool ai_task::update_part(const ai_part& p) {
    task_brain* b = brain();
    return b && b->task_update_part(*this, p);
}

void ai_task::part_done(brain_task* sender, bool forced) {
    (void)sender;
    // A late success does not hide a failure unless it is forced.
    if (part_status == failed && !forced) return;
    part_status = done;
}

void ai_task::part_failed(brain_task* sender, const char* reason) {
    (void)sender;
    part_status = failed;
    last_failure_ = reason ? reason : "";
    debug_msg("~[%s][%u] part [%s] failed [%s]", script_name(), unsigned(ref.part_index), part_name(),
              last_failure_);
    task_brain* b = brain();
    if (b) b->task_end_turn();
    // Without this a task that failed while locked could not be given another script.
    locked_ = false;
    // The callback serves once: it is queued for the brain to run later, then cleared, so a
    // further failure needs it set again.
    if (!fail_callback.empty()) {
        if (b) b->task_queue_callback(fail_callback);
        fail_callback.clear();
    }
}

void ai_task::on_path_completed() {
    if (!path_completed_callback.empty()) {
        if (task_brain* b = brain()) b->task_queue_callback(path_completed_callback);
        path_completed_callback.clear();
    }
}

bool ai_task::keeps_moving() const {
    if (!ref.script || ref.part_index >= ref.script->parts.size()) return false;
    return current_part().part != ai_part_ids::part_stop_moving;
}

// True lets update go on to another pass; false means the part is still running or has failed,
// which ends this step's work.
bool ai_task::run_current_part() {
    if (part_status == not_started || part_status == done) return true;
    if (part_status == failed) return false;
    const ai_part& p = current_part();
    uint32_t calls = 0;
    // A part in a stage other than 0 is updated again at once, up to eight times, so several
    // stages can pass in one call. A part at stage 0 gets one update.
    do {
        update_part(p);
        ++calls;
    } while (part_stage != 0 && part_status != done && part_status != failed && calls < 8);
    return part_status == done;
}

void ai_task::update(uint32_t elapsed) {
    task_brain* b = brain();
    uint32_t limit = 5, passes = 0;
    bool go_on = true;
    do {
        // A finished part is stepped past at the start of the next pass, which may fall in a later
        // call of update.
        if (ref.script && part_status == done) {
            part_status = not_started;
            ++ref.part_index;
            part_stage = 0;
            if (ref.part_index == ref.script->parts.size() && b) {
                constexpr uint32_t done_bit = ai_precond_ids::precond_scr_done;
                // The id picks a word and a bit: an id of 37 would be bit 5 of word 1. It is set
                // when the index moves just past the last part, before select_script runs.
                b->task_preconds()[done_bit >> 5] |= 1u << (done_bit & 31);
            }
        }
        // Cleared before the selection, so that at the end of the pass the flag tells whether this
        // pass changed the script.
        if (b) b->task_mem_flags() &= ~mem_script_changed;
        const bool restricted = b && b->task_restricted(), dead = b && b->task_dead();
        if (!can_activate(restricted, dead) || !select_script(elapsed, restricted, dead)) {
            set_script(nullptr);
            return;
        }
        if (part_status == not_started) begin_part(current_part());
        if (b) b->task_reassert_anim_state();
        go_on = ref.script && ref.part_index < ref.script->parts.size() ? run_current_part() : true;
        ++passes;
        // Parts that finish at once chain without bound; passes that switch scripts stop at five.
        if (passes >= limit && go_on && b && !(b->task_mem_flags() & mem_script_changed)) ++limit;
        if (!ref.script) on_no_script();
    } while (go_on && passes < limit);
    if (b) b->task_reassert_anim_state();
}

const char* ai_task::script_name() const {
    // c_str() is tested for null because the result goes to a %s format.
    return ref.script && ref.script->name.c_str() ? ref.script->name.c_str() : "no script";
}

const char* ai_task::part_name() const {
    if (!ref.script || ref.part_index >= ref.script->parts.size()) return "-";
    const uint8_t id = current_part().part;
    return id < ai_part_names_count ? ai_part_names()[id].name : "-";
}

bool ai_task::load_state(archive_stream& ar, const own_script_list* npc) {
    const uint32_t now = brain() ? brain()->task_now() : 0;
    // The reads keep the order of save_state; a field added to one belongs at the same place in
    // the other.
    io(ar, "_part_stage", part_stage);
    if (!ref.load(ar, npc)) return false;
    callback_ref::io(ar, 0, fail_callback);
    callback_ref::io(ar, 0, path_completed_callback);
    io(ar, "_partstatus", part_status);
    io(ar, "_cur_part_started_time", io_time_age(part_started_time, now));
    io(ar, "_locked", locked_);
    // An index equal to the part count is kept, as it marks a finished script; a larger one drops
    // the reference.
    if (ref.script && ref.part_index > ref.script->parts.size()) ref = ai_script_ref{};
    return !ar.failed();
}

void ai_task::save_state(archive_stream& ar, const own_script_list* npc) const {
    const uint32_t now = brain() ? brain()->task_now() : 0;
    // The archive takes references in both directions, so this const method hands it copies.
    uint32_t stage = part_stage, started = part_started_time;
    uint8_t status = part_status;
    bool lock = locked_;
    delegate fail = fail_callback, path = path_completed_callback;
    io(ar, "_part_stage", stage);
    ref.save(ar, npc);
    callback_ref::io(ar, 0, fail);
    callback_ref::io(ar, 0, path);
    io(ar, "_partstatus", status);
    io(ar, "_cur_part_started_time", io_time_age(started, now));
    io(ar, "_locked", lock);
}

// ---- brain_task_list -----------------------------------------------------------------------------

void brain_task_list::add(brain_task* t) {
    if (!t) return;
    // The order of adding is the order of priority. If the list cannot grow, the task gets no
    // owner and so no brain.
    if (brain_task** slot = tasks_.emplace_back()) {
        *slot = t;
        t->owner = this;
    }
}

void brain_task_list::remove(brain_task* t) {
    if (!t) return;
    // The task is dropped without being deactivated, so its exit parts do not run; stop_current is
    // the call that deactivates.
    if (current_ == t) current_ = nullptr;
    // After an erase the next task sits at the same index, so i moves on only when nothing was
    // removed.
    for (uint32_t i = 0; i < tasks_.size();) {
        if (tasks_[i] == t)
            tasks_.erase(i);
        else
            ++i;
    }
    t->owner = nullptr;
}

void brain_task_list::clear() {
    current_ = nullptr;
    for (brain_task* t : tasks_)
        t->owner = nullptr;
    tasks_.reset();
}

void brain_task_list::stop_current() {
    if (!current_) return;
    brain_task* t = current_;
    t->deactivate(nullptr, 1);
    current_ = nullptr;
}

brain_task* brain_task_list::first_willing(bool restricted, bool dead) const {
    // Tasks behind the first willing one are not asked. That matters because asking can change a
    // task: approach_task arms its timer there.
    for (brain_task* t : tasks_)
        if (t->can_activate(restricted, dead)) return t;
    return nullptr;
}

bool brain_task_list::reselect(bool restricted, bool dead) {
    brain_task* next = first_willing(restricted, dead);
    // When no task is willing, the current one stays and its own update decides what happens to
    // its script.
    if (!next || next == current_) return false;
    brain_task* previous = current_;
    // The old task leaves while current_ still points to it; if current_ had already moved on, its
    // set_script(nullptr) would skip the exit parts.
    if (previous) previous->deactivate(next, 0);
    current_ = next;
    next->activate(previous);
    return true;
}

bool brain_task_list::none_before(const brain_task* t, bool restricted, bool dead) const {
    for (brain_task* x : tasks_) {
        if (x == t) return true;
        if (x->can_activate(restricted, dead)) return false;
    }
    // A task that is not in the list gets false, even if no other task is willing.
    return false;
}

void brain_task_list::update(uint32_t elapsed, bool restricted, bool dead) {
    for (uint32_t switches = 0;; ++switches) {
        for (brain_task* t : tasks_)
            t->pre_update(elapsed);
        // After a switch the loop goes round again, so that what the new task and the callbacks
        // changed is weighed in the same think step.
        const bool switched = reselect(restricted, dead);
        if (current_) current_->update(elapsed);
        if (brain_) brain_->task_run_callbacks();
        // Tasks that take control from each other every time go on at the next think step.
        if (!switched || switches + 1 >= max_switches) return;
    }
}

uint32_t brain_task_list::current_index() const {
    for (uint32_t i = 0; i < tasks_.size(); ++i)
        if (tasks_[i] == current_) return i;
    return 0xFFFFFFFFu;
}

void brain_task_list::set_current_index(uint32_t i) {
    // Restores the pointer only, with no activate call. An index outside the list, such as the
    // 0xFFFFFFFF saved for no task, leaves current_ as it was.
    if (i < tasks_.size()) current_ = tasks_[i];
}

void brain_task_list::save_state(archive_stream& ar) const {
    uint32_t i = current_index();
    io(ar, "_cur_task", i);
}

bool brain_task_list::load_state(archive_stream& ar) {
    uint32_t i = 0xFFFFFFFFu;
    if (!io(ar, "_cur_task", i)) return false;
    set_current_index(i);
    return true;
}
