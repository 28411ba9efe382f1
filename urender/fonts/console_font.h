// The console's text drawing on the renderer's fonts: its font interface over a `cfont`, and the
// console's render seam, which the front end installs while it runs.
#pragma once

#include <cstdint>

#include "core/console/console.h"
#include "core/console/font.h"

#include "core/refs/ref_counted.h"

class cfont;
class crender;

// A counted adapter (one reference for the caller): the console's calls go to the font object;
// null without one. The named form takes the front end's shared font of that name.
font* console_font_wrap(ref_ptr<cfont> f);
font* console_font_create(crender& front, const char* name);

class shader_instance;

class console_fonts final : public console_render {
  public:
    explicit console_fonts(crender& front) : front_(front) {}
    font* create_font(const char* name) override { return console_font_create(front_, name); }
    // The console's background material: the shader instance of the pair, counted.
    render_handle* get_material(const char* shader, const char* texture) override;
    // The shader of the background material the console holds; null while it holds none.
    const shader_instance* background() const;
    // Told by a material this object made as it goes.
    void material_gone(render_handle* h) {
        if (live_ == h) live_ = nullptr;
    }

  private:
    crender& front_;
    render_handle* live_ = nullptr; // the last material made, while it lives
};
