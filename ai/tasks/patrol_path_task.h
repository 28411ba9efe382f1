// patrol_path_task: walks an NPC along a chain of patrol points a script asked for. It runs the
// built-in patrol scripts: find where to join the chain, set a patrol goal on that point, walk it at
// the asked speed, wait while the walk goes on (the waits at the points on the way are the NPC's),
// optionally turn on the spot, then report to the block that started it. The movement controller
// walks the chain itself; the task only starts, watches and ends the walk.
//
// Threads: the game thread inside the brain's think step, like every task.
#pragma once

#include <cstdint>

#include "ai/navigation/ai_npc.h"
#include "ai/tasks/scripted_task.h"
#include "core/delegate/delegate.h"
#include "core/refs/weak_link.h"

class archive_stream;

// An entity link as its id ("u16", 0xFFFF for none); a loaded id binds the live entity of it.
void io_patrol_link(archive_stream& ar, const char* key, weak_ref& link);

// What a "play patrol path" order asks: the first point (or another entity), the speed kind (1
// walk slowly .. 5 sprint, 255 unknown) and its four options.
struct path_request {
    enum : uint8_t { match_exact_goal = 0, start_from_nearest = 1, exact_rotation = 2, fire_while_move = 3 };
    weak_ref first;
    uint8_t movement_type = 4;
    bool flags[4] = {false, false, false, false};
    // The starting block's completion and failure calls (empty: nobody to tell).
    delegate on_completed, on_failed;
};

// What the task asks of its NPC beyond the brain's part executors.
class patrol_host {
  public:
    // A patrol point's place and its links; false when the entity is none.
    virtual bool patrol_point_at(const weak_ref& o, ai_patrol_point_info& out) const = 0;
    // Where a live entity stands; false when it is gone.
    virtual bool patrol_object_position(const weak_ref& o, vec3f& out) const = 0;
    virtual vec3f patrol_npc_position() const = 0;
    // The patrol goal on the target (tolerance -1: the brain's default; follow: a moving target).
    virtual bool patrol_set_goal(const weak_ref& target, float tolerance, bool follow) = 0;
    // The NPC holds at a patrol point on its way, or walks on from one: the walk is not over.
    virtual bool patrol_walk_goes_on() const = 0;
    virtual void patrol_clear_path() = 0;
    virtual void patrol_set_turn_on_place(float v) = 0;
    // Whether the brain's turn has ended.
    virtual bool patrol_turn_done() const { return true; }
    // The brain's live enemy where it stands; false without one, or when the NPC has no ammunition.
    virtual bool patrol_enemy(vec3f& at) const {
        (void)at;
        return false;
    }
    // The brain faces its enemy instead of the path (both ranges in metres); false when it did not.
    virtual bool patrol_face_enemy(move_step& r, float range, float dt, const char* tag) {
        (void)r, (void)range, (void)dt, (void)tag;
        return false;
    }
    virtual void patrol_facing_tag(const char* tag, bool on) { (void)tag, (void)on; }
    // The brain keeps the target (one that is no patrol point) as its saved target, where it is now.
    virtual void patrol_save_target(const weak_ref& o) { (void)o; }
    // The current motor forgets what it was told to face (a walk that goes on faces its path).
    virtual void patrol_clear_face_target() {}

  protected:
    ~patrol_host() = default;
};

class patrol_path_task final : public scripted_task {
  public:
    static constexpr uint32_t unreachable_ms = 3000;
    explicit patrol_path_task(patrol_host* h = nullptr) : host(h) {}
    void set_host(patrol_host* h) { host = h; }

    // Starts a walk, or goes on with the new request when one plays (scr_play_path_continue).
    void start(const path_request& r, const void* by);
    // Ends the walk (the task stops wanting to run), letting the NPC come to a halt first.
    void stop();
    void soft_stop();
    bool playing() const { return request.first.is_alive(); }

    bool can_activate(bool restricted, bool dead) override;
    void on_deactivate(brain_task* next) override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    void part_failed(brain_task* sender, const char* reason) override;
    uint8_t default_script_id() override;
    // With fire_while_move, the current task faces an enemy within 20 m (3-D) instead of the path.
    bool on_move_facing(move_step& r, float dt) override;
    const char* name() const override { return "patrol"; }
    // After the script task's state: "start", "movement_type", "flags" (match exact goal, start from
    // nearest, exact rotation, fire while moving, resume from nearest, new start), "_action_play"
    // (whether a block waits for the walk's end) and "_patrol_target".
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;

    // The chain's point whose incoming segment passes nearest the NPC, from the start point depth
    // first; the start point itself when none is nearer.
    weak_ref nearest_point(const weak_ref& start) const;

    path_request request;
    const void* block = nullptr;
    weak_ref patrol_target;
    bool resume_from_nearest = false, new_start = false;
    // Unreachable targets are refused until then (the brain's clock).
    weak_ref unreachable;
    uint32_t unreachable_until = 0;
    uint32_t starts = 0, restarts = 0, stops = 0;

  private:
    patrol_host* host;
};
