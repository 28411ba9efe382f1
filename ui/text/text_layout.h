// Text layout: one display text (table code) into positioned runs inside a rectangle of
// normalised device space (x -1 left to 1 right, y -1 top to 1 bottom). The text is cut into
// pieces (words, single characters in Japanese, markup tags), tags become glyph runs, every run is
// measured with its font, lines break where a run would pass the right edge (never before a run
// glued to the one before, never on an empty line), and the lines are aligned.
//
// build resolves key glyphs and ignores delays; build_animated times runs by "<time=N>" tags and
// leaves glyph tags empty. Four runs live inside the layout and sixteen line widths on the stack,
// so a short text lays out without the heap; building
// the same text again keeps its runs' text handles.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class stable;
class text_env;

// What the layout needs of a font.
class text_font {
  public:
    // Width of a table-code text in pixels of the viewport.
    virtual float text_width(const char* text) = 0;
    // Line height in units of the 768-high space.
    virtual float line_height() = 0;
    // 0: the text's top at y plus a line; 1: bottom-aligned to the layout's line; 2: centred.
    virtual uint32_t placement() = 0;
    // The font's language (null or empty: none of its own).
    virtual const char* language() = 0;
    // The colour (ARGB) and size (units of the 768-high space) of the texts that follow.
    virtual void set_colour(uint32_t argb) { (void)argb; }
    virtual void set_size(float size) { (void)size; }
    // Queues a text at a point of normalised device space in the current colour and size, and
    // draws what is queued (fonts that only measure draw nothing).
    virtual void draw_text(float x, float y, const char* text) { (void)x, (void)y, (void)text; }
    virtual void flush() {}

  protected:
    ~text_font() = default;
};

struct text_run {
    text_font* font = nullptr;
    str_shared text; // table code; null for tags without text
    float x = 0.0f, y = 0.0f;
    uint32_t kind = 0;
    uint32_t appear = 0;   // engine ms from which the run shows; 0 always
    uint32_t duration = 0; // ms it stays after appear; 0 no end
    uint16_t line = 0;
    uint8_t press = 0;
    uint8_t glued = 0;
};

struct text_layout_clock {
    uint32_t now_ms = 0; // the engine time plus the video clock; 0 shows every run
};

class text_layout {
  public:
    u_small_vector<text_run, 4> runs;

    // Every run goes, and the storage returns to the inline room.
    void clear() { runs.free(); }

    // Cuts the text into runs (appended); the table is the one whose code the text is in.
    static void split(text_layout& layout, const char* text, stable* table, bool japanese, text_env* env);
    // As split, the runs from slot on filled again in place (slot ends past the last one written).
    static void split_into(text_layout& layout, uint32_t& slot, const char* text, stable* table,
                           bool japanese, text_env* env);
    static void build(const char* text, text_font* font, const vec4f& rect, text_layout& layout,
                      uint32_t& line_count, bool static_times, vec2f& size, float line_spacing,
                      uint32_t h_align, uint32_t v_align);
    static void build_animated(const char* text, text_font* font, const vec4f& rect, text_layout& layout,
                               uint32_t& line_count, bool static_times, vec2f& size, float line_spacing,
                               uint32_t h_align, uint32_t v_align);
    // h_align 0 left, 1 right, 2 centre; v_align 0 top, 1 bottom, 2 centre. size: widest line, height.
    static void arrange(text_layout& layout, const vec4f& rect, uint32_t& line_count, vec2f& size,
                        float line_spacing, uint32_t h_align, uint32_t v_align);
};

// A rectangle of the 1024 x 768 interface space in normalised device space.
vec4f ui_rect_to_ndc(const vec4f& rect);

// The visible part of a scrolling one-line text: offset and width in the font's pixels; lead is the
// partly hidden first character, tail the first that no longer fits (both table code).
str_shared text_window(const char* text, text_font* font, float offset, float width, str_shared& lead,
                       str_shared& tail);

// What build and arrange read of the world: the viewport's width in pixels, the clock, the text
// language's table and its "jp" flag, the subtitle font. Tests set their own.
struct text_layout_world {
    float viewport_width = 1024.0f;
    uint32_t now_ms = 0;
    uint32_t video_ms = 0;
    bool japanese = false;
    text_font* subtitle_font = nullptr;
    text_env* env = nullptr;
};
text_layout_world& text_layout_world_current();
