/*
 * Lets the console print through a renderer font and hold a background shader without knowing
 * either type. Calls on the font adapter set state or queue lines on the wrapped font until flush
 * draws them in the mode last set, which thus also covers lines printed before it was set. A
 * material handle owns one shader reference and reports its own end to the object that made it,
 * which must therefore outlive it.
 */
#include "urender/fonts/console_font.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "urender/fonts/cfont.h"
#include "urender/front/crender.h"
#include "urender/shaders/shader_instance.h"

namespace {

class console_font final : public font {
  public:
    explicit console_font(ref_ptr<cfont> f) : font_(static_cast<ref_ptr<cfont>&&>(f)) {}
    void add_ref() override { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() override {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    void begin() override { font_->reset_size(); }
    void set_mode(uint32_t mode) override { mode_ = mode; }
    float line_height(uint32_t) override { return font_->size(); }
    void set_position(float x, float y) override { font_->set_position(x, y); }
    void set_colour(uint32_t argb) override { font_->set_colour(argb); }
    bool print(const char* format, ...) override {
        char line[font_text_limit + 1];
        va_list a;
        va_start(a, format);
        // Text past 125 bytes is cut and the buffer stays terminated. The finished line is passed
        // on as an argument of "%s", or a percent sign in it would be read as a format again.
        vsnprintf(line, sizeof line, format, a);
        va_end(a);
        // An empty line still takes its place on the screen.
        return font_->print_up("%s", line[0] ? line : " ");
    }
    void flush(uint32_t, uint32_t) override { font_->draw(mode_, false); }

  private:
    ~console_font() = default;
    ref_ptr<cfont> font_;
    uint32_t mode_ = 0;
    std::atomic<int32_t> refs_{1};
};

class material_handle final : public render_handle {
  public:
    material_handle(shader_instance* s, console_fonts* owner) : shader_(s), owner_(owner) {}
    shader_instance* shader() const { return shader_; }
    void add_ref() override { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() override {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

  private:
    // The owner forgets the handle first, so that live_ does not point at a handle whose shader
    // reference is already gone.
    ~material_handle() {
        if (owner_) owner_->material_gone(this);
        if (shader_) shader_->release();
    }
    shader_instance* shader_;
    console_fonts* owner_;
    std::atomic<int32_t> refs_{1};
};

} // namespace

font* console_font_wrap(ref_ptr<cfont> f) {
    if (!f) return nullptr;
    return new (std::nothrow) console_font(static_cast<ref_ptr<cfont>&&>(f));
}

font* console_font_create(crender& front, const char* name) {
    return console_font_wrap(front.font_by_name(str_shared(name ? name : "")));
}

render_handle* console_fonts::get_material(const char* shader, const char* texture) {
    shader_instance* s = front_.shader_by_name(shader, texture, 0, -1, "unknown");
    if (!s) return nullptr;
    material_handle* h = new (std::nothrow) material_handle(s, this);
    // Without a handle nobody else would give back the reference just taken.
    if (!h) s->release();
    // Only the newest handle is remembered: when an older one ends later, material_gone compares
    // pointers and leaves this one in place.
    live_ = h;
    return h;
}

const shader_instance* console_fonts::background() const {
    return live_ ? static_cast<const material_handle*>(live_)->shader() : nullptr;
}
