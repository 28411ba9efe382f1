// The player's aim rays over the built yard's collision mesh, the view at the yard's start looking
// at the dividing wall: aim_rays_ours is the view step's ray part as the game runs it (the centre
// ray on this thread, the four side rays on the task pool's urgent ring while the HUD draws, four
// workers); aim_rays_baseline casts the same five rays one after the other on this thread.
#include "core/crc/crc32.h"
#include "core/refs/object_links.h"
#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "game/game_libinit.h"
#include "game/level/igame_level.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/session/cgame.h"
#include "game/session/entities/entity_manager.h"
#include "game/session/ihud_manager.h"
#include "game/session/physics_glue.h"
#include "game/tests/level/recording_hud.h"
#include "physics/world/forms/cform.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/ray_queries.h"
#include "testing/content_root_scope.h"
#include "testing/test_paths.h"
#include "vs/registry/block_registry.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>

namespace {

// A HUD drawn every frame, so that the side rays run.
struct drawn_hud final : test_support::quiet_hud {
    uint32_t drawn_frame() const override { return g_engine.frame; }
};

// The yard loaded once for both cases, its player's view set; null player when it failed.
struct yard_scene {
    yard_scene() {
#ifdef ORVEL_DEMO_CONTENT
        if (!object_factory_find(make_clsid("G_LEVEL "))) {
            register_class_families();
            register_script_blocks();
        }
        demo.emplace(std::string(ORVEL_DEMO_CONTENT) + "/");
        game.tables.load_all();
        game.hud = &hud;
        g_game = &game;
        g_entity_manager = &manager;
        object_links_set_entity_services(&entity_manager_link_services());
        g_engine.frame = 100;
        manager.load_level("demo\\yard", nullptr);
        if (!g_level) return;
        manager.process_links();
        if (!cnx_world_create(&game_physics_services()) || !g_physics_world->create_scene(false)) return;
        player = uobject_cast<cplayer>(g_level->player_entity());
        if (!player || !player->view_camera || !player->view_camera->active_mode()) {
            player = nullptr;
            return;
        }
        player->view_camera->position = {-7.0f, 1.7f, -6.0f, 1.0f};
        player->view_camera->direction = {1.0f, 0.0f, 0.0f, 0.0f};
        cplayer::aim_range = 100.0f;
#endif
    }
    std::optional<test_support::content_root_scope> demo;
    drawn_hud hud;
    cgame game;
    server_entity_manager manager;
    cplayer* player = nullptr;
};

yard_scene& yard() {
    static yard_scene s;
    return s;
}

void aim_rays_ours(benchmark::State& state) {
    cplayer* p = yard().player;
    if (!p) {
        state.SkipWithError("the yard did not load");
        return;
    }
    g_engine.tasks.start_workers(8);
    for (auto _ : state) {
        p->aim_rays();
        benchmark::DoNotOptimize(p->aim_point);
    }
    g_engine.tasks.stop_workers();
}

void aim_rays_baseline(benchmark::State& state) {
    cplayer* p = yard().player;
    if (!p) {
        state.SkipWithError("the yard did not load");
        return;
    }
    vec3f eye, dir;
    p->aim_ray(eye, dir);
    // The game's own five rays, cast one after the other here.
    collision_ray rays[5];
    cplayer::aim_ray_set(eye, dir, rays);
    const weak_ref self = p->get_self_ref();
    for (auto _ : state) {
        for (const collision_ray& ray : rays) {
            ray_hit h;
            benchmark::DoNotOptimize(ray_query_nearest_except(ray, nullptr, h, self));
            benchmark::DoNotOptimize(h.distance);
        }
    }
}

} // namespace

BENCHMARK(aim_rays_ours)->UseRealTime();
BENCHMARK(aim_rays_baseline)->UseRealTime();
