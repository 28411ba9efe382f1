// particle_tick: one tick of an instance holding about 1,000 particles of an effect with a source,
// gravity, a vortex and an orbit point. ours: the compiled list, one switch per record and each
// kernel looping over the particles with its parameters moved into the world once; baseline: the
// same tick with only the source compiled, the three forces run as action objects, one virtual
// call per particle and action, each moving its parameters by the emitter as it goes.
//
// particle_step: the library's step over 2,000 playing instances of 200 particles each. ours: the
// update jobs on four pool workers (the stepping thread helps until they are done); baseline: the
// serial step, every instance ticked on the stepping thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/frustum.h"
#include "core/strings/str_shared.h"
#include "core/taskpool/taskpool.h"
#include "urender/particles/particle_actions.h"
#include "urender/particles/particle_file_library.h"
#include "urender/particles/particle_tick.h"

namespace {

// The camera's place and direction, given alike to every tick and step in both pairs of
// benchmarks, so that each form is run for the same view.
const vec4f camera{0, 0, -10, 1};
const vec4f camera_dir{0, 0, 1, 0};

// Builds the one emitter every fixture uses. Each set_param call takes an array and its length, so
// even a single value goes in as an array of one. The caller owns the result and deletes it once
// it is compiled.
particle_action_source* make_source(float rate) {
    auto* s = new particle_action_source();
    const float r[] = {rate};
    s->set_param("particle_rate", r, 1);
    const float sigma[] = {0.2f};
    s->set_param("life_time_sigma", sigma, 1);
    const float sphere[] = {float(domain_sphere)};
    const float pos_radii[] = {0.5f, 0.0f};
    s->set_param("position_dom", sphere, 1);
    s->set_param("position_radii", pos_radii, 2);
    const float vel_v0[] = {0.0f, 1.0f, 0.0f};
    const float vel_radii[] = {1.0f, 0.0f};
    s->set_param("velocity_dom", sphere, 1);
    s->set_param("velocity_v0", vel_v0, 3);
    s->set_param("velocity_radii", vel_radii, 2);
    return s;
}

// The forces' values, shared by both forms.
const vec3f gravity_dir{0.0f, -1.0f, 0.0f};
// The vortex axis carries its length as well as its direction: three units long, it bounds how far
// along itself the vortex reaches.
const vec3f vortex_centre{0.0f, 0.0f, 0.0f}, vortex_axis{0.0f, 3.0f, 0.0f};
constexpr float vortex_tightness = 1.5f, vortex_radius = 2.0f, vortex_in = 2.0f, vortex_up = 3.0f,
                vortex_around = 20.0f;
const vec3f orbit_centre{0.0f, 1.0f, 0.0f};
constexpr float orbit_magnitude = 0.5f, orbit_epsilon = 0.1f, orbit_radius = 10.0f;

// Returns three new objects that the caller must delete. Their order, gravity, vortex, orbit
// point, is also the order of the baseline's objects, and it matters: the vortex core overwrites
// the velocity, so a gravity push made before it is lost while an orbit push made after it stays.
std::vector<particle_action*> forces() {
    auto* g = new particle_action_gravity();
    g->dir = gravity_dir;
    auto* v = new particle_action_vortex();
    v->center = vortex_centre;
    v->axis = vortex_axis;
    v->tightness_exponent = vortex_tightness;
    v->max_radius = vortex_radius;
    v->in_speed = vortex_in;
    v->up_speed = vortex_up;
    v->around_speed = vortex_around;
    auto* o = new particle_action_orbit_point();
    o->center = orbit_centre;
    o->magnitude = orbit_magnitude;
    o->epsilon = orbit_epsilon;
    o->max_radius = orbit_radius;
    return {g, v, o};
}

// ---- the baseline's action objects ---------------------------------------------------------------

vec3f move_point(const domain_matrix& m, const vec3f& p) {
    // Points are row vectors: the rows are the axes and row 3 is the translation, which move_dir
    // leaves out because a direction has no place.
    return {p.x * m.row[0].x + p.y * m.row[1].x + p.z * m.row[2].x + m.row[3].x,
            p.x * m.row[0].y + p.y * m.row[1].y + p.z * m.row[2].y + m.row[3].y,
            p.x * m.row[0].z + p.y * m.row[1].z + p.z * m.row[2].z + m.row[3].z};
}
vec3f move_dir(const domain_matrix& m, const vec3f& d) {
    return {d.x * m.row[0].x + d.y * m.row[1].x + d.z * m.row[2].x,
            d.x * m.row[0].y + d.y * m.row[1].y + d.z * m.row[2].y,
            d.x * m.row[0].z + d.y * m.row[1].z + d.z * m.row[2].z};
}
float dot3(const vec3f& a, const vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
vec3f cross3(const vec3f& a, const vec3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Adds the same change to both velocities, so the difference between them stays as it was.
void push(particle_record& p, const vec3f& dv) {
    p.velocity = p.velocity + dv;
    p.birth_velocity = p.birth_velocity + dv;
}

struct object_action {
    virtual ~object_action() = default;
    virtual void apply(particle_record& p, const domain_matrix& m, float dt) const = 0;
};

struct object_gravity final : object_action {
    void apply(particle_record& p, const domain_matrix& m, float dt) const override {
        push(p, move_dir(m, gravity_dir) * dt);
    }
};

struct object_vortex final : object_action {
    // Splits the particle's offset from the centre into a height h along the unit axis and a
    // vector rr from the particle to the axis. The height as a fraction f of the axis length then
    // sets the core's width, and the particle is either pulled inward or swept round.
    void apply(particle_record& p, const domain_matrix& m, float dt) const override {
        const vec3f a = move_dir(m, vortex_axis);
        const vec3f c = move_point(m, vortex_centre);
        const float len = std::sqrt(dot3(a, a));
        if (len < 1e-7f) return;
        const vec3f ah = a * (1.0f / len);
        const vec3f e = p.position - c;
        const float h = dot3(e, ah);
        const vec3f rr = ah * h - e;
        // The small term keeps the later division by the root finite for a particle lying exactly
        // on the axis.
        const float nn = dot3(rr, rr) + 1e-7f;
        const float f = h / (len + 1e-7f);
        // The first test is written negated so that a distance that is not a number also leaves
        // here. Only particles within two units of the axis and between its two ends go on.
        if (!(nn < vortex_radius * vortex_radius) || h < 0.0f || f > 1.0f) return;
        // The core's radius is 2 * f^1.5, a funnel opening along the axis: halfway up, f = 0.5
        // gives about 0.71, and the far end gives the full 2. At f = 0 the logarithm has no finite
        // value, so -127 stands in and the core shrinks to almost nothing.
        const float w = vortex_radius * fast_exp2(vortex_tightness * (f > 0.0f ? fast_log2(f) : -127.0f));
        const vec3f uh = rr * (1.0f / std::sqrt(nn));
        // Between the core and the outer radius the particle is only pushed towards the axis.
        if (nn >= w * w) {
            push(p, uh * (vortex_in * dt));
        } else {
            const vec3f v = (ah * vortex_up + cross3(ah, uh) * vortex_around) * dt;
            // Inside the core the velocity is replaced, not added to. The birth velocity gets the
            // difference between new and old, so it must be changed before the old velocity is
            // overwritten on the next line.
            p.birth_velocity = p.birth_velocity + (v - p.velocity);
            p.velocity = v;
        }
    }
};

struct object_orbit_point final : object_action {
    void apply(particle_record& p, const domain_matrix& m, float dt) const override {
        const vec3f d = move_point(m, orbit_centre) - p.position;
        const float dd = dot3(d, d) + 1e-7f;
        if (!(dd < orbit_radius * orbit_radius)) return;
        // Dividing by the distance makes d a unit vector, so the push has the length dt * 0.5 /
        // (distance squared + 0.1): about 0.12 * dt at two units from the centre. The epsilon caps
        // it near the centre.
        push(p, d * (dt * orbit_magnitude / (std::sqrt(dd) * (dd + orbit_epsilon))));
    }
};

// ---- particle_tick --------------------------------------------------------------------------------

constexpr uint32_t tick_capacity = 1000;

// The instance holds plain pointers to the effect and to the two arrays beside it, so a copy of
// the fixture would still point into the original.
struct tick_fixture {
    particle_system_desc effect;
    particle_system_instance inst;
    std::vector<particle_record> a, b;

    explicit tick_fixture(bool compiled_forces) : a(tick_capacity), b(tick_capacity) {
        effect.name = str_shared("bench");
        effect.max_particles = tick_capacity;
        effect.particle_life_time = 1000;
        effect.particle_max_size = 1.0f;
        // The rate is a tenth above the capacity of 1,000; the step fixture keeps the same ratio
        // with 220 for 200.
        std::vector<particle_action*> actions{make_source(1100.0f)};
        if (compiled_forces)
            for (particle_action* f : forces())
                actions.push_back(f);
        effect.compile(actions.data(), uint32_t(actions.size()));
        // The objects are needed only for compiling: the ticks run from the effect's compiled
        // list, so they can go before the first tick.
        for (particle_action* x : actions)
            delete x;
        inst.desc = &effect;
        inst.particles[0] = a.data();
        inst.particles[1] = b.data();
        inst.max_particles = tick_capacity;
        inst.skip_events = 1;
        inst.active = 1;
        // A fixed seed starts both benchmarks from the same random state.
        inst.random_state = 12345;
    }
};

void particle_tick_ours(benchmark::State& state) {
    tick_fixture f(true);
    // Ticks outside the timing let the instance fill up first, so that the measured ones work on a
    // settled number of particles.
    for (int k = 0; k < 90; ++k)
        run_instance_tick(camera, camera_dir, f.inst, false);
    for (auto _ : state) {
        run_instance_tick(camera, camera_dir, f.inst, false);
        benchmark::DoNotOptimize(f.inst.count);
    }
    state.counters["particles"] = double(f.inst.count);
}
BENCHMARK(particle_tick_ours)->Unit(benchmark::kMicrosecond);

void particle_tick_baseline(benchmark::State& state) {
    tick_fixture f(false);
    std::vector<std::unique_ptr<object_action>> objects;
    objects.emplace_back(new object_gravity());
    objects.emplace_back(new object_vortex());
    objects.emplace_back(new object_orbit_point());
    // The forces run over the particles after the compiled tick has returned, not within it, so
    // single particles need not follow the same paths as in ours. The particle counter shows
    // whether the loads are alike.
    const auto tick = [&] {
        run_instance_tick(camera, camera_dir, f.inst, false);
        const domain_matrix m = particle_entry_matrix(f.inst.emitter);
        // Asked for anew after each tick, as the instance has two arrays and the current one need
        // not be that of the tick before.
        particle_record* ps = f.inst.current_particles();
        for (uint32_t k = 0; k < f.inst.count; ++k)
            for (const std::unique_ptr<object_action>& o : objects)
                o->apply(ps[k], m, particle_tick_seconds);
    };
    // The warm-up goes through the lambda, forces included, so the measured ticks start from
    // particles the forces have already moved.
    for (int k = 0; k < 90; ++k)
        tick();
    for (auto _ : state) {
        tick();
        benchmark::DoNotOptimize(f.inst.count);
    }
    state.counters["particles"] = double(f.inst.count);
}
BENCHMARK(particle_tick_baseline)->Unit(benchmark::kMicrosecond);

// ---- particle_step --------------------------------------------------------------------------------

constexpr uint32_t step_instances = 2000;
constexpr uint32_t step_capacity = 200;
constexpr uint32_t step_workers = 4;

struct step_fixture {
    particle_file_library lib;
    taskpool pool;
    std::vector<particle_system_instance*> instances;
    std::vector<std::vector<particle_record>> arrays;
    frustum view{};

    step_fixture() {
        particle_system_desc* e = lib.add_system(str_shared("bench_step"));
        e->max_particles = step_capacity;
        e->particle_life_time = 1000;
        e->particle_max_size = 1.0f;
        std::vector<particle_action*> actions{make_source(220.0f)};
        for (particle_action* f : forces())
            actions.push_back(f);
        e->compile(actions.data(), uint32_t(actions.size()));
        for (particle_action* x : actions)
            delete x;
        // Workers are the processors less four.
        pool.start_workers(step_workers + 4);
        lib.set_tasks(&pool);
        // Instance k uses arrays 2k and 2k + 1, so 6 and 7 for k = 3. Each gets its full size
        // before its address is handed over, since a later resize could move it away from under
        // the instance.
        arrays.resize(2 * step_instances);
        for (uint32_t k = 0; k < step_instances; ++k) {
            particle_system_instance* i = lib.create_instance();
            arrays[2 * k].resize(step_capacity);
            arrays[2 * k + 1].resize(step_capacity);
            i->desc = e;
            i->particles[0] = arrays[2 * k].data();
            i->particles[1] = arrays[2 * k + 1].data();
            i->max_particles = step_capacity;
            i->skip_events = 1;
            i->start_flag = 1; // ticked wherever the camera looks
            i->clock_flag = 1;
            i->start_time = lib.clock_a();
            i->previous_time = i->start_time - 1;
            // Emitters stand on a grid four units apart, 50 along x and 40 along z: the last, k =
            // 1999, is at x = 196, z = 156.
            i->emitter.m[0][3] = float(k % 50) * 4.0f;
            i->emitter.m[2][3] = float(k / 50) * 4.0f;
            i->active = 1;
            instances.push_back(i);
        }
        for (int k = 0; k < 40; ++k)
            lib.step(view, camera, camera_dir, 33, 33, true);
    }
    // The order matters. The first purge waits for running jobs, so none still writes to the
    // arrays. The particle pointers are cleared before release because the arrays belong to this
    // fixture's vectors. The library is parted from the pool before the workers stop, and the pool
    // is destroyed before the library.
    ~step_fixture() {
        lib.purge();
        for (particle_system_instance* i : instances) {
            i->particles[0] = i->particles[1] = nullptr;
            lib.release_instance(i);
        }
        lib.purge();
        lib.set_tasks(nullptr);
        pool.stop_workers();
    }
    // Call it after a purge, when no job is changing the counts any more.
    uint32_t particles() const {
        uint32_t n = 0;
        for (const particle_system_instance* i : instances)
            n += i->count;
        return n;
    }
};

void particle_step_ours(benchmark::State& state) {
    step_fixture f;
    for (auto _ : state) {
        f.lib.step(f.view, camera, camera_dir, 33, 33, false);
        f.lib.purge(); // waits for the step's jobs, helping them
    }
    state.counters["ticked"] = double(f.lib.last_step_ticks());
    state.counters["particles"] = double(f.particles());
}
// Wall time is what counts here: the processor time of the stepping thread would leave out the
// work done by the pool.
BENCHMARK(particle_step_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void particle_step_baseline(benchmark::State& state) {
    step_fixture f;
    for (auto _ : state) {
        f.lib.step(f.view, camera, camera_dir, 33, 33, true);
        // Kept in the serial loop too, so both forms pay for the same calls.
        f.lib.purge();
    }
    state.counters["ticked"] = double(f.lib.last_step_ticks());
    state.counters["particles"] = double(f.particles());
}
BENCHMARK(particle_step_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
