/*
 * Packs square shadow maps into atlas pages by trying free corners in turn, and moves each placed
 * light from an input list to an output list. A trial packing tells fill_shadow_page whether
 * everything left fits on one page, which decides if lights flagged as deferred join the first
 * pass. Packing follows list order, so the result depends on how the input was sorted.
 */
#include "urender/scene/lighting/shadow_atlas.h"

#include "core/containers/sort.h"
#include "urender/scene/lighting/light_desc.h"

// Squares use inclusive ends: a 512 map at 0 covers 0 to 511, and one at 512 does not overlap it.
// Corners are tried oldest first, and one that does not suit stays listed for a later, smaller
// square.
bool shadow_atlas_packer::allocate(int32_t n, shadow_square& out) {
    if (square_count_ >= max_squares - 1) return false;
    const int32_t m = n - 1;
    if (square_count_ == 0) {
        // The first square goes to the corner unchecked: an atlas smaller than the largest map
        // still holds that map.
        out = {0, 0, m, m};
        place(out);
        return true;
    }
    for (uint32_t c = 0; c < corner_count_; ++c) {
        const shadow_square s{corners_[c][0], corners_[c][1], corners_[c][0] + m, corners_[c][1] + m};
        if (s.x1 >= size || s.y1 >= size) continue;
        bool free = true;
        for (uint32_t i = 0; i < square_count_ && free; ++i) {
            const shadow_square& p = squares_[i];
            free = !(s.x1 >= p.x0 && p.x1 >= s.x0 && s.y1 >= p.y0 && p.y1 >= s.y0);
        }
        if (!free) continue;
        for (uint32_t k = c + 1; k < corner_count_; ++k) {
            corners_[k - 1][0] = corners_[k][0];
            corners_[k - 1][1] = corners_[k][1];
        }
        --corner_count_;
        out = s;
        place(out);
        return true;
    }
    return false;
}

void shadow_atlas_packer::place(const shadow_square& s) {
    if (square_count_ < max_squares) squares_[square_count_++] = s;
    auto corner = [&](int32_t x, int32_t y) {
        if (corner_count_ >= max_corners) return;
        corners_[corner_count_][0] = x;
        corners_[corner_count_][1] = y;
        ++corner_count_;
    };
    // With size 1536, a 1024 square at the origin offers (1024, 0) and (0, 1024); a 512 square
    // placed at (1024, 0) then adds only (1024, 512), as its right edge meets the atlas border.
    if (s.x1 + 1 < size && s.y0 < size) corner(s.x1 + 1, s.y0);
    if (s.x0 < size && s.y1 + 1 < size) corner(s.x0, s.y1 + 1);
}

int32_t shadow_atlas_size(uint32_t quality_level) {
    static const int32_t sizes[4] = {1536, 2048, 2560, 3072};
    return sizes[quality_level < 3 ? quality_level : 3];
}

uint16_t light_shadow_size(const light_instance* l) {
    return l->shadow_size;
}

void light_set_shadow_place(light_instance* l, int32_t x0, int32_t y0, uint32_t atlas) {
    l->atlas_x = uint16_t(x0);
    l->atlas_y = uint16_t(y0);
    l->atlas_page = uint16_t(atlas);
}

void sort_by_shadow_size(light_instance** lights, uint32_t count) {
    shell_sort(lights, count, [](const light_instance* a, const light_instance* b) {
        return light_shadow_size(a) > light_shadow_size(b);
    });
}

uint32_t fill_shadow_atlas(int32_t size, uint32_t atlas, light_ptr_list& input, light_ptr_list& output,
                           bool include_flagged) {
    shadow_atlas_packer packer;
    packer.size = size;
    uint32_t placed = 0;
    for (uint32_t i = 0; i < input.size(); ++i) {
        light_instance* l = input[i];
        if (!l || ((l->shadow_flags & light_flag_atlas_deferred) && !include_flagged)) continue;
        shadow_square s;
        if (!packer.allocate(light_shadow_size(l), s)) continue;
        light_set_shadow_place(l, s.x0, s.y0, atlas);
        // The input's reference passes to the output.
        if (!output.append_counted(l)) continue;
        // Released only after the output took its own reference, so the count cannot reach 0 here.
        // A failed append skips this and leaves the light in the input.
        l->release();
        input[i] = nullptr;
        ++placed;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < input.size(); ++i)
        if (input[i]) input[kept++] = input[i];
    while (input.size() > kept)
        input.pop_back();
    return placed;
}

bool shadow_lights_fit_one_atlas(int32_t size, const light_ptr_list& lights) {
    shadow_atlas_packer trial;
    trial.size = size;
    shadow_square s;
    for (light_instance* l : lights)
        if (l && !trial.allocate(light_shadow_size(l), s)) return false;
    return true;
}

uint32_t fill_shadow_page(int32_t size, uint32_t page, light_ptr_list& input, light_ptr_list& output) {
    const bool last = shadow_lights_fit_one_atlas(size, input);
    const uint32_t n = fill_shadow_atlas(size, page, input, output, last);
    // The second pass starts with an empty packer on the same page, so it may run only when the
    // first placed nothing; otherwise its squares would overlap those already placed.
    return n || last ? n : fill_shadow_atlas(size, page, input, output, true);
}
