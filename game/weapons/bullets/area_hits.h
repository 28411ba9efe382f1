// Area hits: the damage of an explosion. Everything within the blast's reach that a ray from the
// blast's free space can reach gets a hit whose power falls off with distance. Explosives and
// explosive bullets fill an area_hit and push it into the process's queue; one task of the engine's
// pool a frame works the queue off, each blast in four stages over several frames (gather the
// objects in range, probe the free space around the blast with random rays, cast rays from there to
// random points of every candidate, deliver), each stage under a per-frame budget.
//
// Threads: push and request_clear from any thread; run is the one task a frame. Probe and ray tasks
// of one blast run in parallel on the pool: they claim probes and ray slots with atomic increments
// and count reached targets atomically; the item's spin lock guards only its generator. Hits go to
// the entity manager's queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"

struct bullet;
struct hit_desc;
class taskpool;
class uobject;

struct area_hit {
    matrix pose = matrix::identity();
    vec3f box_centre{0, 0, 0};
    vec3f box_half{0.1f, 0.1f, 0.1f};
    vec3f centre{0, 0, 0};
    float radius_min = 0.0f, radius_max = 0.0f;
    float hit_min = 0.0f, hit_max = 0.0f;
    float up_throw = 0.0f;
    float impulse_factor = 0.0f;
    uint8_t hit_type = 0;
    uint8_t raycast_type = 0;
    weak_ref initiator;
    weak_ref source;
    uint32_t source_class = 0xFFFFFFFFu;
    uint16_t sector = 0xFFFF;
    int32_t commit = 0;

    // The falloff radius: nothing is hit beyond it.
    float falloff_radius() const {
        return radius_max > radius_min + 0.001f ? radius_max : radius_min + 0.001f;
    }
    // An explosive bullet's blast at the point, its power and impulse scaled by the impact's; false
    // (nothing filled) unless both its initiator and weapon are set.
    static bool from_bullet(area_hit& out, const bullet& b, const vec3f& at, float power, float impulse);
};

// What the stages ask of the world; the level's by default, a fixture's in tests.
class area_hit_world {
  public:
    // The objects whose boxes overlap the box around centre (mask: the spatial type bits).
    virtual void gather(const vec3f& centre, float half, uint32_t mask, u_vector<weak_ref>& out);
    // The level's player, considered wherever it stands.
    virtual weak_ref player();
    // Whether an object takes area hits at all (a physics shell or a blast body, the flag for area
    // hits, not an NPC that ignores them).
    virtual bool takes_area_hits(uobject& o);
    // The object's position and a random point of its box in the world.
    virtual vec3f position(uobject& o);
    virtual vec3f random_point(uobject& o, uint32_t& random);
    // A ray from s along d (unit) up to length, ignoring the source: the distance where something
    // that stops blasts was met (length when nothing did), and every object it passed, in order.
    virtual float ray(const vec3f& s, const vec3f& d, float length, bool nearest_only, const weak_ref& source,
                      u_vector<weak_ref>& passed);
    // Queues the hit for the object.
    virtual void deliver(uobject& o, const hit_desc& h);
    // The impulse is the whole factor for bodies that move.
    virtual bool moves(uobject& o);
    // Rays a blast may cast at the object.
    virtual int32_t ray_budget(uobject& o);

  protected:
    ~area_hit_world() = default;
};
area_hit_world& default_area_hit_world();

class area_hit_queue {
  public:
    static constexpr uint32_t probe_count = 20;
    static constexpr uint32_t hits_per_frame = 20;

    area_hit_queue() = default;
    ~area_hit_queue();
    area_hit_queue(const area_hit_queue&) = delete;
    area_hit_queue& operator=(const area_hit_queue&) = delete;

    static area_hit_queue& instance();

    // Keeps the blast for the next run; dropped when its falloff radius is below 0.1 m, refused
    // with a line for a raycast type other than 0, 1 and 2 (such a blast would never end). False
    // when it was not kept.
    bool push(area_hit&& desc, int32_t commit);
    // The next run destroys every blast.
    void request_clear();
    // The frame's task: pending blasts become active, then each active one advances a stage within
    // its type's budget. Sub-tasks go to the pool.
    void run(taskpool& pool, area_hit_world& world, uint32_t now_ms);
    // The per-frame task for the engine's pool.
    static void frame_task(void* queue);
    // Waits, helping the pool, until the sub-tasks posted by the last run are done.
    void wait(taskpool& pool);

    uint32_t pending() const;
    uint32_t active() const { return items_.size(); }
    uint32_t delivered = 0;

    // The index of the key in an ascending list, by binary search; -1 when absent.
    static int32_t find_target(const uint64_t* keys, uint32_t count, uint64_t key);

  private:
    struct probe;
    struct target;
    struct item;
    struct sub_task;
    int32_t stage_gather(item& it, area_hit_world& world);
    int32_t stage_probes(item& it, taskpool& pool, area_hit_world& world);
    int32_t stage_rays(item& it, taskpool& pool, area_hit_world& world);
    int32_t stage_deliver(item& it, area_hit_world& world);
    uint32_t refresh(item& it, area_hit_world& world);
    static void probe_entry(void* p);
    static void target_entry(void* p);
    void blast_ray(item& it, area_hit_world& world, const vec3f& s, const vec3f& t, float length,
                   int32_t target, probe* pr);
    bool hit_one(item& it, area_hit_world& world, uobject& o, const vec3f& at, const hit_desc& base,
                 uint32_t& budget);

    mutable spin_lock lock_;
    u_vector<area_hit> pending_;
    u_vector<item*> items_;
    bool clear_requested_ = false;
    std::atomic<int32_t> running_{0};
    area_hit_world* world_ = nullptr;
};
