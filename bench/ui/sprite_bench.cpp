// The UI sprite's draw and the material cache against what one would write instead.
//
// ui_sprite_draw: 1,000 sprites of mixed scale modes and alignments drawn into a recording
// renderer that appends their vertices to one buffer (as the command list's dynamic data does);
// the baseline places the same quads and hands each over as a std::vector of its six vertices,
// copied in.
// ui_material: 1,000 sprites' materials found among 64 pairs of shader and texture name; the
// baseline looks each up in a std::map keyed by the two names joined.
#include "ui/controls/ui_material_cache.h"
#include "ui/controls/ui_space.h"
#include "ui/controls/ui_sprite.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t sprites = 1000;

class buffer_renderer final : public ui_renderer {
  public:
    buffer_renderer() { out.resize(sprites * 6); }
    ui_display display() const override {
        ui_display d;
        d.width = 1920, d.height = 1080;
        return d;
    }
    shader_instance* material(const str_shared&, const str_shared&, const char*) override {
        return reinterpret_cast<shader_instance*>(uintptr_t(0x1000));
    }
    texture* texture_by_name(const char*) override { return nullptr; }
    void texture_size(const texture*, uint32_t* w, uint32_t* h, uint32_t* r) const override {
        *w = *h = *r = 0;
    }
    ui_vertex* begin_quad(shader_instance*, const char*) override { return &out[at]; }
    void end_quad() override { at += 6; }
    std::vector<ui_vertex> out;
    size_t at = 0;
};

std::vector<ui_sprite> make_sprites() {
    std::vector<ui_sprite> all(sprites);
    for (uint32_t i = 0; i < sprites; ++i) {
        ui_sprite& s = all[i];
        s.bind_resources(str_shared("ui\\hud_bar"), str_shared("ui_base"), {0, 0, 32, 32}, str_shared());
        s.wnd_rect[0] = float(i % 1000), s.wnd_rect[1] = float(i % 700);
        s.wnd_rect[2] = 16.0f + float(i % 7), s.wnd_rect[3] = 4.0f + float(i % 5);
        s.set_scale_mode(uint8_t(i % 4));
        s.set_h_alignment(uint8_t(i % 3));
        s.set_v_alignment(uint8_t((i / 3) % 3));
        s.set_screen_mode(uint8_t(i % 4));
    }
    return all;
}

void ui_sprite_draw_ours(benchmark::State& state) {
    buffer_renderer r;
    ui_renderer_install(&r);
    const std::vector<ui_sprite> all = make_sprites();
    for (auto _ : state) {
        r.at = 0;
        for (const ui_sprite& s : all)
            s.draw(0.8f);
        benchmark::DoNotOptimize(r.out.data());
    }
    ui_renderer_install(nullptr);
}

// The same placement and colour, each quad handed over as its own vector.
void draw_by_vector(const ui_sprite& s, float fade, std::vector<ui_vertex>& into, size_t& at) {
    if (s.wnd_rect[2] <= 0.0f || s.wnd_rect[3] <= 0.0f || !s.material) return;
    const uint32_t a = uint32_t(float(s.color >> 24) * fade);
    if (a <= 4) return;
    const uint32_t c = a << 24 | (s.color & 0x00FFFFFFu);
    float rect[4];
    s.screen_rect(rect);
    const float u0 = s.tex_rect[0], v0 = s.tex_rect[1], u1 = s.tex_rect[2], v1 = s.tex_rect[3];
    std::vector<ui_vertex> quad;
    quad.push_back(ui_vertex{rect[0], rect[1], 0, 1, c, u0, v0});
    quad.push_back(ui_vertex{rect[2], rect[1], 1, 1, c, u1, v0});
    quad.push_back(ui_vertex{rect[2], rect[3], 2, 1, c, u1, v1});
    quad.push_back(quad[0]);
    quad.push_back(quad[2]);
    quad.push_back(ui_vertex{rect[0], rect[3], 3, 1, c, u0, v1});
    std::memcpy(&into[at], quad.data(), quad.size() * sizeof(ui_vertex));
    at += quad.size();
}

void ui_sprite_draw_baseline(benchmark::State& state) {
    buffer_renderer r;
    ui_renderer_install(&r);
    const std::vector<ui_sprite> all = make_sprites();
    for (auto _ : state) {
        size_t at = 0;
        for (const ui_sprite& s : all)
            draw_by_vector(s, 0.8f, r.out, at);
        benchmark::DoNotOptimize(r.out.data());
    }
    ui_renderer_install(nullptr);
}

struct pairs {
    std::vector<str_shared> shaders, textures;
    pairs() {
        for (uint32_t i = 0; i < sprites; ++i) {
            shaders.emplace_back((i % 4) ? "ui_base" : "ui_model");
            textures.emplace_back(("ui\\ui_icon_" + std::to_string(i % 16)).c_str());
        }
    }
};

shader_instance* fake_material(void*, const char*, const char*) {
    return reinterpret_cast<shader_instance*>(uintptr_t(0x1000));
}

void ui_material_ours(benchmark::State& state) {
    const pairs p;
    ui_material_cache cache(&fake_material, nullptr, nullptr);
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (uint32_t i = 0; i < sprites; ++i)
            sum += uintptr_t(cache.find(p.shaders[i], p.textures[i], "t_base="));
        benchmark::DoNotOptimize(sum);
    }
    benchmark::DoNotOptimize(cache.size());
}

void ui_material_baseline(benchmark::State& state) {
    const pairs p;
    std::map<std::string, shader_instance*> cache;
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (uint32_t i = 0; i < sprites; ++i) {
            const std::string key = std::string(p.shaders[i].c_str()) + "|" + p.textures[i].c_str();
            auto it = cache.find(key);
            if (it == cache.end())
                it = cache.emplace(key, fake_material(nullptr, key.c_str(), "t_base=")).first;
            sum += uintptr_t(it->second);
        }
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

BENCHMARK(ui_sprite_draw_ours);
BENCHMARK(ui_sprite_draw_baseline);
BENCHMARK(ui_material_ours);
BENCHMARK(ui_material_baseline);
