#pragma once
// The engine operations with no engine behind them: each test's stand-in overrides only what it
// watches or answers.

#include "vs/blocks/engine_actions.h"

struct null_engine_ops : vs_engine_ops {
    void set_zone_layer(const str_shared&, const str_shared&) override {}
    void set_view_distance(float, uint32_t) override {}
    void set_portal_throughput(const str_shared&, float, float, bool) override {}
    void set_music_scheme(const str_shared&) override {}
    void play_music_theme(const str_shared&) override {}
    void stop_music(uint32_t) override {}
    void set_bus_volume(uint8_t, float, float) override {}
    void set_background_music(const str_shared&, float, float, float) override {}
    void add_leaderboard_score(uint32_t) override {}
    void start_local_score() override {}
    void start_fps_measure() override {}
    bool measure_fps(float&, int32_t&) override { return false; }
    bool first_run() override { return false; }
    void prestream_texture(const str_shared&) override {}
    void portal_names(u_vector<str_shared>&) override {}
};
