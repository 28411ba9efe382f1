// The virtual UI space (1024 x 768 units, origin top left, y down) and its conversions to the
// pixels of the display, and the seam through which sprites draw.
//
// Every conversion reads the display metrics at the moment of the call (the forms that take a
// `ui_display` read the given ones). The usable width W' is a third of the width on a
// triple-screen display while the centre-third byte (urender's `ui_use_centre_third`) is set.
// Screen-alignment modes: 0 stretch over W'; 1 uniform scale anchored left; 2 uniform, centred;
// 3 uniform, anchored right; 4 to 7 as 1.
//
// Threads: the thread that draws the interface.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class shader_instance;
class texture;

struct ui_display {
    uint32_t width = 1024;
    uint32_t height = 768;
    float pixel_aspect = 1.0f;
    bool windowed = true;
    bool triple = false;
    bool centre_third = false;
};

// One corner of a UI quad: 28 bytes, the renderer's vertex format 13.
struct ui_vertex {
    float x, y, z, w;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(ui_vertex) == 28, "the UI vertex is the renderer's 28-byte format");

uint32_t ui_usable_width(const ui_display& d);
float ui_scale_x_factor(uint8_t mode, const ui_display& d);
float ui_scale_y_factor(const ui_display& d);
float ui_mode_offset(uint8_t mode, const ui_display& d);
float ui_to_screen_x(float x, uint8_t mode, const ui_display& d);
float ui_scale_y(float y, const ui_display& d);
float ui_screen_to_ui_x(float x, uint8_t mode, const ui_display& d);
float ui_screen_to_ui_y(float y, const ui_display& d);

// The same against the current display.
ui_display ui_current_display();
float ui_to_screen_x(float x, uint8_t mode);
float ui_scale_y(float y);
vec2f ui_to_screen_point(const vec2f& p, uint8_t mode);
float ui_screen_to_ui_x(float x, uint8_t mode);
float ui_screen_to_ui_y(float y);
// (x / 1024 x 2 - 1, y / 768 x 2 - 1); y is not flipped.
vec2f ui_to_ndc_point(const vec2f& p);
float ui_scale_x_factor(uint8_t mode);
float ui_scale_y_factor();
uint32_t ui_screen_width();
uint32_t ui_screen_height();
void ui_set_center_screen(uint8_t on);
uint8_t ui_center_screen();

// What a sprite needs of the renderer. The render front end's form is installed by the UI module;
// tests install a recorder. Materials belong to the material cache (one per shader and texture
// pair) and outlive the sprites that name them.
class ui_renderer {
  public:
    virtual ui_display display() const = 0;
    // While set, UI sprites draw at three quarters of their alpha.
    virtual bool dimming() const { return false; }
    // Subtracted from every vertex coordinate.
    virtual float pixel_offset() const { return 0.0f; }
    // The time-scaled engine clock and the activity clock, milliseconds.
    virtual uint32_t clock_ms() const { return 0; }
    virtual uint32_t activity_ms() const { return 0; }
    // The material of the pair (null for an empty name); definition is "t_base=" and the textures.
    virtual shader_instance* material(const str_shared& shader, const str_shared& texture,
                                      const char* definition) = 0;
    virtual texture* texture_by_name(const char* name) = 0;
    // Full width, full height and resident width; zeros without a texture.
    virtual void texture_size(const texture* t, uint32_t* w, uint32_t* h, uint32_t* resident) const = 0;
    // One quad of two triangles: begin selects the material and technique (null: the first) and
    // gives room for six vertices in the renderer's dynamic data (null: none to be had); the
    // caller writes them and end commits and draws them. Allocates nothing.
    virtual ui_vertex* begin_quad(shader_instance* material, const char* technique) = 0;
    virtual void end_quad() = 0;
    // A texture-coordinate transform for the next draws.
    virtual void set_uv_transform(const vec4f& t) { (void)t; }

  protected:
    ~ui_renderer() = default;
};

// Null puts back the renderer that draws nothing (display 1024 x 768, no materials).
void ui_renderer_install(ui_renderer* r);
ui_renderer& ui_renderer_current();
