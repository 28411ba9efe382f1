// ui_sprite: the textured quad every image of the menus and the HUD is. It is placed in the 1024 x
// 768 virtual space (ui_space.h) and turned into pixels only when drawn, by its scale mode (0
// stretch, 1 keep proportions, 2 size in pixels, 3-7 already pixels), its alignments and the
// screen-alignment mode its owner gives it. Sprites are embedded and copied by value; the material
// and texture they name belong to the renderer's caches.
//
// Drawing writes six vertices straight into the renderer's dynamic data: nothing is allocated per
// draw. A sprite without a material (no texture or shader name), with an empty window rectangle,
// or whose alpha ends at 4 or below draws nothing; one whose texture is still streaming draws fully
// transparent unless it is forced ready.
//
// Threads: the thread that updates and draws the interface.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;
class shader_instance;
class texture;
struct color_anim;

struct ui_sprite {
    static constexpr uint32_t flag_full_texture = 1, flag_force_ready = 2, flag_real_clock = 4;

    ui_sprite() = default;
    virtual ~ui_sprite() = default;
    ui_sprite(const ui_sprite&) = default;
    ui_sprite& operator=(const ui_sprite&) = default;

    shader_instance* material = nullptr;
    texture* tex = nullptr;
    str_shared shader_name;
    str_shared texture_name;
    str_shared technique;
    uint32_t color = 0xFFFFFFFFu;
    float tex_rect[4] = {0.0f, 0.0f, 32.0f, 32.0f};      // left, top, right, bottom in texels
    float wnd_rect[4] = {0.0f, 0.0f, 32.0f, 32.0f};      // x, y, width, height
    float base_wnd_rect[4] = {0.0f, 0.0f, 32.0f, 32.0f}; // as loaded; what save writes
    float icon_scale[2] = {1.0f, 1.0f};
    float rotate_speed = 0.0f; // radians per second
    float rotate = 0.0f;       // radians
    // Bits 0-1 flip (0 horizontal, 1 vertical), 2-3 h_alignment, 4-5 v_alignment.
    uint8_t placement = 0;
    // Bits 0-2 scale mode, 3-5 screen-alignment mode (the owner's).
    uint8_t mode_bits = 1;
    uint32_t flags = 0;

    uint8_t flip_tc() const { return placement & 3u; }
    uint8_t h_alignment() const { return (placement >> 2) & 3u; }
    uint8_t v_alignment() const { return (placement >> 4) & 3u; }
    uint8_t scale_mode() const { return mode_bits & 7u; }
    uint8_t screen_mode() const { return (mode_bits >> 3) & 7u; }
    void set_flip_tc(uint8_t v) { placement = uint8_t((placement & ~3u) | (v & 3u)); }
    void set_h_alignment(uint8_t v) { placement = uint8_t((placement & ~0x0Cu) | ((v & 3u) << 2)); }
    void set_v_alignment(uint8_t v) { placement = uint8_t((placement & ~0x30u) | ((v & 3u) << 4)); }
    void set_scale_mode(uint8_t v) { mode_bits = uint8_t((mode_bits & ~7u) | (v & 7u)); }
    void set_screen_mode(uint8_t v) { mode_bits = uint8_t((mode_bits & ~0x38u) | ((v & 7u) << 3)); }
    void set_position(float x, float y) { wnd_rect[0] = x, wnd_rect[1] = y; }

    // Keys in order: "texture", "shader", "technics", "tex_rect" (vec4i x, y, w, h), "wnd_rect"
    // (vec4i), "color", "scale" (u32, low three bits), "h_alignment", "v_alignment" (u8),
    // "force_ready", "icon_scale" (vec2f), "rotate_speed", "flip_tc" (u8), "rotate" (degrees).
    // False when a value could not be read; the sprite then holds what was read.
    bool load(archive_stream& ar, uint64_t key = 0);
    void save(archive_stream& ar, uint64_t key = 0) const;
    // The material of the pair and the first texture named; without both names no material.
    void bind_resources(const str_shared& texture_names, const str_shared& shader, const float (&rect)[4],
                        const str_shared& technique_name);
    // The window rectangle in pixels: left, top, right, bottom.
    virtual void screen_rect(float (&out)[4]) const;
    // fade multiplies the alpha; blend_state (in/out) smooths the colour over frames; w is the
    // fourth vertex component (1 when negative); color_override replaces the colour; depth the third
    // component (else the corner's index). False when nothing was drawn.
    bool draw(float fade, uint32_t* blend_state = nullptr, float w = -1.0f,
              const uint32_t* color_override = nullptr, const float* depth = nullptr) const;
    // The same quad with its pixel corners taken through rows of a 4 x 4 matrix (row vectors:
    // x' = x m00 + y m10 + m30, y' = x m01 + y m11 + m31).
    bool draw_transformed(float fade, float w, const float (&m)[4][4], float depth) const;
    bool is_ready() const;
    void fit_texture_to_screen();
    void draw_with_shadow(float fade, float w, float shadow_factor, uint32_t shadow_color);
    void set_uv_transform(bool centered) const;

  private:
    bool draw_quad(float fade, uint32_t* blend_state, float w, const uint32_t* color_override,
                   const float* depth, const float (*m)[4][4]) const;
};

// A sprite whose colour follows a colour animation of the library ("color_anim" after its keys).
struct ui_anim_sprite : ui_sprite {
    const color_anim* anim = nullptr;
    str_shared anim_name;
    bool load(archive_stream& ar, uint64_t key = 0);
    void save(archive_stream& ar, uint64_t key = 0) const;
    bool draw(float fade, float w = -1.0f, const uint32_t* color_override = nullptr) const;
};

// The colour the smoothing of successive draws gives: bytes rise with weight 0.5 when any byte
// rises, else fall with weight 0.8 on the previous colour.
uint32_t ui_smooth_color(uint32_t target, uint32_t previous);

// From the engine heap; null when it is exhausted.
ui_sprite* ui_sprite_create();
void ui_sprite_destroy(ui_sprite* s);
// Clears the slot, then destroys and frees the sprite it held; an empty slot is left alone.
void ui_sprite_destroy(ui_sprite** slot);
