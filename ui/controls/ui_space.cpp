/*
 * Converts between the 1024 by 768 space in which the interface is laid out and the pixels of the
 * screen, and holds the renderer in use. The conversions that take a display are plain arithmetic;
 * the short forms fetch the current one through ui_current_display and pass it on.
 */
#include "ui/controls/ui_space.h"

#include "urender/settings/render_options.h"

namespace {

// Stands in until a renderer is installed, so ui_renderer_current has an object to return. Its
// materials and quads are null, which callers must be ready for.
class null_renderer final : public ui_renderer {
  public:
    ui_display display() const override { return ui_display{}; }
    shader_instance* material(const str_shared&, const str_shared&, const char*) override { return nullptr; }
    texture* texture_by_name(const char*) override { return nullptr; }
    void texture_size(const texture*, uint32_t* w, uint32_t* h, uint32_t* r) const override {
        *w = *h = *r = 0;
    }
    ui_vertex* begin_quad(shader_instance*, const char*) override { return nullptr; }
    void end_quad() override {}
};

null_renderer g_null;
ui_renderer* g_renderer = &g_null;

} // namespace

// Only the pointer is kept: the renderer must outlive its use here, and passing null puts the null
// renderer back.
void ui_renderer_install(ui_renderer* r) {
    g_renderer = r ? r : &g_null;
}

ui_renderer& ui_renderer_current() {
    return *g_renderer;
}

uint32_t ui_usable_width(const ui_display& d) {
    return d.triple && d.centre_third ? d.width / 3 : d.width;
}

float ui_scale_y_factor(const ui_display& d) {
    return float(d.height) * 0.0013020834f;
}

float ui_scale_x_factor(uint8_t mode, const ui_display& d) {
    // Mode 0 stretches 1024 units over the usable width. The other modes scale by height, so
    // shapes are kept: at 1920 by 1080 with a pixel aspect of 1 the factors are 1.875 and 1.40625.
    if (mode == 0) return float(ui_usable_width(d)) * 0.0009765625f;
    return float(d.height) * 0.0013020834f * (d.windowed ? 1.0f : d.pixel_aspect);
}

float ui_mode_offset(uint8_t mode, const ui_display& d) {
    const float w = float(ui_usable_width(d));
    const float k = ui_scale_x_factor(mode, d);
    // Shares out the width left over by scaling: 1920 - 1440 = 480 pixels in that example, so mode
    // 2 centres with 240 and mode 3 aligns right with 480.
    if (mode == 2) return (w - 1024.0f * k) * 0.5f;
    if (mode == 3) return w - 1024.0f * k;
    return 0.0f;
}

float ui_to_screen_x(float x, uint8_t mode, const ui_display& d) {
    return x * ui_scale_x_factor(mode, d) + ui_mode_offset(mode, d);
}

float ui_scale_y(float y, const ui_display& d) {
    return y * float(d.height) / 768.0f;
}

float ui_screen_to_ui_x(float x, uint8_t mode, const ui_display& d) {
    const float k = ui_scale_x_factor(mode, d);
    // Undoes ui_to_screen_x: in mode 2 pixel 960 gives (960 - 240) / 1.40625 = 512. A display
    // without size has a factor of 0 and yields 0.
    return k != 0.0f ? (x - ui_mode_offset(mode, d)) / k : 0.0f;
}

float ui_screen_to_ui_y(float y, const ui_display& d) {
    return d.height ? y / (float(d.height) / 768.0f) : 0.0f;
}

ui_display ui_current_display() {
    ui_display d = ui_renderer_current().display();
    // The renderer's own centre_third is overwritten by the setting, so a change through
    // ui_set_center_screen counts from the next conversion on.
    d.centre_third = ui_use_centre_third != 0;
    return d;
}

float ui_to_screen_x(float x, uint8_t mode) {
    return ui_to_screen_x(x, mode, ui_current_display());
}
float ui_scale_y(float y) {
    return ui_scale_y(y, ui_current_display());
}
vec2f ui_to_screen_point(const vec2f& p, uint8_t mode) {
    // Fetched once, so both coordinates use the same display.
    const ui_display d = ui_current_display();
    return vec2f{ui_to_screen_x(p.x, mode, d), ui_scale_y(p.y, d)};
}
float ui_screen_to_ui_x(float x, uint8_t mode) {
    return ui_screen_to_ui_x(x, mode, ui_current_display());
}
float ui_screen_to_ui_y(float y) {
    return ui_screen_to_ui_y(y, ui_current_display());
}
vec2f ui_to_ndc_point(const vec2f& p) {
    // Maps the layout space to -1..1 without turning y over: (0, 0) gives (-1, -1) and (512, 384)
    // gives (0, 0).
    return vec2f{p.x / 1024.0f * 2.0f - 1.0f, p.y / 768.0f * 2.0f - 1.0f};
}
float ui_scale_x_factor(uint8_t mode) {
    return ui_scale_x_factor(mode, ui_current_display());
}
float ui_scale_y_factor() {
    return ui_scale_y_factor(ui_current_display());
}
uint32_t ui_screen_width() {
    return ui_usable_width(ui_current_display());
}
uint32_t ui_screen_height() {
    return ui_current_display().height;
}
void ui_set_center_screen(uint8_t on) {
    ui_use_centre_third = on;
}
uint8_t ui_center_screen() {
    return ui_use_centre_third;
}
