// One trigger pull of a shotgun-like firearm: 8 pellets through the fire routine into the bullet
// manager.
//
// fire_8_pellets: ours fires from the loaded cartridge as it is kept (no copy of the shot record,
// the shooter's references passed on by reference); the baseline builds a shot record on the heap
// behind a std::shared_ptr for every pellet and copies its effect names into std::string, as a
// straightforward port that owns each bullet's data would.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/crc/crc32.h"
#include "game/game_libinit.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "game/object/object_factory.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "game/weapons/weapon_classes.h"

namespace {

constexpr int pellets = 8;

// A rifle of 30 + 1 firing 8-pellet cartridges on a level of its own.
struct pellet_gun {
    igame_level* level;
    igame_level* saved = g_level;
    weapon_magazined_section desc;
    shooter_params params;
    ref_ptr<uobject> gun;
    weapon_magazined_base* w = nullptr;
    pellet_gun() {
        object_factory_clear();
        register_class_families();
        level = game_new<igame_level>(16);
        g_level = level;
        gun = ref_ptr<uobject>(create_entity(make_clsid("WEAPON_AK_74")));
        w = gun ? uobject_cast<weapon_magazined_base>(gun.get()) : nullptr;
        desc.mag_size = 30;
        desc.max_bullets_in_burrel = 1;
        params.shooting.dispersion_base = 0.02f;
        params.shooting.dispersion_max = 0.2f;
        params.shooting.bullet_start_disp = 0.1f;
        params.up_axis = params.down_axis = params.left_axis = params.right_axis = 1.0f;
        if (!w) return;
        w->magazined_desc = &desc;
        w->shoot.params = &params;
        w->loaded_ammo.buck_shot = pellets;
        w->loaded_ammo.k_power = 1.0f;
        w->loaded_ammo.k_disp = 1.0f;
        w->loaded_ammo.bullet_particles = str_shared("weapons\\pellet_trail");
        w->loaded_ammo.impact_particles = str_shared("weapons\\pellet_impact");
    }
    ~pellet_gun() {
        gun = nullptr;
        g_level = saved;
        delete level;
        object_factory_clear();
    }
};

const vec3f at{0.0f, 1.5f, 0.0f}, dir{0.0f, 0.0f, 1.0f}, right{1.0f, 0.0f, 0.0f};

void fire_8_pellets_ours(benchmark::State& state) {
    pellet_gun g;
    if (!g.w) {
        state.SkipWithError("no firearm class");
        return;
    }
    for (auto _ : state) {
        g.w->set_loaded(31, true);
        g.w->fire(at, dir, right, 0);
        benchmark::DoNotOptimize(g.level->bullets.fired_count());
        g.level->bullets.clear();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pellets);
}

// The heap record the baseline carries for each pull, with owned copies of its names.
struct owned_shot {
    bullet_desc bullet;
    std::string trail, impact;
};

void fire_8_pellets_baseline(benchmark::State& state) {
    pellet_gun g;
    if (!g.w) {
        state.SkipWithError("no firearm class");
        return;
    }
    weapon_magazined_base& w = *g.w;
    for (auto _ : state) {
        w.set_loaded(31, true);
        w.weapon::fire(at, dir, right, 0);
        const weapon_bullet_params bp = w.shoot.bullet_params();
        const float disp = w.current_dispersion(w.loaded_ammo.k_disp);
        const weak_ref initiator = w.get_self_ref();
        for (int i = 0; i < pellets; ++i) {
            // Each bullet holds its own record on the heap and its own copies of the names.
            auto mine = std::make_shared<owned_shot>();
            mine->bullet = w.loaded_ammo;
            mine->trail = std::string(w.loaded_ammo.bullet_particles.c_str());
            mine->impact = std::string(w.loaded_ammo.impact_particles.c_str());
            benchmark::DoNotOptimize(mine->trail.data());
            w.shoot.fire(at, dir, right, i == 0 ? 0.0f : disp, mine->bullet, bp, initiator, initiator, false,
                         0, i == 0);
        }
        w.set_loaded(30, true);
        benchmark::DoNotOptimize(g.level->bullets.fired_count());
        g.level->bullets.clear();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * pellets);
}

} // namespace

BENCHMARK(fire_8_pellets_ours);
BENCHMARK(fire_8_pellets_baseline);
