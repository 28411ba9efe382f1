// cfont: queued 2D text in one font.
//
// Output calls do not draw: each formats its text (at most 125 bytes) into a pooled item and
// queues it with the font's current colour, size, depth, alignments and lifetime. draw() turns the
// queue into textured quads in batches of at most 340 glyphs, one indexed draw each, and drops the
// items whose lifetime ran out. Sizes and positions are pixels of the host's 2D output area; the
// "virtual" forms use the interface's space of 768 units high.
//
// Text is glyph indices: one byte for 1..223; for fonts with a language a lead byte of 224..255
// and a trail byte of 1..255 give (lead - 224) * 255 + 223 + trail. A zero byte ends the text, also
// right after a lead byte.
//
// Threads: one thread at a time per font; the item pool is shared under a spin lock. A font keeps
// a few free items of its own (taken from the pool 32 at a time, and the items its draws drop), so
// that a frame's text does not take the pool's lock once per line.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/threading/spin_lock.h"
#include "urender/fonts/font_library.h"

constexpr uint32_t font_text_limit = 125;
constexpr uint32_t font_batch_glyphs = 340;
constexpr uint32_t font_vertex_layout = 11;
// Batches written through one reservation of the command list (8 x 340 glyphs: 255 KiB).
constexpr uint32_t font_group_batches = 8;

struct font_text_item {
    union {
        font_text_item* next; // while free
        struct {
            float x, y;
        } pos;
    };
    float z;
    float size;
    uint32_t colour;
    uint32_t expiry;
    int32_t halign;
    int32_t valign;
    char text[font_text_limit + 1];
    uint16_t glyphs; // as drawing decodes the text, counted when it is queued
};

// The process-wide free list of items, refilled 128 at a time from the global heap.
// A glyph as drawing places it, in font pixels and texture coordinates with the half-texel offsets
// applied; a glyph that cannot be drawn has no width.
struct cfont_glyph_quad {
    float edges[4]; // left, bottom, right and top offsets from the pen, in font pixels
    float uv[4];    // u left, v bottom, u right, v top
    float advance;
    uint32_t width;
};

namespace font_item_pool {
font_text_item* take();
// Up to `wanted` items in one hold of the lock, linked through next (the last's is null); *got
// says how many (fewer only without memory).
font_text_item* take_chain(uint32_t wanted, uint32_t* got);
void give(font_text_item* item);
// Links a chain of items (first to last through next) back in one hold of the lock.
void give_chain(font_text_item* first, font_text_item* last, uint32_t count);
uint32_t free_count();
uint32_t block_count();
} // namespace font_item_pool

// The technique of a text mode (any other mode draws "normal").
const char* font_technique(uint32_t mode);
// Decodes the glyph at p (two-byte indices when `pairs`); advances p. 0 at the end of the text.
uint32_t font_next_glyph(const char*& p, bool pairs);

class cfont : public ref_object {
  public:
    cfont(font_host& host, font_desc* desc);
    ~cfont() override;

    virtual void set_colour(uint32_t c) { colour_ = c; }
    virtual uint32_t colour() const { return colour_; }
    virtual void set_size_fraction(float value, bool tall);
    virtual void set_size_virtual(float value, bool tall);
    virtual void set_size_lines(float value);
    virtual void reset_size();
    virtual float size_virtual(bool tall) const;
    virtual void set_depth(float z) { z_ = z; }
    virtual void set_halign(int32_t a) { halign_ = a; }
    virtual void set_valign(int32_t a) { valign_ = a; }
    virtual void output_plain(float x, float y, const char* text, uint32_t colour, float size);
    virtual float text_width(const char* text) const { return text_width_at(text, size_); }
    virtual float text_width_at(const char* text, float size) const;
    virtual float text_width_virtual(const char* text) const;
    virtual float text_height(const char* text) const { return text_height_at(text, size_); }
    virtual float text_height_at(const char* text, float size) const;
    virtual float size() const { return size_; }
    virtual float size_in_virtual() const;
    virtual uint32_t fit_count(const char* text, float size, float width, bool from_end) const;
    virtual void set_position_ndc(float x, float y);
    virtual void set_position(float x, float y) {
        x_ = x;
        y_ = y;
    }
    virtual void move_position(float dx, float dy) {
        x_ += dx;
        y_ += dy;
    }
    virtual bool print_down(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual bool print_up(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void print_ndc(float x, float y, const char* format, ...) __attribute__((format(printf, 4, 5)));
    virtual void print_at(float x, float y, const char* format, ...) __attribute__((format(printf, 4, 5)));
    virtual bool advance_vertical(float factor);
    virtual bool advance_horizontal(float factor);
    virtual void draw(uint32_t mode, bool force);
    virtual void discard();
    virtual void set_lifetime(int32_t frames) { lifetime_ = frames; }
    virtual uint8_t pixel_snap() const { return snap_; }
    virtual void set_pixel_snap(uint8_t v) { snap_ = v; }
    virtual void set_aspect(uint8_t v) { aspect_ = v; }
    virtual float horizontal_scale() const;
    virtual bool texture_complete() const;
    virtual void request_texture();
    virtual const str_shared& name() const;
    virtual const str_shared& language() const;
    virtual int32_t halign() const { return halign_; }
    virtual int32_t valign() const { return valign_; }

    float x() const { return x_; }
    float y() const { return y_; }
    uint32_t queued() const { return queue_.size(); }
    uint32_t spare_items() const { return spare_count_; }
    const font_text_item* item(uint32_t i) const { return i < queue_.size() ? queue_[i] : nullptr; }
    font_desc* desc() const { return desc_.get(); }
    font_host& host() const { return host_; }
    // Drops the description's hold on this object (the library's teardown).
    void detach();

  private:
    bool pairs() const { return desc_ && !desc_->lang.empty(); }
    void queue_text(float x, float y, const char* format, va_list args);
    bool queue_item(font_text_item* it, uint32_t length);
    void to_pixels(float& x, float& y) const;
    void output_height(float* w, float* h) const { host_.output_size(w, h); }
    uint32_t effect_index() const;
    // Logs each glyph of the text that the table cannot draw, in the text's order.
    __attribute__((noinline)) void report_missing_glyphs(const char* text, bool lang,
                                                         const cfont_glyph_quad* quads,
                                                         uint32_t glyph_total) const;

    // The quads of the description's table, made again when the table or the pixel centre changed.
    const cfont_glyph_quad* glyph_quads(float pixel_centre);

    font_host& host_;
    ref_ptr<font_desc> desc_;
    u_vector<cfont_glyph_quad> quads_;
    uint32_t quads_generation_ = 0xFFFFFFFFu;
    float quads_centre_ = 0.0f;
    const void* quads_desc_ = nullptr;
    uint32_t colour_ = 0xFFFFFFFF;
    float size_ = 0.0f;
    float x_ = 0.0f, y_ = 0.0f, z_ = 0.0f;
    int32_t lifetime_ = 0;
    int32_t halign_ = 0;
    int32_t valign_ = 1;
    uint8_t aspect_ = 1;
    uint8_t snap_ = 1;
    // The queue and the spares are taken under this lock: a font may be printed to from two threads
    // at once (the video thread's skip hint and the main thread's menus share the interface font).
    spin_lock queue_lock_;
    u_vector<font_text_item*> queue_;
    // The queue as the draw took it; only the drawing thread touches it.
    u_vector<font_text_item*> drawing_;
    // The font's own free items (linked through next), at most spare_limit of them.
    static constexpr uint32_t spare_limit = 512;
    static constexpr uint32_t spare_take = 32;
    font_text_item* take_item();
    void give_item(font_text_item* it);
    void give_spares();
    font_text_item* spare_ = nullptr;
    uint32_t spare_count_ = 0;
};

// What callers keep of a font: a counted handle.
class font_ref {
  public:
    font_ref() = default;
    explicit font_ref(ref_ptr<cfont> f) : font_(static_cast<ref_ptr<cfont>&&>(f)) {}
    // The front end's font of that name (the old one is released after the new one is taken).
    void assign(const char* name);
    void assign(ref_ptr<cfont> f) { font_ = static_cast<ref_ptr<cfont>&&>(f); }
    void reset() { font_.reset(); }
    cfont* get() const { return font_.get(); }
    cfont* operator->() const { return font_.get(); }
    explicit operator bool() const { return bool(font_); }

  private:
    ref_ptr<cfont> font_;
};
