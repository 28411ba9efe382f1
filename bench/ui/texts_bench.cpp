// The string table's lookups and encoding and the text layout against what one would write
// instead.
//
// stable_lookup: Zipf-distributed lookups over 5,000 interned keys (the few texts shown every frame
// and the long tail of the rest) against std::unordered_map<std::string_view, std::string>.
// stable_encode: a text of the Russian table's letters into table code through the reverse map
// made at read, against the first-match linear search of the character table.
// text_layout: three words built and arranged in a rectangle (one font, line breaks) against a
// word wrap over a std::vector<std::string>.
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int key_count = 5000;
constexpr int draws = 4096;

struct lookup_data {
    std::vector<std::string> names;
    std::vector<str_shared> keys, texts;
    std::vector<int> order; // Zipf (s = 1) over the keys
    lookup_data() {
        for (int i = 0; i < key_count; ++i) {
            names.push_back("$menu_text_" + std::to_string(i));
            keys.emplace_back(names.back().c_str());
            texts.emplace_back(("Shown text number " + std::to_string(i)).c_str());
        }
        std::vector<double> cdf(key_count);
        double sum = 0.0;
        for (int i = 0; i < key_count; ++i)
            cdf[size_t(i)] = sum += 1.0 / double(i + 1);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0.0, sum);
        for (int i = 0; i < draws; ++i)
            order.push_back(int(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin()));
    }
};

void stable_lookup_ours(benchmark::State& state) {
    const lookup_data d;
    stable* t = stable::create();
    for (int i = 0; i < key_count; ++i)
        t->add(d.keys[size_t(i)], d.texts[size_t(i)]);
    for (auto _ : state) {
        int32_t found = 0, hits = 0;
        for (int i : d.order) {
            benchmark::DoNotOptimize(t->lookup(d.keys[size_t(i)], found));
            hits += found;
        }
        benchmark::DoNotOptimize(hits);
    }
    stable::destroy(t);
}

void stable_lookup_baseline(benchmark::State& state) {
    const lookup_data d;
    std::unordered_map<std::string_view, std::string> map;
    for (int i = 0; i < key_count; ++i)
        map.emplace(d.names[size_t(i)], d.texts[size_t(i)].c_str());
    for (auto _ : state) {
        int hits = 0;
        for (int i : d.order) {
            const auto it = map.find(d.names[size_t(i)]);
            benchmark::DoNotOptimize(it);
            hits += it != map.end();
        }
        benchmark::DoNotOptimize(hits);
    }
}

// The demo's Russian table: ASCII, then the Cyrillic letters in a first-use order, then U+F8FF.
struct encode_data {
    stable* t = stable::create();
    std::vector<uint16_t> text;
    encode_data() {
        for (uint16_t i = 0; i < 128; ++i)
            t->chars().push_back(i);
        for (uint16_t c = 0x0430; c < 0x0450; ++c)
            t->chars().push_back(c);
        for (uint16_t c = 0x0410; c < 0x0430; ++c)
            t->chars().push_back(c);
        t->chars().push_back(0xF8FF);
        t->index_chars();
        const std::u16string s = u"Ящики на пандусе съезжают обратно во двор. Нажмите любую клавишу";
        text.assign(s.begin(), s.end());
        text.push_back(0);
    }
    ~encode_data() { stable::destroy(t); }
};

void stable_encode_ours(benchmark::State& state) {
    const encode_data d;
    for (auto _ : state)
        benchmark::DoNotOptimize(d.t->encode(d.text.data()));
}

// The same output from the character table searched from its start for each character.
void stable_encode_baseline(benchmark::State& state) {
    const encode_data d;
    const u_vector<uint16_t>& chars = d.t->chars();
    for (auto _ : state) {
        char buf[256];
        uint32_t at = 0;
        for (const uint16_t* c = d.text.data(); *c; ++c) {
            uint32_t i = 0;
            while (i < chars.size() && chars[i] != *c)
                ++i;
            if (i == chars.size()) {
                i = 0;
                while (i < chars.size() && chars[i] != 0xF8FF)
                    ++i;
            }
            at += stable::put_index(i, buf + at);
        }
        buf[at] = 0;
        benchmark::DoNotOptimize(str_shared(buf, at, 0));
    }
}

struct fixed_font final : text_font {
    float text_width(const char* text) override { return float(std::strlen(text)) * 9.0f; }
    float line_height() override { return 20.0f; }
    uint32_t placement() override { return 0; }
    const char* language() override { return ""; }
};

struct layout_data {
    stable* saved = g_stable;
    stable* t = stable::create();
    fixed_font font;
    layout_data() {
        for (uint16_t i = 0; i < 128; ++i)
            t->chars().push_back(i);
        t->index_chars();
        g_stable = t;
    }
    ~layout_data() {
        g_stable = saved;
        stable::destroy(t);
    }
};

void text_layout_ours(benchmark::State& state) {
    layout_data d;
    const str_shared text("Press any key");
    text_layout layout;
    uint32_t lines = 0;
    vec2f size{};
    for (auto _ : state) {
        text_layout::build(text.c_str(), &d.font, vec4f{-0.5f, 0.8f, 0.15f, 0.1f}, layout, lines, true, size,
                           4.0f, 2, 0);
        benchmark::DoNotOptimize(layout.runs.data());
    }
}

void text_layout_baseline(benchmark::State& state) {
    layout_data d;
    const std::string text("Press any key");
    for (auto _ : state) {
        std::vector<std::string> words;
        size_t from = 0;
        while (from < text.size()) {
            size_t to = text.find(' ', from);
            to = to == std::string::npos ? text.size() : to + 1;
            words.emplace_back(text, from, to - from);
            from = to;
        }
        // The same wrap: a word goes down when it passes the right edge of a line that holds something.
        std::vector<float> xs, ys;
        float x = -0.5f, y = 0.8f;
        const float right = -0.5f + 0.15f, line = 20.0f * 2.0f / 768.0f + 4.0f / 768.0f;
        for (const std::string& w : words) {
            const float width = d.font.text_width(w.c_str()) * 2.0f / 1024.0f;
            if (x + width > right && x > -0.5f) {
                x = -0.5f;
                y += line;
            }
            xs.push_back(x);
            ys.push_back(y);
            x += width;
        }
        benchmark::DoNotOptimize(xs.data());
        benchmark::DoNotOptimize(ys.data());
    }
}

} // namespace

BENCHMARK(stable_lookup_ours);
BENCHMARK(stable_lookup_baseline);
BENCHMARK(stable_encode_ours);
BENCHMARK(stable_encode_baseline);
BENCHMARK(text_layout_ours);
BENCHMARK(text_layout_baseline);
