/*
 * Keeps an owner's place on the AI map and lists the map objects for searches. The owner's world
 * position goes through update_position, which skips the work when little has moved, to
 * project_position, which finds a map place; accept then stores position, place and region
 * together. The agent and personal sets live in the owner's kit slots and are reached under the
 * slots' lock, while the registry guards its lists with its own spin lock. Projection fails until
 * bind has supplied an owner and a graph.
 */
#include "ai/navigation/ai_map_object.h"

#include <atomic>
#include <cmath>
#include <new>

#include "ai/ground/nav_map_manager.h"
#include "core/threading/lock_guard.h"

ai_map_registry& ai_map_registry::instance() {
    static ai_map_registry registry;
    return registry;
}

ai_map_registry::~ai_map_registry() {
    for (ai_map_entry* e : entries_)
        delete e;
    entries_.free();
    objects_.free();
}

// The entry is allocated before the spin lock is taken, and deleted again if the list cannot grow,
// so a non-null result is always listed.
ai_map_entry* ai_map_registry::take_entry() {
    ai_map_entry* e = new (std::nothrow) ai_map_entry;
    if (!e) return nullptr;
    lock_guard<spin_lock> g(lock_);
    if (!entries_.push_back(e)) {
        delete e;
        return nullptr;
    }
    return e;
}

void ai_map_registry::release_entry(ai_map_entry* e) {
    if (!e) return;
    {
        lock_guard<spin_lock> g(lock_);
        for (uint32_t i = 0; i < entries_.size(); ++i)
            if (entries_[i] == e) {
                // Erased before the scan below, so the entry being released does not count as one
                // that still names the object.
                entries_.erase(i);
                break;
            }
        if (ai_map_object* o = e->object) {
            // An object keeps its place in the list while another entry still names it.
            bool listed = false;
            for (const ai_map_entry* other : entries_)
                if (other->object == o) listed = true;
            if (!listed)
                for (uint32_t i = 0; i < objects_.size(); ++i)
                    if (objects_[i] == o) {
                        objects_.erase(i);
                        break;
                    }
        }
    }
    delete e;
}

bool ai_map_registry::register_object(ai_map_object* o, ai_map_entry* a, ai_map_entry* b) {
    if (!o || (!a && !b)) return false;
    lock_guard<spin_lock> g(lock_);
    bool listed = false;
    for (const ai_map_object* x : objects_)
        if (x == o) listed = true;
    // The list grows first, so a failed push_back returns with both entries untouched. An object
    // registered again stays listed once.
    if (!listed && !objects_.push_back(o)) return false;
    if (a) a->object = o;
    if (b) b->object = o;
    return true;
}

// Empties the entries but leaves them taken; each still has to go through release_entry. The
// search stops at one match because register_object never lists an object twice.
void ai_map_registry::unregister_object(ai_map_object* o) {
    if (!o) return;
    lock_guard<spin_lock> g(lock_);
    for (ai_map_entry* e : entries_)
        if (e->object == o) e->object = nullptr;
    for (uint32_t i = 0; i < objects_.size(); ++i)
        if (objects_[i] == o) {
            objects_.erase(i);
            return;
        }
}

uint32_t ai_map_registry::object_count() {
    lock_guard<spin_lock> g(lock_);
    return objects_.size();
}

uint32_t ai_map_registry::entry_count() {
    lock_guard<spin_lock> g(lock_);
    return entries_.size();
}

// ---- standing on the map ----------------------------------------------------------------------------

namespace {

// One seed for every object's retry delays, stepped atomically: objects update on many workers.
std::atomic<uint32_t> g_retry_seed{0x2F6B1D3u};

} // namespace

// A failed exchange reloads x with the value another worker stored, and n is computed again from
// it. Relaxed order is enough because no other data is published through the seed.
uint32_t ai_map_retry_seed_step() {
    uint32_t x = g_retry_seed.load(std::memory_order_relaxed), n;
    do
        n = x * 214013u + 2531011u;
    while (!g_retry_seed.compare_exchange_weak(x, n, std::memory_order_relaxed));
    return n;
}

namespace {

// Takes bits 16 to 30 of the new seed, giving 0 to 32767: a seed of 2745024 gives 41.
uint32_t next_retry_random() {
    return (ai_map_retry_seed_step() >> 16) & 0x7FFFu;
}

// Only height gets the extra tolerance: at tolerance 1, a point 0.9 higher still counts as near,
// while one 0.002 to the side does not.
bool is_near(const vec3f& a, const vec4f& b, float tolerance) {
    return std::fabs(a.x - b.x) < 0.001f && std::fabs(a.z - b.z) < 0.001f &&
           std::fabs(a.y - b.y) < 0.001f + tolerance;
}

// So far from real coordinates that is_near fails against it, and the next update_position looks
// for a place again.
constexpr vec4f off_map{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};

} // namespace

ai_map_object::~ai_map_object() {
    release_agent();
    owner_ = nullptr;
    graph_ = nullptr;
    region_ = -1;
    retry_ = 0;
}

void ai_map_object::release_agent() {
    if (!owner_) return;
    ai_kit_slots& k = owner_->ai_kit();
    lock_guard<named_lock> hold(k.lock);
    if (!k.agent) return;
    // Through the graph's queues: a query on a worker may still hold the agent this frame.
    if (graph_) {
        for (plat::pathkit::obstacle_set*& s : k.personal) {
            graph_->queue_destroy_with_members(s);
            s = nullptr;
        }
        graph_->queue_destroy(k.agent, nullptr, nullptr);
    }
    k.agent = nullptr;
    k.personal[0] = k.personal[1] = nullptr;
}

int32_t ai_map_object::raw_type(bool first) const {
    int32_t a = -1, b = -1;
    if (owner_) owner_->ai_shape_types(a, b);
    return first ? a : b;
}

// Null without an owner or such a type, as raw_type then gives -1, and also while no host is set
// to translate the type.
const plat::pathkit::shape* ai_map_object::shape_of(bool first) const {
    const int32_t type = raw_type(first);
    const nav_map_host* host = g_nav_map_host.load();
    if (type < 0 || !host) return nullptr;
    return nav_map_manager::instance()->shape_for_type(host->inner_shape_index(type));
}

ground::kit_callback ai_map_object::query_callback() {
    ignore_.first = owner_ ? owner_->ai_user_data() : nullptr;
    ignore_.second = nullptr;
    ignore_.inner = ground::kit_callback{};
    return ignore_.callback();
}

bool ai_map_object::bind(ai_entity* owner, ground::graph* g) {
    // Must run before the new owner and graph are stored: the old agent is reached through the old
    // pair.
    release_agent();
    owner_ = owner;
    graph_ = g;
    map_position_.cell = -1;
    retry_ = 0;
    if (!owner_ || !graph_) return true;
    return project_position(owner_->ai_world_position(), height_tolerance(), search_range_factor(), false,
                            false);
}

void ai_map_object::reset_position() {
    position_ = off_map;
    map_position_.cell = -1;
    region_ = -1;
}

// Uses graph_ and owner_ unchecked, so callers must have both. The region is looked up with the
// second shape and becomes -1 when none is found, so an old region never stays beside a new place.
void ai_map_object::accept(const vec4f& at, const map_position& m) {
    position_ = at;
    map_position_ = m;
    int32_t r = -1;
    if (graph_->region_of(r, m, region_context(), shape_of(false), owner_->ai_user_data(), true))
        region_ = r;
    else
        region_ = -1;
}

void ai_map_object::update_position(const vec3f& point, float tolerance, float range_factor, bool forced,
                                    bool skip_validation) {
    if (!graph_) {
        reset_position();
        return;
    }
    if (!forced && is_near(point, position_, tolerance)) return;
    plat::pathkit::agent* agent = nullptr;
    if (owner_) {
        ai_kit_slots& k = owner_->ai_kit();
        lock_guard<named_lock> hold(k.lock);
        agent = k.agent;
    }
    if (agent && !forced && graph_->mesh()) {
        // The agent may already stand where the owner is: no projection then.
        const map_position p = map_position::of(agent->pos());
        // Map coordinates are in millimetres, so 12345 becomes 12.345 m; the map's y is the
        // world's z.
        const vec4f w{float(p.x) * 0.001f, graph_->mesh()->height(p.kit()) * 0.001f, float(p.y) * 0.001f,
                      0.0f};
        if (is_near(point, w, tolerance)) {
            accept(w, p);
            return;
        }
    }
    project_position(point, tolerance, range_factor, forced, skip_validation);
}

bool ai_map_object::project_position(const vec3f& point, float tolerance, float range_factor, bool forced,
                                     bool skip_validation) {
    if (!graph_ || !owner_) return false;
    if (!owner_->ai_alive() && !owner_->ai_state_flags()) return false;
    const float tolerance2 = forced ? forced_tolerance_factor() * tolerance : tolerance;
    plat::pathkit::mesh* mesh = graph_->mesh();
    if (!mesh) return false;
    const plat::pathkit::shape* s = nullptr;
    {
        ai_kit_slots& k = owner_->ai_kit();
        lock_guard<named_lock> hold(k.lock);
        if (k.agent) s = k.agent->agent_shape();
    }
    const uint32_t now = owner_->ai_now_ms();
    // The delay applies only once an agent supplies the shape; an owner without one is tried at
    // each call, and forced calls never wait.
    if (!forced && s && now < retry_) return false;
    if (!s) s = shape_of(true);
    plat::pathkit::context* c = projection_context();
    if (!c || !s) return false;
    const ground::kit_callback cb = query_callback();
    // A working copy: a failure below leaves the last accepted place and region standing.
    map_position m = map_position_;
    auto fail = [&] {
        // At now = 5000 a draw of 1234 gives 5234, and unforced calls are refused while the clock
        // is below that. The earlier returns set no delay.
        retry_ = now + next_retry_random() % 1000u;
        return false;
    };
    if (!graph_->position_for_point(m, point, tolerance, c, s, range_factor, &cb, tolerance2)) return fail();
    if (!skip_validation) {
        const bool valid = mesh->position_valid(m.kit());
        // A valid place may still be blocked for this shape; then the closest unobstructed place
        // is taken, searched for with the shape's radius. An invalid place fails at once.
        if (!valid || mesh->test_point(s, c, m.kit(), &cb)) {
            if (!valid) return fail();
            const plat::pathkit::position free =
                mesh->closest_unobstructed(s, c, nullptr, m.kit(), s->radius(), &cb);
            if (!mesh->position_valid(free)) return fail();
            m = map_position::of(free);
        }
    }
    // Stores the point asked for, not the place found, so the next is_near test compares like with
    // like, and an owner at rest whose place was shifted sideways is not projected again.
    accept(vec4f{point.x, point.y, point.z, 0.0f}, m);
    plat::pathkit::agent* agent = nullptr;
    {
        ai_kit_slots& k = owner_->ai_kit();
        lock_guard<named_lock> hold(k.lock);
        agent = k.agent;
    }
    // The first success makes the agent; later ones only queue its move.
    if (!agent)
        ensure_agent(m);
    else
        graph_->queue_agent_move(agent, m);
    return true;
}

void ai_map_object::update_from_owner() {
    if (owner_)
        update_position(owner_->ai_world_position(), height_tolerance(), search_range_factor(), false, false);
}

// If the update fails, this is the last accepted place, or one with cell -1 when there has been
// none since bind or reset_position.
map_position ai_map_object::current_map_position() {
    update_from_owner();
    return map_position_;
}

vec3f ai_map_object::ground_normal() {
    update_from_owner();
    if (!graph_ || !graph_->mesh() || map_position_.cell < 0) return vec3f{0.0f, 1.0f, 0.0f};
    // The kit answers in world axes already (y up).
    float n[3] = {0.0f, 1.0f, 0.0f};
    graph_->mesh()->normal(map_position_.kit(), n);
    return vec3f{n[0], n[1], n[2]};
}

plat::pathkit::agent* ai_map_object::ensure_agent(const map_position& m) {
    if (!owner_ || !graph_ || !graph_->mesh()) return nullptr;
    ai_kit_slots& k = owner_->ai_kit();
    lock_guard<named_lock> hold(k.lock);
    // The lock is held from this test to the end, so workers arriving together share one agent.
    // The early returns all come before set_busy(true), which keeps the busy calls paired.
    if (k.agent) return k.agent;
    const plat::pathkit::shape* s = shape_of(true);
    if (!s) return nullptr;
    plat::pathkit::mesh* mesh = graph_->mesh();
    mesh->set_busy(true);
    k.personal[0] = graph_->new_obstacle_set();
    k.personal[1] = graph_->new_obstacle_set();
    k.agent = mesh->place_agent(s, m.kit());
    // The same pointer that query_callback gives as the one to ignore, so the owner's own agent
    // can be told from others.
    k.agent->user_data = owner_->ai_user_data();
    graph_->queue_touched(k.agent);
    if (k.personal[0])
        owner_->ai_place_personal_obstacles(*graph_, k.personal[0], graph_->set(2), k.personal[1], m);
    if (k.personal[1]) graph_->queue_set_in_context(k.personal[1], graph_->context(2));
    graph_->queue_add_to_set(k.agent, graph_->set(3));
    mesh->set_busy(false);
    return k.agent;
}

void ai_map_object::update_personal_obstacles() {
    if (!owner_ || !graph_ || !owner_->ai_has_personal_obstacles() || !owner_->ai_personal_obstacles_active())
        return;
    update_from_owner();
    const vec3f v = owner_->ai_velocity();
    const vec3f p = owner_->ai_world_position();
    map_position at = map_position_;
    // Below 0.1 m/s, vertical speed included, the sets go to the current place. Above it, an owner
    // at x = 10 moving at 2 m/s asks for x = 11; without a prediction the current place serves.
    if (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) >= 0.1f) {
        map_position predicted;
        if (owner_->ai_predicted_position(vec3f{p.x + 0.5f * v.x, p.y + 0.5f * v.y, p.z + 0.5f * v.z},
                                          predicted))
            at = predicted;
    }
    ai_kit_slots& k = owner_->ai_kit();
    lock_guard<named_lock> hold(k.lock);
    for (plat::pathkit::obstacle_set* s : k.personal)
        if (s) graph_->queue_set_move(s, at);
}

bool ai_map_object::regions_linked(int32_t a, int32_t b, bool ignore_group_sets, bool use_first_type,
                                   const ground::connection_handler* handler) {
    if (a == b) return true;
    if (!graph_) return false;
    const int32_t type = raw_type(use_first_type);
    const nav_map_host* host = g_nav_map_host.load();
    const int32_t index = host && type >= 0 ? host->inner_shape_index(type) : -1;
    // The shape type picks the context too: the first type is tested in the projection context,
    // the second in the region context.
    plat::pathkit::context* c = use_first_type ? projection_context() : region_context();
    // Ignoring the group sets drops only the allow and forbid sets; the closed polygons of
    // group_obstacle_set still apply.
    const uint32_t* allow = ignore_group_sets ? nullptr : group_allow_set();
    const uint32_t* forbid = ignore_group_sets ? nullptr : group_forbid_set();
    return graph_->regions_connected(a, b, c, group_obstacle_set(), allow, forbid, shape_of(use_first_type),
                                     type, index, handler);
}

// Finds the end point's region and leaves the linking to regions_linked; a point with no region
// counts as unreachable.
bool ai_map_object::is_region_reachable(int32_t region, const map_position& to, bool ignore_group_sets,
                                        bool use_first_type, const ground::connection_handler* handler) {
    if (!graph_) return false;
    int32_t r = -1;
    if (!graph_->region_of(r, to, region_context(), shape_of(use_first_type),
                           owner_ ? owner_->ai_user_data() : nullptr, true))
        return false;
    return regions_linked(region, r, ignore_group_sets, use_first_type, handler);
}

bool ai_map_object::is_reachable(const map_position& from, const map_position& to, bool ignore_group_sets,
                                 bool use_first_type, const ground::connection_handler* handler) {
    if (!graph_) return false;
    int32_t r = -1;
    if (!graph_->region_of(r, from, region_context(), shape_of(use_first_type),
                           owner_ ? owner_->ai_user_data() : nullptr, false))
        return false;
    return is_region_reachable(r, to, ignore_group_sets, use_first_type, handler);
}
