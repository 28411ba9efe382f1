// brain_task: one way a brain behaves; ai_task: the task that runs an AI script part by part
// through its brain's part executors, handles the lock and callback parts itself, ends or replaces
// the script and saves its progress; brain_task_list: a brain's tasks in priority order, where the
// first that wants control becomes current.
//
// The tasks reach their brain through task_brain, which the brain implements; the part executors,
// the carry-over of conditions and the movement notifications are the brain's.
//
// Threads: the game thread inside the brain's think step; nothing is locked.
#pragma once

#include <cstdint>

#include "ai/scripts/ai_script_registry.h"
#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"

class archive_stream;
struct move_step;

// The brain's memory-flag bit a script switch sets until its task has run the new script.
constexpr uint32_t mem_script_changed = 1u << 3;
class brain_task;
class brain_task_list;
class ai_task;

// What tasks ask of their brain.
class task_brain {
  public:
    // The part executors: start or run a part (true: the part was taken); they later call the
    // task's part_done or part_failed.
    virtual bool task_start_part(ai_task& t, const ai_part& p) {
        (void)t, (void)p;
        return false;
    }
    virtual bool task_update_part(ai_task& t, const ai_part& p) {
        (void)t, (void)p;
        return false;
    }
    // Calls run after the current task's update, newest first.
    virtual void task_queue_callback(const delegate& d) = 0;
    virtual void task_run_callbacks() = 0;
    // The precondition set ("_preconds"), the remembered one ("_mem_preconds"), five words each,
    // and the state word ("_mem"; bit 3: the script changed this step).
    virtual uint32_t* task_preconds() = 0;
    virtual const uint32_t* task_mem_preconds() = 0;
    virtual uint32_t& task_mem_flags() = 0;
    // The brain's carry-over rule: what of the current set survives into the next.
    virtual void task_carry_conditions(const uint32_t* current, uint32_t* next) { (void)current, (void)next; }
    virtual uint32_t task_now() const = 0;
    // Counts a part start (five bits, wrapping).
    virtual void task_part_started() {}
    virtual void task_schedule_heavy_update(uint32_t ms) { (void)ms; }
    virtual void task_end_turn() {}
    virtual void task_stop_movement() {}
    virtual void task_became_current(brain_task* previous, brain_task* current) {
        (void)previous, (void)current;
    }
    virtual void task_script_set(const ai_script* s) { (void)s; }
    virtual void task_reassert_anim_state() {}
    virtual bool task_restricted() const { return false; }
    // The brain's inner-state flags ("_inner_state"; bit 0: choose a script anew).
    virtual uint8_t& task_inner_state() = 0;
    // The brain computes this step's preconditions now unless it already did.
    virtual void task_compute_preconds() {}
    // The brain's NPC moves along a path.
    virtual bool task_moving_on_path() const { return false; }
    virtual bool task_dead() const { return false; }

  protected:
    ~task_brain() = default;
};

class brain_task {
  public:
    virtual ~brain_task() = default;
    virtual bool can_activate(bool restricted, bool dead) = 0;
    virtual void on_activate(brain_task* previous) { (void)previous; }
    virtual void activate(brain_task* previous);
    virtual void on_deactivate(brain_task* next);
    virtual void deactivate(brain_task* next, uint32_t how) {
        (void)how;
        on_deactivate(next);
    }
    virtual bool load_state(archive_stream& ar, const own_script_list* npc);
    virtual void save_state(archive_stream& ar, const own_script_list* npc) const;
    virtual void pre_update(uint32_t elapsed) { (void)elapsed; }
    virtual void update(uint32_t elapsed) = 0;
    virtual bool start_part(const ai_part& p) {
        (void)p;
        return false;
    }
    virtual bool update_part(const ai_part& p) {
        (void)p;
        return false;
    }
    virtual void part_done(brain_task* sender, bool forced) { (void)sender, (void)forced; }
    virtual void part_failed(brain_task* sender, const char* reason) { (void)sender, (void)reason; }
    virtual bool keeps_moving() const { return true; }
    virtual void on_path_failed(const char* reason) { part_failed(this, reason); }
    virtual ai_task* as_ai_task() { return nullptr; }
    virtual const char* name() const = 0;
    virtual const char* script_name() const { return "unknown-script"; }
    virtual const char* part_name() const { return "unknown-part"; }

    brain_task_list* owner = nullptr;
    uint32_t part_stage = 0;

    task_brain* brain() const;
};

class ai_task : public brain_task {
  public:
    enum : uint8_t { not_started = 0, running = 1, path_completed = 3, done = 4, failed = 5 };

    bool can_activate(bool restricted, bool dead) override;
    void on_deactivate(brain_task* next) override;
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;
    void update(uint32_t elapsed) override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    void part_done(brain_task* sender, bool forced) override;
    void part_failed(brain_task* sender, const char* reason) override;
    bool keeps_moving() const override;
    ai_task* as_ai_task() override { return this; }
    const char* name() const override { return "script"; }
    const char* script_name() const override;
    const char* part_name() const override;

    virtual void reset();
    virtual void before_script_change(const ai_script* next) { (void)next; }
    virtual void on_no_script() {}
    virtual void after_script_change(const ai_script* next) { (void)next; }
    // While the NPC moves: the current task may take over where it faces (true: it did).
    virtual bool on_move_facing(move_step& r, float dt) {
        (void)r, (void)dt;
        return false;
    }
    // After the brain's carry-over at a script change: what of the old set this task keeps too.
    virtual void carry_task_conditions(const uint32_t* old, uint32_t* next) { (void)old, (void)next; }
    virtual bool select_script(uint32_t elapsed, bool restricted, bool dead) {
        (void)elapsed;
        return can_activate(restricted, dead);
    }

    // Gives the task a script (null: none); a locked task keeps its own.
    void set_script(ai_script* s);
    const ai_script* script() const { return ref.script; }
    uint32_t part_index() const { return ref.part_index; }
    uint8_t status() const { return part_status; }
    bool locked() const { return locked_; }
    bool is_current() const;
    // The part at the index (the index must lie inside the script) and the one after it.
    const ai_part& current_part() const { return ref.script->parts[ref.part_index]; }
    const ai_part* next_part() const;
    // When the current part started (the brain's clock).
    uint32_t part_started() const { return part_started_time; }
    // The last reason a part failed with (also told to the development messages).
    const char* last_failure() const { return last_failure_; }
    // The path of a movement part was completed: the path-completed callback is queued.
    virtual void on_path_completed();
    virtual class scripted_task* as_scripted_task() { return nullptr; }
    virtual bool is_interrupted_by(uint32_t precond) const {
        (void)precond;
        return false;
    }

  protected:
    void set_status(uint8_t s) { part_status = s; }

  private:
    void begin_part(const ai_part& p);
    bool run_current_part();

    ai_script_ref ref;
    delegate path_completed_callback, fail_callback;
    uint32_t part_started_time = 0;
    uint8_t part_status = not_started;
    bool locked_ = false;
    const char* last_failure_ = "";
};

class brain_task_list {
  public:
    explicit brain_task_list(task_brain* b = nullptr) : brain_(b) {}
    void set_brain(task_brain* b) { brain_ = b; }
    task_brain* brain() const { return brain_; }

    void add(brain_task* t);
    // Takes every entry of the task off the list (no longer current, not deactivated).
    void remove(brain_task* t);
    // No current task, no tasks; nobody is deactivated.
    void clear();
    void stop_current();
    void forget_current() { current_ = nullptr; }
    // The think step: at most four switches of the current task per call (the next step goes on).
    void update(uint32_t elapsed, bool restricted, bool dead);
    // "_cur_task": the current task's place in the list, -1 for none; a loaded place past the
    // list is ignored, -1 keeps the current task.
    void save_state(archive_stream& ar) const;
    bool load_state(archive_stream& ar);
    uint32_t current_index() const;
    void set_current_index(uint32_t i);
    bool none_before(const brain_task* t, bool restricted, bool dead) const;
    bool reselect(bool restricted, bool dead);
    brain_task* current() const { return current_; }
    uint32_t size() const { return tasks_.size(); }
    brain_task* operator[](uint32_t i) const { return tasks_[i]; }
    // Room for tasks without growing (four at first).
    uint32_t capacity() const { return tasks_.capacity(); }

  private:
    brain_task* first_willing(bool restricted, bool dead) const;
    task_brain* brain_;
    u_small_vector<brain_task*, 4> tasks_;
    brain_task* current_ = nullptr;
};
