// Packing the frame's shadow maps into square atlases. The light server sorts the lights that
// want a shadow map by size, largest first, and fills one atlas after another, each with a fresh
// packer over the lights still left; a light that does not fit waits for the next atlas.
//
// The packer keeps the squares placed and the corners where the next one may go (the right and the
// lower neighbour of every placed square), tried in the order they appeared. Coordinates are
// inclusive texels. Not thread-safe: one packer per atlas being filled.
#pragma once

#include <cstdint>

class light_instance;
class light_ptr_list;

struct shadow_square {
    int32_t x0, y0, x1, y1;
};

class shadow_atlas_packer {
  public:
    static constexpr uint32_t max_squares = 128;
    static constexpr uint32_t max_corners = 128;

    // The atlas edge in texels; set before the first allocation.
    int32_t size = 2048;

    // A square of edge n; false (nothing changed) when none fits or 127 are placed already.
    bool allocate(int32_t n, shadow_square& out);

    uint32_t squares() const { return square_count_; }
    uint32_t corners() const { return corner_count_; }
    const shadow_square& square(uint32_t i) const { return squares_[i]; }
    int32_t corner_x(uint32_t i) const { return corners_[i][0]; }
    int32_t corner_y(uint32_t i) const { return corners_[i][1]; }

  private:
    void place(const shadow_square& s);

    shadow_square squares_[max_squares] = {};
    int32_t corners_[max_corners][2] = {};
    uint16_t square_count_ = 0;
    uint16_t corner_count_ = 0;
};

// The edge of the atlas the light server uses at a quality level (0 to 3 and above).
int32_t shadow_atlas_size(uint32_t quality_level);

// The light's shadow-map edge, kept by the light server in the low half of its first data word;
// where it placed the map: x0 and y0 in the second word's halves, the atlas in the third.
uint16_t light_shadow_size(const light_instance* l);
void light_set_shadow_place(light_instance* l, int32_t x0, int32_t y0, uint32_t atlas);

// Descending by shadow-map size; lights of equal size keep their order.
void sort_by_shadow_size(light_instance** lights, uint32_t count);

// Light flag of the lights that wait for a pass that takes flagged lights.
constexpr uint32_t light_flag_atlas_deferred = 0x20;

// Fills one atlas of edge `size` from the sorted input: every light that fits gets its place, joins
// the output list (counted) and leaves the input, which is compacted in order afterwards. Lights
// with the deferred flag are skipped unless `include_flagged`. Answers the lights placed.
uint32_t fill_shadow_atlas(int32_t size, uint32_t atlas, light_ptr_list& input, light_ptr_list& output,
                           bool include_flagged);

// Whether every light of the list (sorted) fits one empty atlas of edge `size`.
bool shadow_lights_fit_one_atlas(int32_t size, const light_ptr_list& lights);
// Fills the next page of a frame's atlas from the sorted lights still waiting. The flagged lights
// (also drawn as volume slices, which read their maps after every page is drawn) wait for the last
// page: they are taken once all that waits fits one atlas, or when nothing else fits. Answers the
// lights placed; 0 with lights waiting: none fits an empty atlas.
uint32_t fill_shadow_page(int32_t size, uint32_t page, light_ptr_list& input, light_ptr_list& output);
