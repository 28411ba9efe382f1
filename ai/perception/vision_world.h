// vision_world: what an NPC's sight asks of the game: the objects in a view volume, where a point
// on an object lies, whether a ray is blocked, how fast an object moves and how lit it is, the
// entities' can-be-seen and perceivable answers, the NPC's eyes, the frame number and the task
// pool, and the notification of what it saw. The game answers for its entities; the tests answer
// for their fixtures.
//
// Threads: the view volume, point and ray queries run on task-pool workers; everything must
// answer from any thread.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"

class ai_npc;
class taskpool;

class vision_world {
  public:
    // fn(context, object) for each object in the truncated pyramid (back face at eye - bwd·dir,
    // front face at eye + range·dir) whose can-be-seen test accepts the NPC, and for their
    // children unless they stand for them.
    virtual void view_volume(const ai_npc& npc, const vec3f& eye, const vec3f& dir, float range,
                             float bwd_range, float fov, void (*fn)(void* context, const weak_ref& object),
                             void* context) const = 0;
    // A point in the object's frame through its pose transform (the strict flag as the ray tests
    // ask it; with an origin, the frame is taken there). False when the object is gone.
    virtual bool pose_point(const weak_ref& o, const vec3f& local, bool strict, const vec3f* origin,
                            vec3f& out) const = 0;
    // Whether a blocking hit lies on the segment; hits on the looking NPC, the target, attached
    // children and owned objects never block. A blocking mesh triangle is written to tri.
    virtual bool ray_blocked(const ai_npc& npc, const weak_ref& target, const vec3f& from, const vec3f& dir,
                             float length, uint32_t query_flags, float (&tri)[3][4]) const = 0;
    // The NPC's eye position, unit view direction, and the larger horizontal extent of its box.
    virtual void eye_pose(const ai_npc& npc, vec3f& position, vec3f& direction, float& extent) const = 0;
    virtual uint32_t frame_number() const = 0;
    // The game ms the current frame advanced by.
    virtual uint32_t frame_elapsed() const { return 0; }
    // Null: the jobs run on the calling thread.
    virtual taskpool* tasks() const { return nullptr; }
    // The NPC is the level's player (its jobs are never throttled).
    virtual bool is_level_player(const ai_npc& npc) const {
        (void)npc;
        return false;
    }
    // The NPC wants this object tested now; it may change the age.
    virtual bool check_priority(const ai_npc& npc, const weak_ref& o, uint8_t& age) const {
        (void)npc, (void)o, (void)age;
        return false;
    }
    virtual float entity_speed(const weak_ref& o) const {
        (void)o;
        return 0.0f;
    }
    // The light on the object at the point (kind 0 primary, 1 alternative).
    virtual float light_level(const weak_ref& o, const vec3f& p, uint8_t kind) const {
        (void)o, (void)p, (void)kind;
        return 1.0f;
    }
    virtual bool can_be_seen(const weak_ref& o, const ai_npc& by) const {
        (void)o, (void)by;
        return true;
    }
    virtual bool is_perceivable(const weak_ref& o) const {
        (void)o;
        return true;
    }
    virtual bool is_friend(const ai_npc& npc, const weak_ref& o) const {
        (void)npc, (void)o;
        return false;
    }
    // Where best to aim at the object.
    virtual vec3f visual_reference_point(const weak_ref& o) const = 0;
    // The watched point of a look request: a bone's world position, or the object's centre.
    virtual bool watched_point(const weak_ref& o, uint16_t bone, vec3f& out) const = 0;
    // The NPC saw the object: `seen` reaches the lowest threshold, `full` the full one.
    virtual void on_object_seen(const ai_npc& npc, const weak_ref& o, bool seen, bool full) const {
        (void)npc, (void)o, (void)seen, (void)full;
    }
    // A job of the NPC's sight started: its gather or ray jobs so far, this one counted.
    virtual void on_job_started(const ai_npc& npc, bool gather, uint32_t count) const {
        (void)npc, (void)gather, (void)count;
    }
    // An NPC's look request for the object was added or removed.
    virtual void on_watch_begin(const weak_ref& o) const { (void)o; }
    virtual void on_watch_end(const weak_ref& o) const { (void)o; }
    // Whether a look request may name one of the object's bones (it has a skeleton).
    virtual bool has_skeleton(const weak_ref& o) const {
        (void)o;
        return false;
    }
    // How long an NPC keeps checking where it last saw or heard the object (hold), and the time
    // left above which it still counts as strictly and as fully seen there. Only the level's
    // player answers, and only where the game simulates its NPCs (single player, host).
    virtual bool alt_check_params(const weak_ref& o, uint32_t& hold, uint32_t& strict, uint32_t& full) const {
        (void)o, (void)hold, (void)strict, (void)full;
        return false;
    }
    // The object is told where an NPC looks for it (FLT_MAX in all three for nowhere).
    virtual void on_checked_position(const ai_npc& npc, const weak_ref& o, const vec3f& p) const {
        (void)npc, (void)o, (void)p;
    }
    // The NPC's visibility of the object grew from nothing to full: over ms of game time and the
    // passes that raised it, the object at the distance and in the light of the last one.
    virtual void on_visibility_full(const ai_npc& npc, const weak_ref& o, uint32_t ms, uint32_t passes,
                                    float distance, float light) const {
        (void)npc, (void)o, (void)ms, (void)passes, (void)distance, (void)light;
    }
    // The object became visible to the NPC, or stopped being (its member bit left the record).
    virtual void on_visible_change(const ai_npc& npc, const weak_ref& o, bool visible) const {
        (void)npc, (void)o, (void)visible;
    }

  protected:
    ~vision_world() = default;
};
