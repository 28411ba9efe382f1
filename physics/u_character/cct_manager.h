// cct_manager: owns every controller of one scene. Controllers made or released between two steps
// wait in pending lists (under the scene's write lock, so any thread may ask); the physics step
// adds and destroys them in flush_controllers and hands every position to its actor in
// update_controllers, both under the world's lock, so the live list changes only there. A creation
// makes the live list's room for its controller first (a spare list the flush moves into): when it
// cannot, the creation fails, and a flush never has to drop a controller in use.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "physics/u_character/cct_types.h"

class Controller;

// Controller memory: the engine heap under one tag.
void* cct_alloc_memory(size_t size);
void cct_free_memory(void* p);

class cct_manager {
  public:
    explicit cct_manager(px::scene* scene) : scene_(scene) {}
    virtual ~cct_manager();
    cct_manager(const cct_manager&) = delete;
    cct_manager& operator=(const cct_manager&) = delete;

    virtual uint32_t controller_count() const { return live_.size(); }
    // Valid until the next flush.
    virtual NxController* const* controller_list() const { return live_.data(); }
    // Null when the controller cannot be allocated or the live list cannot make room for it. It
    // joins the live list at the next flush.
    virtual NxController* create_controller(px::scene* scene, const cct_desc& desc, bool keep_obstacle_lists);
    // The controller keeps working until the next flush destroys it.
    virtual void release_controller(NxController* controller);
    virtual void update_controllers();
    virtual void flush_controllers();
    virtual void invalidate_caches() { invalidate_ = true; }
    // Called before the manager is destroyed.
    virtual void final_hook() {}

    px::scene* scene() const { return scene_; }
    // The character jobs move controllers side by side: between these calls a controller sees the
    // others where they stood when the jobs began, never a position another job is writing. On the
    // step's thread, before and after the jobs.
    void begin_jobs();
    void end_jobs() { in_jobs_ = false; }
    // Where a controller of the live list (by index) stands for the others' moves.
    vec3f obstacle_position(uint32_t index, const NxController* c) const;

  protected:
    // Room for n live controllers at the next flush; false when the list cannot grow. Under the
    // scene's write lock.
    virtual bool reserve_room(uint32_t n) { return spare_.reserve(n); }

  public:
    bool invalidated() const { return invalidate_; }
    uint32_t pending_additions() const { return added_.size(); }

  private:
    px::scene* scene_;
    u_vector<NxController*> live_, added_, removed_;
    // The storage the next flush moves the live controllers into when they need more room, and the
    // live count as of the last flush (both under the scene's write lock).
    u_vector<NxController*> spare_;
    uint32_t live_known_ = 0;
    u_vector<vec3f> job_positions_;
    bool in_jobs_ = false;
    bool invalidate_ = false;
};

// Runs the final hook, destroys the manager and clears the holder.
void release_manager(cct_manager*& holder);
