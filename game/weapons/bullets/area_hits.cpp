/*
 * Spreads a blast over several runs: it finds the objects around it, sends rays to learn which are
 * exposed and delivers hits that weaken with distance. push() adds a blast to a locked waiting
 * list; run() waits for the previous run's sub-tasks, takes the waiting blasts over and moves some
 * on by one stage: gather, probes, rays, deliver. Probes and rays are pool tasks that share their
 * blast's item through atomics and its lock. running_ counts them, so an item's target list
 * changes only while none of its own are active. area_hit_world answers the questions about
 * objects, physics and delivery.
 */
#include "game/weapons/bullets/area_hits.h"

#include <cmath>
#include <new>

#include "core/compression/half.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/lock_guard.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/level/spatial_object.h"
#include "game/npc/npc_classes.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/bullets/hit_desc.h"
#include "physics/world/queries/ray_queries.h"
#include "physics/world/queries/spatial_db.h"

// One exploratory ray from the blast's box. claimed gives it to a single sub-task; end, direction
// and free_fraction may be read by others only once done is nonzero.
struct area_hit_queue::probe {
    vec3f end{0, 0, 0};
    std::atomic<int32_t> claimed{0};
    vec3f direction{0, 0, 0};
    float free_fraction = 0.0f;
    std::atomic<int32_t> done{0};
};

// An object the blast may hit. reached counts the rays that got to it, and above zero it needs no
// more; rays_cast is held against ray_budget, so a hidden object stops costing rays.
struct area_hit_queue::target {
    vec3f position{0, 0, 0};
    std::atomic<int32_t> reached{0};
    weak_ref object;
    int32_t ray_budget = 0;
    std::atomic<int32_t> rays_cast{0};
    uint64_t key = 0;
    bool at_centre = false; // the source's topmost owner: measured at the blast's centre
};

// The argument of a pool task. The pool gets its address, so it sits in the item, which outlives
// the task.
struct area_hit_queue::sub_task {
    area_hit_queue* queue;
    item* owner;
};

// A blast in progress. It is kept by pointer, since running sub-tasks hold its address, and it
// owns its targets.
struct area_hit_queue::item {
    area_hit desc;
    probe probes[probe_count];
    uint32_t probe_n = 0;
    u_vector<target*> targets;
    u_vector32<uint64_t> keys; // the targets' identities, in their order
    uint8_t stage = 0;
    spin_lock lock;
    uint32_t random = 0;
    sub_task tasks[probe_count];

    ~item() {
        for (target* t : targets)
            delete t;
    }
    // Sub-tasks of one blast draw from the same state, hence the lock. The result has 15 bits, 0
    // to 32767.
    uint32_t next_random() {
        lock_guard<spin_lock> g(lock);
        random = random * 214013u + 2531011u;
        return (random >> 16) & 0x7FFFu;
    }
    // Both ends are included: a draw of 32767 gives 1.
    float uniform() { return float(next_random()) * (1.0f / 32767.0f); }
    // Targets and keys are erased together, because an index found in keys is used on targets.
    void remove_target(uint32_t i) {
        delete targets[i];
        targets.erase(i);
        keys.erase(i);
    }
};

namespace {

// Stage steps allowed in one run, indexed by raycast type.
constexpr uint32_t blast_budgets[3] = {1, 2, 4};

// A zero vector comes back as it is, which avoids the division by zero.
vec3f blast_unit(const vec3f& v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

vec3f blast_pose_point(const matrix& m, const vec3f& p) {
    return transform_point(p, m);
}

struct blast_gathered {
    u_vector<weak_ref>* out;
    static bool take(void* user, spatial_proxy* p) {
        uobject* o = static_cast<uobject*>(static_cast<spatial_object*>(p));
        static_cast<blast_gathered*>(user)->out->push_back(o->get_self_ref());
        return false;
    }
};

struct blast_ray_record {
    float distance;
    const cform* form;
    weak_ref object;
};

struct blast_ray_sink {
    u_vector<blast_ray_record>* out;
    static void take(void* c, const ray_hit& h) {
        blast_ray_record r{h.distance, h.form, h.form ? h.form->owner : weak_ref()};
        static_cast<blast_ray_sink*>(c)->out->push_back(static_cast<blast_ray_record&&>(r));
    }
};

struct blast_level_world final : area_hit_world {};
blast_level_world g_level_area_world;

} // namespace

area_hit_world& default_area_hit_world() {
    return g_level_area_world;
}

// half is the half-extent on each axis, so corners reach further than the radius: with 5, up to
// about 8.66. Later stages cut by distance. Without a spatial database nothing is added.
void area_hit_world::gather(const vec3f& centre, float half, uint32_t mask, u_vector<weak_ref>& out) {
    if (!g_spatial_db) return;
    blast_gathered g{&out};
    g_spatial_db->box_query(spatial_callback{&g, &blast_gathered::take}, 0, mask, centre,
                            vec3f{half, half, half});
}

weak_ref area_hit_world::player() {
    return g_level ? g_level->player : weak_ref();
}

bool area_hit_world::takes_area_hits(uobject& o) {
    // An NPC with bit 0x80 set is left out even if it has a physics shell; everything else needs
    // only the shell.
    if (const base_npc* npc = uobject_cast<base_npc>(&o))
        if (npc->base_npc_flags & 0x80) return false;
    return o.get_physics_shell() != nullptr;
}

vec3f area_hit_world::position(uobject& o) {
    return {o.world.m[3][0], o.world.m[3][1], o.world.m[3][2]};
}

vec3f area_hit_world::random_point(uobject& o, uint32_t& random) {
    vec4f lo{0, 0, 0, 0}, hi{0, 0, 0, 0};
    // An object without a local box is aimed at by its position, and random is left as it was.
    if (!o.get_local_box(lo, hi)) return position(o);
    auto r = [&random] {
        random = random * 214013u + 2531011u;
        return float((random >> 16) & 0x7FFFu) * (1.0f / 32767.0f);
    };
    // Each axis gets its own draw, then the point goes from the object's space to the world's.
    const vec3f p{lo.x + (hi.x - lo.x) * r(), lo.y + (hi.y - lo.y) * r(), lo.z + (hi.z - lo.z) * r()};
    return transform_point(p, o.world);
}

// Returns the distance to the first obstacle, or length when nothing blocks the way. Objects met
// before the obstacle go into passed and do not shorten the ray.
float area_hit_world::ray(const vec3f& s, const vec3f& d, float length, bool nearest_only,
                          const weak_ref& source, u_vector<weak_ref>& passed) {
    collision_ray r;
    r.origin = s;
    r.dir = d;
    r.range = length;
    r.mask = ray_mask_proxy_forms | ray_mask_static_forms;
    r.mode = ray_world_normals | ray_single_sided;
    // Static geometry blocks, and so does a hit without a form or with an owner no longer alive,
    // since nobody could be credited for it.
    auto stops = [](const cform* f) { return !f || !f->owner.is_alive() || f->kind == cform::kind_static; };
    if (nearest_only) {
        ray_hit h;
        if (!ray_query_nearest_except(r, nullptr, h, source)) return length;
        // In this mode the first hit settles everything: a live object is recorded and the way
        // still counts as free, with nothing behind it looked at.
        if (!stops(h.form)) {
            passed.push_back(h.form->owner);
            return length;
        }
        return h.distance;
    }
    u_vector<blast_ray_record> hits;
    blast_ray_sink sink{&hits};
    ray_query_each_except(r, ray_hit_sink{&sink, &blast_ray_sink::take}, source);
    // Nearest first; a handful of hits at most.
    for (uint32_t i = 1; i < hits.size(); ++i)
        for (uint32_t j = i; j > 0 && hits[j - 1].distance > hits[j].distance; --j) {
            blast_ray_record t = static_cast<blast_ray_record&&>(hits[j]);
            hits[j] = static_cast<blast_ray_record&&>(hits[j - 1]);
            hits[j - 1] = static_cast<blast_ray_record&&>(t);
        }
    for (const blast_ray_record& h : hits) {
        // The order by distance matters here: objects behind the first obstacle must not be
        // recorded. With an object at 2, a wall at 3 and an object at 4, only the first is passed
        // and 3 is returned.
        if (stops(h.form)) return h.distance;
        passed.push_back(h.object);
    }
    return length;
}

void area_hit_world::deliver(uobject& o, const hit_desc& h) {
    uobject::notify_manager(&o, h);
}

bool area_hit_world::moves(uobject& o) {
    return o.get_physics_shell() != nullptr;
}

// An object is given up as hidden after four rays that failed to reach it.
int32_t area_hit_world::ray_budget(uobject&) {
    return 4;
}

// Fills out from the bullet's blast values. With the shooter or the weapon gone it returns false
// and leaves out untouched.
bool area_hit::from_bullet(area_hit& out, const bullet& b, const vec3f& at, float power, float impulse) {
    if (!b.initiator.is_alive() || !b.weapon.is_alive()) return false;
    out = area_hit();
    out.centre = at;
    out.pose = matrix::identity();
    // The pose only moves the box to the impact point, so rays start within 0.1 of it on each
    // axis.
    out.pose.m[3][0] = at.x, out.pose.m[3][1] = at.y, out.pose.m[3][2] = at.z;
    out.box_centre = {0, 0, 0};
    out.box_half = {0.1f, 0.1f, 0.1f};
    out.radius_min = b.blast[0];
    out.radius_max = b.blast[1];
    // power scales both ends of the damage range and impulse the push; the radii and the upward
    // throw stay as the bullet has them.
    out.hit_min = b.blast[2] * power;
    out.hit_max = b.blast[3] * power;
    out.up_throw = b.blast[4];
    out.impulse_factor = b.blast[5] * impulse;
    out.hit_type = b.blast_hit_type;
    out.raycast_type = b.blast_raycast_type;
    out.initiator = b.initiator;
    // The shooter is the source too, so rays are cast with the shooter as their exception and
    // gathering skips it.
    out.source = b.initiator;
    out.source_class = bullet_source_class(b.weapon, b.shot_flags);
    out.sector = 0xFFFF;
    return true;
}

// ---- the queue --------------------------------------------------------------------------------

area_hit_queue::~area_hit_queue() {
    for (item* it : items_)
        delete it;
}

area_hit_queue& area_hit_queue::instance() {
    static area_hit_queue q;
    return q;
}

// Takes the blast over for the next run. False means it was not queued: too small a radius, an
// unknown type or a failed append.
bool area_hit_queue::push(area_hit&& desc, int32_t commit) {
    if (desc.falloff_radius() < 0.1f) return false;
    // The type indexes three-element tables later on, so anything above 2 must stop here.
    if (desc.raycast_type > 2) {
        log_printf("! area hit: raycast type %u is not known, the blast is dropped",
                   unsigned(desc.raycast_type));
        return false;
    }
    desc.commit = commit;
    lock_guard<spin_lock> g(lock_);
    return pending_.push_back(static_cast<area_hit&&>(desc));
}

// Only leaves a note. The next run carries it out and also drops blasts pushed between this call
// and that run.
void area_hit_queue::request_clear() {
    lock_guard<spin_lock> g(lock_);
    clear_requested_ = true;
}

// Counts blasts not yet taken up by a run; those in progress are not included.
uint32_t area_hit_queue::pending() const {
    lock_guard<spin_lock> g(lock_);
    return pending_.size();
}

// Rather than only waiting, the calling thread runs pool tasks itself, and pauses when there are
// none. The acquire load pairs with each sub-task's final decrement, so their results are visible
// afterwards.
void area_hit_queue::wait(taskpool& pool) {
    uint64_t idle = 0;
    while (running_.load(std::memory_order_acquire) != 0) {
        if (pool.run_one()) {
            idle = 0;
            continue;
        }
        pool.idle_pause(&idle);
    }
}

void area_hit_queue::frame_task(void* q) {
    static_cast<area_hit_queue*>(q)->run(g_engine.tasks, default_area_hit_world(), g_engine.timer.game_ms);
}

// Binary search in ascending keys, -1 when absent. In {3, 7, 9}, key 7 gives 1, while key 8
// narrows to index 2, finds 9 there and gives -1.
int32_t area_hit_queue::find_target(const uint64_t* keys, uint32_t count, uint64_t key) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (keys[mid] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count && keys[lo] == key ? int32_t(lo) : -1;
}

// Sub-tasks started here may still run after the return, so the world and the pool must live until
// the next wait.
void area_hit_queue::run(taskpool& pool, area_hit_world& world, uint32_t now_ms) {
    wait(pool);
    // Set after the wait, when no sub-task reads it any more.
    world_ = &world;
    {
        lock_guard<spin_lock> g(lock_);
        if (clear_requested_) {
            // No sub-task is left after the wait above, so the items can be deleted directly.
            for (item* it : items_)
                delete it;
            items_.clear();
        } else {
            for (area_hit& a : pending_) {
                item* it = new (std::nothrow) item;
                if (!it) continue;
                it->desc = static_cast<area_hit&&>(a);
                // The game time seeds the blast's generator.
                it->random = now_ms;
                if (!items_.push_back(it)) delete it;
            }
        }
        pending_.clear();
        clear_requested_ = false;
    }
    // Earlier blasts come first. With two of type 0 and a budget of 1, the older takes the step in
    // each run and the newer starts only when it is gone.
    uint32_t left[3] = {blast_budgets[0], blast_budgets[1], blast_budgets[2]};
    for (uint32_t i = 0; i < items_.size();) {
        item& it = *items_[i];
        const uint8_t type = it.desc.raycast_type;
        if (type > 2 || left[type] == 0) {
            ++i;
            continue;
        }
        --left[type];
        int32_t r = 0;
        switch (it.stage) {
        case 0:
            r = stage_gather(it, world);
            break;
        case 1:
            r = stage_probes(it, pool, world);
            break;
        case 2:
            r = stage_rays(it, pool, world);
            break;
        default:
            r = stage_deliver(it, world);
            break;
        }
        // A stage returns 0 to be called again next run, 1 to move on and 2 to drop the blast.
        // Moving past stage 3 ends it.
        if (r == 1) ++it.stage;
        if (r == 2 || it.stage > 3) {
            // Its sub-tasks must be done before it goes.
            wait(pool);
            delete items_[i];
            items_.erase(i);
            continue;
        }
        ++i;
    }
}

// Builds the target list, sorted and without duplicates, and the matching keys.
int32_t area_hit_queue::stage_gather(item& it, area_hit_world& world) {
    const area_hit& a = it.desc;
    static const uint32_t masks[3] = {0x80, 0x2000, 0x80};
    u_vector<weak_ref> found;
    world.gather(a.centre, a.radius_max, masks[a.raycast_type], found);
    uobject* source = a.source.get<uobject>();
    uobject* parent = source ? source->parent.get<uobject>() : nullptr;
    uobject* root = parent ? parent->root_parent() : nullptr;
    // A parent that has no parent of its own is itself the topmost owner.
    if (!root) root = parent;
    auto add = [&](uobject* o, bool at_centre) {
        if (!o || !world.takes_area_hits(*o)) return;
        // Type 2 casts no rays, so its box result is cut to the sphere here; the topmost owner is
        // exempt.
        if (a.raycast_type == 2 && !at_centre) {
            const vec3f d = world.position(*o) - a.centre;
            if (!(length(d) < a.radius_max)) return;
        }
        target* t = new (std::nothrow) target;
        if (!t) return;
        t->object = o->get_self_ref();
        t->key = t->object.sort_key();
        if (at_centre) {
            t->at_centre = true;
            t->position = a.centre;
            // Counts as reached from the start, so no rays are spent on the owner that carries the
            // source.
            t->reached.store(1, std::memory_order_relaxed);
        }
        if (!it.targets.push_back(t)) delete t;
    };
    // The owner is added once, here; the loop below skips it along with the source.
    if (root && root != source) add(root, true);
    for (const weak_ref& r : found) {
        uobject* o = r.get<uobject>();
        if (o && o != root && o != source) add(o, false);
    }
    uobject* player = world.player().get<uobject>();
    // The player is considered even when the box query missed them. The check uses the raw result,
    // so a player found but skipped as the source is not added back.
    if (player && player != root) {
        bool listed = false;
        for (const weak_ref& r : found)
            listed = listed || r.get<uobject>() == player;
        if (!listed) add(player, false);
    }
    // Sorted by identity, each once, so that a ray credits what it passes by binary search.
    for (uint32_t i = 1; i < it.targets.size(); ++i)
        for (uint32_t j = i; j > 0 && it.targets[j - 1]->key > it.targets[j]->key; --j) {
            target* t = it.targets[j];
            it.targets[j] = it.targets[j - 1];
            it.targets[j - 1] = t;
        }
    // Equal keys are neighbours after the sort, so comparing with the previous one finds every
    // duplicate. i stays put after an erase, as the next target has moved into its place.
    for (uint32_t i = 1; i < it.targets.size();) {
        if (it.targets[i]->key == it.targets[i - 1]->key) {
            delete it.targets[i];
            it.targets.erase(i);
        } else {
            ++i;
        }
    }
    it.keys.clear();
    for (target* t : it.targets)
        it.keys.push_back(t->key);
    // Without targets there is nothing to probe or hit, and the blast is dropped.
    return it.targets.empty() ? 2 : 1;
}

// Drops targets whose object is gone and returns how many rays the unreached ones may still take.
// It erases, so it must run before the stage starts sub-tasks.
uint32_t area_hit_queue::refresh(item& it, area_hit_world& world) {
    uint32_t pending = 0;
    for (uint32_t i = 0; i < it.targets.size();) {
        target& t = *it.targets[i];
        uobject* o = t.object.get<uobject>();
        if (!o) {
            it.remove_target(i);
            continue;
        }
        if (t.reached.load(std::memory_order_relaxed) == 0) {
            t.position = world.position(*o);
            t.ray_budget = world.ray_budget(*o);
            // With a budget of 4 and one ray cast, 3 are added.
            const int32_t left = t.ray_budget - t.rays_cast.load(std::memory_order_relaxed);
            if (left > 0) pending += uint32_t(left);
        }
        ++i;
    }
    return pending;
}

// Sends probes out from the box to find open starting points for the target rays. It ends when
// each probe is claimed or no target needs rays.
int32_t area_hit_queue::stage_probes(item& it, taskpool& pool, area_hit_world& world) {
    if (refresh(it, world) == 0) return 1;
    it.probe_n = probe_count;
    uint32_t unclaimed = 0;
    for (uint32_t i = 0; i < it.probe_n; ++i)
        if (it.probes[i].claimed.load(std::memory_order_relaxed) == 0) ++unclaimed;
    // At most a quarter go out per run, so later batches can steer by what earlier ones found.
    const uint32_t n = unclaimed < probe_count / 4 ? unclaimed : probe_count / 4;
    if (n == 0) return 1;
    for (uint32_t i = 0; i < n; ++i) {
        it.tasks[i] = sub_task{this, &it};
        // Counted before the push: a task that finished at once would otherwise lower the count
        // first, and wait() could miss it.
        running_.fetch_add(1, std::memory_order_acq_rel);
        pool.push(task{&area_hit_queue::probe_entry, &it.tasks[i]});
    }
    return 0;
}

// Pool task: claims one free probe, chooses a direction and casts it. Without a free probe it only
// counts itself out.
void area_hit_queue::probe_entry(void* p) {
    sub_task& st = *static_cast<sub_task*>(p);
    item& it = *st.owner;
    area_hit_queue& q = *st.queue;
    const area_hit& a = it.desc;
    const vec3f box = blast_pose_point(a.pose, a.box_centre);
    probe* mine = nullptr;
    const uint32_t first = it.next_random() % it.probe_n;
    for (uint32_t k = 0; k < it.probe_n && !mine; ++k) {
        probe& pr = it.probes[(first + k) % it.probe_n];
        // Whoever raises the count from 0 owns the probe; the others take their increment back.
        // The owner's stays, so a probe is used once.
        if (pr.claimed.fetch_add(1, std::memory_order_acq_rel) == 0)
            mine = &pr;
        else
            pr.claimed.fetch_sub(1, std::memory_order_acq_rel);
    }
    if (mine) {
        vec3f s{0, 0, 0}, t{0, 0, 0}, d{0, 0, 1};
        // Six directions may be turned down; the seventh is taken whatever its weight, which
        // bounds the work.
        for (int tries = 0; tries < 7; ++tries) {
            do {
                const vec3f off{(it.uniform() * 2.0f - 1.0f) * a.box_half.x,
                                (it.uniform() * 2.0f - 1.0f) * a.box_half.y,
                                (it.uniform() * 2.0f - 1.0f) * a.box_half.z};
                s = blast_pose_point(a.pose, a.box_centre + off);
                // A uniform height and angle spread the points evenly over a unit sphere round the
                // box centre. The clamp keeps rounding from giving sqrt a negative number.
                const float z = 2.0f * it.uniform() - 1.0f, ang = 6.2831853f * it.uniform();
                const float r = std::sqrt(1.0f - z * z > 0.0f ? 1.0f - z * z : 0.0f);
                t = box + vec3f{r * std::cos(ang), r * std::sin(ang), z};
            } while (length(t - s) < 1e-7f);
            d = blast_unit(t - s);
            if (tries == 6) break;
            // Free directions are favoured: weighted by what the probes already done found.
            float total = 0.0f, weighted = 0.0f;
            for (uint32_t i = 0; i < it.probe_n; ++i) {
                const probe& o = it.probes[i];
                // Fully blocked probes have no say, nor do unfinished ones, whose fields may still
                // be being written.
                if (&o == mine || o.done.load(std::memory_order_acquire) == 0 || o.free_fraction < 1e-7f)
                    continue;
                const float pd = dot(o.direction, d);
                if (pd < 0.001f) continue;
                total += pd;
                weighted += pd * o.free_fraction;
            }
            // The mean free fraction of probes pointing a similar way, weighted by the cosine.
            // Cosines 0.8 and 0.4 with fractions 1 and 0.25 give (0.8 + 0.1) / 1.2 = 0.75, so the
            // direction is kept about three times in four. With no such probe it is always kept.
            const float ratio = total < 1e-7f ? 1.0f : weighted / total;
            if (it.uniform() <= ratio) break;
        }
        q.blast_ray(it, *q.world_, s, t, 1.0f, -1, mine);
    }
    // Must come last: once the count is zero, run() may delete the item.
    q.running_.fetch_sub(1, std::memory_order_acq_rel);
}

// Casts from s towards t, credits the targets passed and, for a probe, records how far it got. A
// negative target_index means that no particular target is aimed at.
void area_hit_queue::blast_ray(item& it, area_hit_world& world, const vec3f& s, const vec3f& t,
                               float length_max, int32_t target_index, probe* pr) {
    const float d = length(t - s);
    float free = d;
    vec3f stop = t;
    const area_hit& a = it.desc;
    // Type 2 ignores obstacles, and a ray of no length has no direction; in both cases the aimed
    // target counts as reached.
    if (d < 1e-7f || a.raycast_type == 2) {
        if (target_index >= 0)
            it.targets[uint32_t(target_index)]->reached.fetch_add(1, std::memory_order_acq_rel);
    } else {
        const vec3f dir = (t - s) * (1.0f / d);
        u_vector<weak_ref> passed;
        // The ray runs to length_max and not to t, so it can also credit objects beyond the point
        // aimed at. The aimed target gets credit only if the ray really meets it.
        const float hit_at = world.ray(s, dir, length_max, a.raycast_type == 1, a.source, passed);
        if (hit_at < length_max) {
            // The end stays 0.1 short of the obstacle, so later rays do not start on its surface:
            // a hit at 0.75 gives 0.65, at 0.15 gives 0.1 and at 0.05 gives 0.
            free = hit_at > 0.1f ? (hit_at - 0.1f > 0.1f ? hit_at - 0.1f : 0.1f) : 0.0f;
            stop = s + dir * free;
        } else {
            free = length_max < d ? length_max : d;
            stop = s + dir * free;
        }
        for (const weak_ref& o : passed) {
            // The ray may pass objects that are not targets; these give -1 and are ignored.
            const int32_t k = find_target(it.keys.data(), it.keys.size(), o.sort_key());
            if (k >= 0) it.targets[uint32_t(k)]->reached.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    if (pr) {
        pr->end = stop;
        pr->direction = d < 1e-7f ? vec3f{0, 1, 0} : (t - s) * (1.0f / d);
        pr->free_fraction = d < 1e-7f ? 1.0f : free / d;
        // Raised after the other fields are written, so a reader that sees it nonzero also sees
        // them complete.
        pr->done.fetch_add(1, std::memory_order_acq_rel);
    }
}

// Starts one sub-task for each ray the unreached targets may still take.
int32_t area_hit_queue::stage_rays(item& it, taskpool& pool, area_hit_world& world) {
    const uint32_t pending = refresh(it, world);
    if (pending == 0) return 1;
    // Capped by the number of task slots in the item.
    const uint32_t n = pending < probe_count ? pending : probe_count;
    for (uint32_t i = 0; i < n; ++i) {
        it.tasks[i] = sub_task{this, &it};
        running_.fetch_add(1, std::memory_order_acq_rel);
        pool.push(task{&area_hit_queue::target_entry, &it.tasks[i]});
    }
    // When each remaining ray got its task, the stage is over; the next run waits for them before
    // delivering. Otherwise the rest follow next run.
    return n >= pending ? 1 : 0;
}

// Pool task: casts one ray at one unreached target. The random start keeps parallel tasks from
// crowding on the first target.
void area_hit_queue::target_entry(void* p) {
    sub_task& st = *static_cast<sub_task*>(p);
    item& it = *st.owner;
    area_hit_queue& q = *st.queue;
    const uint32_t count = it.targets.size();
    const uint32_t first = count ? it.next_random() % count : 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t idx = (first + k) % count;
        target& t = *it.targets[idx];
        if (t.reached.load(std::memory_order_acquire) != 0) continue;
        // Reserves a ray before casting it. With a budget of 4, the fourth task sees 3 and goes
        // on; a fifth sees 4, gives its reservation back and tries the next target.
        if (t.rays_cast.fetch_add(1, std::memory_order_acq_rel) >= t.ray_budget) {
            t.rays_cast.fetch_sub(1, std::memory_order_acq_rel);
            continue;
        }
        uobject* o = t.object.get<uobject>();
        if (!o) continue;
        // From a random probe's end (the box centre without any) to a random point of the object.
        vec3f s = blast_pose_point(it.desc.pose, it.desc.box_centre);
        const uint32_t pick = it.next_random() % probe_count;
        if (it.probes[pick].done.load(std::memory_order_acquire) != 0) s = it.probes[pick].end;
        uint32_t r = 0;
        {
            lock_guard<spin_lock> g(it.lock);
            // Steps the shared state and works on a copy, so random_point draws without holding
            // the lock.
            r = it.random = it.random * 214013u + 2531011u;
        }
        const vec3f to = q.world_->random_point(*o, r);
        q.blast_ray(it, *q.world_, s, to, it.desc.radius_max, int32_t(idx), nullptr);
        break;
    }
    q.running_.fetch_sub(1, std::memory_order_acq_rel);
}

// Works out and delivers one object's hit. False means none was sent, and the budget is then
// untouched.
bool area_hit_queue::hit_one(item& it, area_hit_world& world, uobject& o, const vec3f& at,
                             const hit_desc& base, uint32_t& budget) {
    if (budget == 0) return false;
    const area_hit& a = it.desc;
    uobject* source = a.source.get<uobject>();
    uobject* top = source ? source->root_parent() : nullptr;
    // The source's topmost owner, or the source itself without one, takes full damage at any
    // distance that still counts.
    const bool own = source && (top ? top : source) == &o;
    vec3f g = at - a.centre;
    const float m = length(g);
    // Lifts the push by a share of the distance: offset (3, 0, 0) with up_throw 0.5 becomes (3,
    // 1.5, 0). m was measured before, so the falloff is unaffected.
    g.y += m * a.up_throw;
    // At the centre there is no direction to take, so the push goes straight up.
    const vec3f dir = length(g) <= 0.01f ? vec3f{0, 1, 0} : blast_unit(g);
    const float big = a.falloff_radius();
    const float span = big - a.radius_min;
    // Full within radius_min, falling to zero at the falloff radius. With radii 2 and 10, distance
    // 6 gives (10 - 6) / 8 = 0.5, and damage from 20 to 100 becomes 60.
    float k = span > 0.0f ? (big - m) / span : 0.0f;
    k = k < 0.0f ? 0.0f : (k > 1.0f ? 1.0f : k);
    if (k < 0.001f) return false;
    hit_desc h = base;
    h.power = own ? a.hit_max : a.hit_min + (a.hit_max - a.hit_min) * k;
    if (h.power < 0.001f) return false;
    // Objects that move get the whole impulse; for others it falls off like the damage.
    h.impulse = world.moves(o) ? a.impulse_factor : k * a.impulse_factor;
    h.direction = normal16_pack(dir.x, dir.y, dir.z);
    h.direction2 = normal16_pack(0.0f, 1.0f, 0.0f);
    h.bone = 0xFFFF;
    --budget;
    world.deliver(o, h);
    ++delivered;
    return true;
}

// Sends the hits, at most hits_per_frame in a run, and returns 0 while targets remain for the
// next.
int32_t area_hit_queue::stage_deliver(item& it, area_hit_world& world) {
    const area_hit& a = it.desc;
    hit_desc base;
    base.initiator = a.initiator;
    base.flags = uint16_t(hit_flag_area | hit_flag_positioned);
    base.source_class = a.source_class;
    base.type = a.hit_type;
    base.point[0] = a.centre.x, base.point[1] = a.centre.y, base.point[2] = a.centre.z;
    // Hundredths in 16 bits: 7.5 becomes 750, and the largest radius that fits is 655.35.
    base.radius = uint16_t(a.falloff_radius() * 100.0f);
    uint32_t budget = hits_per_frame;
    while (!it.targets.empty() && budget > 0) {
        // Taken from the back, so removing a target shifts no others.
        const uint32_t last = it.targets.size() - 1;
        target& t = *it.targets[last];
        uobject* o = t.object.get<uobject>();
        // Where the object stands now: one that moved out of reach meanwhile gets nothing.
        if (o && t.reached.load(std::memory_order_acquire) > 0)
            hit_one(it, world, *o, t.at_centre ? a.centre : world.position(*o), base, budget);
        // Removed whether hit or not, so a target gets at most one hit from a blast.
        it.remove_target(last);
    }
    return it.targets.empty() ? 1 : 0;
}
