// The caption's draw and measure against what one would write instead.
//
// caption_draw: a caption of four runs drawn 1,000 times; its runs stay in the layout's inline
// room between draws. The baseline lays the text out afresh each draw and hands the runs over in a
// std::vector before printing them.
// caption_measure: the same caption measured only (its screen rectangle), against a full draw.
//
// The font writes a quad of six vertices per character into one buffer, as the render fonts queue
// their glyphs, and measures from a width table.
#include "ui/controls/ui_caption.h"
#include "ui/controls/ui_space.h"
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int draws = 1000;

class glyph_font final : public ui_font, public text_font {
  public:
    glyph_font() { quads.resize(6 * 4096); }
    bool is_ready() override { return true; }
    void prefetch() override {}
    void set_halign(uint8_t) override {}
    void set_valign(uint8_t) override {}
    void set_size(float f) override { size = f; }
    void set_colour(uint32_t c) override { colour = c; }
    void print(float x, float y, const char* t) override {
        for (const char* p = t; *p; ++p) {
            const float w = 0.5f * size * float(uint8_t(*p) % 7 + 5);
            for (int k = 0; k < 6; ++k) {
                vec4f& q = quads[(at++) % quads.size()];
                q = vec4f{x + (k & 1 ? w : 0.0f), y + (k & 2 ? size : 0.0f), float(colour & 0xFF), 1.0f};
            }
            x += w;
        }
    }
    float width(const char* t) override {
        float w = 0.0f;
        for (const char* p = t; *p; ++p)
            w += 0.5f * size * 1080.0f * float(uint8_t(*p) % 7 + 5);
        return w;
    }
    void flush() override { at = 0; }
    text_font* layout_font() override { return this; }
    float text_width(const char* t) override { return width(t); }
    float line_height() override { return size * 768.0f; }
    uint32_t placement() override { return 0; }
    const char* language() override { return ""; }

    std::vector<vec4f> quads;
    size_t at = 0;
    float size = 0.03f;
    uint32_t colour = 0;
};

class bench_env final : public ui_control_env {
  public:
    ui_font* font(const str_shared&) override { return &glyph; }
    glyph_font glyph;
};

class bench_display final : public ui_renderer {
  public:
    ui_display display() const override {
        ui_display d;
        d.width = 1920, d.height = 1080;
        return d;
    }
    shader_instance* material(const str_shared&, const str_shared&, const char*) override { return nullptr; }
    texture* texture_by_name(const char*) override { return nullptr; }
    void texture_size(const texture*, uint32_t* w, uint32_t* h, uint32_t* r) const override {
        *w = *h = *r = 0;
    }
    ui_vertex* begin_quad(shader_instance*, const char*) override { return nullptr; }
    void end_quad() override {}
};

struct scene {
    bench_display display;
    bench_env env;
    stable* table = stable::create();
    stable* saved = g_stable;
    ui_caption caption;
    scene() {
        ui_renderer_install(&display);
        ui_control_env_install(&env);
        for (uint16_t i = 0; i < 128; ++i)
            table->chars().push_back(i);
        table->index_chars();
        g_stable = table;
        choose_value text{str_shared("Take the rifle now")};
        text.set_small_field(6); // the text itself: four runs
        caption.set_text(text);
        caption.set_position(vec2f{100.0f, 100.0f});
        caption.set_size(600.0f, 40.0f);
        caption.text_size = 24.0f;
    }
    ~scene() {
        g_stable = saved;
        stable::destroy(table);
        ui_control_env_install(nullptr);
        ui_renderer_install(nullptr);
    }
};

void caption_draw_ours(benchmark::State& state) {
    scene s;
    for (auto _ : state) {
        for (int i = 0; i < draws; ++i)
            s.caption.draw(1.0f);
        benchmark::DoNotOptimize(s.env.glyph.quads.data());
    }
}

// A fresh layout per draw whose runs go out in a vector before they are printed.
void caption_draw_baseline(benchmark::State& state) {
    scene s;
    glyph_font& f = s.env.glyph;
    const char* text = "Take the rifle now";
    for (auto _ : state) {
        for (int i = 0; i < draws; ++i) {
            f.set_size(24.0f / 768.0f);
            f.set_colour(0xFFFFFFFFu);
            text_layout layout;
            uint32_t lines = 0;
            vec2f measured{};
            text_layout::build(text, &f, ui_rect_to_ndc(vec4f{100.0f, 100.0f, 600.0f, 40.0f}), layout, lines,
                               true, measured, 0.0f, 0, 0);
            std::vector<text_run> runs(layout.runs.begin(), layout.runs.end());
            for (const text_run& r : runs)
                if (!r.text.empty()) f.print((r.x + 1.0f) * 960.0f, (r.y + 1.0f) * 540.0f, r.text.c_str());
            f.flush();
        }
        benchmark::DoNotOptimize(f.quads.data());
    }
}

void caption_measure_ours(benchmark::State& state) {
    scene s;
    float r[4];
    for (auto _ : state) {
        for (int i = 0; i < draws; ++i)
            s.caption.get_screen_rect(r);
        benchmark::DoNotOptimize(r);
    }
}

void caption_measure_baseline(benchmark::State& state) {
    scene s;
    for (auto _ : state) {
        for (int i = 0; i < draws; ++i)
            s.caption.draw_caption(1.0f, false);
        benchmark::DoNotOptimize(s.caption.drawn_rect);
    }
}

} // namespace

BENCHMARK(caption_draw_ours);
BENCHMARK(caption_draw_baseline);
BENCHMARK(caption_measure_ours);
BENCHMARK(caption_measure_baseline);
