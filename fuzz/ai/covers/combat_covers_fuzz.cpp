// A level's combat covers file comes with the level a modder builds. Whatever the bytes: the file
// is taken whole or refused whole without reading outside the input, and every query over it (path
// distances, the nearest cell, a cover's combat cover, the best combat cover) answers from the
// tables or not at all.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai/covers/cover_manager.h"

namespace {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "combat_covers: broken: %s\n", #rule);                                      \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// The level the file goes with: a dozen covers, one off the map, and short distance tables, so
// codes past them occur.
constexpr uint32_t level_covers = 12;

void fill(cover_manager& m) {
    m.reserve_covers(level_covers);
    for (uint32_t i = 0; i < level_covers; ++i) {
        cover_record* r = m.add_cover();
        r->position = {float(i % 4) * 3.0f - 4.5f, float(i / 8), float(i / 4) * 4.0f - 4.0f};
        r->ground_cell = i == 5 ? -1 : int32_t(i);
    }
    m.dist_coefs().push_back(1.5f);
    m.dist_coefs().push_back(2.0f);
    for (const uint8_t b : {uint8_t(0x21), uint8_t(0x30), uint8_t(0xF1)})
        m.dist_infos().push_back(b);
}

struct first_ones final : combat_cover_judge {
    int asked = 0;
    bool continue_search() override { return ++asked < 64; }
    void begin(cover_record**, const combat_cover**) override {}
    bool accept(const cover_record& c) override { return c.ground_cell != -1; }
    bool score(const cover_record& c, const combat_cover&, void*, float& s) override {
        s = -c.position.x;
        return true;
    }
    void end(cover_record*) override {}
};

bool in(const u_vector<combat_cover>& v, const combat_cover* p) {
    return p >= v.begin() && p < v.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the file's bytes is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    static cover_manager* m = [] {
        auto* made = new cover_manager;
        fill(*made);
        return made;
    }();
    m->load_combat_covers(bytes.data(), uint32_t(bytes.size()));
    const uint32_t n = uint32_t(m->combat_covers().size());
    check(m->combat_cells().size() == n);
    check(n <= 0xFFFF);
    check(n == 0 || 8 + uint64_t(n) * (sizeof(combat_cover) + sizeof(combat_cover_cell)) <= bytes.size());

    const uint32_t tried = n < 16 ? n : 16;
    for (uint32_t i = 0; i < tried; ++i) {
        for (uint32_t j = 0; j < tried; ++j) {
            float straight = 0.0f, estimate = 0.0f;
            m->path_distance(i, j, straight, estimate);
            check((straight == -1.0f) == (estimate == -1.0f));
            check(straight == -1.0f || straight >= 0.0f);
            if (i == j) check(estimate == straight);
        }
        const combat_cover_cell& c = m->combat_cells()[i];
        weak_ref cover;
        const combat_cover* cc = nullptr;
        m->find_combat_cover_near({c.x, c.y, c.z}, 3.0f, 1.0f, cover, cc);
        check(!cc || in(m->combat_covers(), cc));
        check(!cover.is_alive() || cc);
    }
    float straight = 0.0f, estimate = 0.0f;
    m->path_distance(n, 0, straight, estimate);
    check(straight == -1.0f && estimate == -1.0f);
    for (uint32_t i = 0; i < level_covers; ++i) {
        const combat_cover* cc = nullptr;
        if (m->combat_cover_of(m->record(uint16_t(i)), cc))
            check(in(m->combat_covers(), cc) && cc->cover == i);
    }
    first_ones ev;
    cover_record* best = nullptr;
    const combat_cover* best_cc = nullptr;
    m->best_combat_cover(best, best_cc, ev, nullptr);
    check((best == nullptr) == (best_cc == nullptr));
    check(!best_cc || (in(m->combat_covers(), best_cc) && best == m->record(best_cc->cover)));
    return 0;
}
