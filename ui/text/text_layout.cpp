/*
 * Lays text out in two stages over one list of runs: split_into decodes the table code and cuts it
 * into pieces, then arrange measures the runs, breaks the lines and aligns them. build and
 * build_animated both go through build_common, which sets fonts, times and key glyphs between the
 * two stages, since arrange needs them to tell which runs take room. The world object is shared by
 * all of this and read without a lock, so its clock, viewport and font must be set before a layout
 * is made. text_window is separate: it cuts one line by character widths and makes no runs.
 */
#include "ui/text/text_layout.h"

#include <cstring>

#include "ui/text/stable.h"
#include "ui/text/text_ref.h"

namespace {

text_layout_world world;

// Characters that must not end a line (they open something).
constexpr uint16_t no_line_end[] = {8216,  8220,  65288, 12308, 65339, 65371, 12296, 8810,  12300,
                                    12302, 12304, 65509, 65284, 65504, 65505, 65312, 12306, 9839};
// Characters that must not begin a line (they close or follow something).
constexpr uint16_t no_line_start[] = {
    12289, 12290, 65292, 65294, 65306, 65307, 65311, 65281, 8217,  8221,  65289, 12309, 65341, 65373, 12297,
    8811,  12301, 12303, 12305, 44,    46,    63,    33,    12293, 12540, 12353, 12355, 12357, 12359, 12361,
    12387, 12419, 12421, 12423, 12430, 12449, 12451, 12453, 12455, 12457, 12483, 12515, 12517, 12519, 12526,
    12533, 12534, 12435, 12531, 12540, 12449, 12451, 12453, 12455, 12457, 12483, 12515, 12517, 12519, 12531,
    12443, 12444, 37,    12541, 12542, 12445, 12446, 12291, 8242,  8243,  8451,  176};

// A plain linear search, so the lists need no order and a repeated code does no harm.
template <size_t N> bool in_list(const uint16_t (&list)[N], uint16_t c) {
    for (uint16_t e : list)
        if (e == c) return true;
    return false;
}

// The table a font's texts are in: the font table when the font belongs to another language.
stable* table_for(text_font* font) {
    const char* lang = font ? font->language() : nullptr;
    if (lang && *lang && g_font_stable && g_stable && g_stable->name() != lang) return g_font_stable;
    return g_stable;
}

// The copy gives the range the ending zero that encode_text gets; ranges over 4095 characters are
// cut.
str_shared encode_range(stable* table, const uint16_t* from, uint32_t n) {
    uint16_t piece[4096];
    if (n > 4095) n = 4095;
    std::memcpy(piece, from, n * sizeof(uint16_t));
    piece[n] = 0;
    return encode_text(table, piece);
}

// Pixels to device space, which is 2 wide: 256 pixels in a 1024 viewport give 0.5. A run without
// font or text has no width.
float width_of(const text_run& r) {
    if (!r.font || r.text.empty()) return 0.0f;
    const float vw = world.viewport_width > 0.0f ? world.viewport_width : 1024.0f;
    return r.font->text_width(r.text.c_str()) * 2.0f / vw;
}

// With appear 2000 and duration 500 the run counts from 2000 to 2500, both included. A duration of
// 0 passes at any clock, even before appear, so the delayed runs of build_animated have their
// place in the layout from the start.
bool shown_at(const text_run& r, uint32_t clock) {
    return clock == 0 || r.duration == 0 || r.appear == 0 ||
           (r.appear <= clock && clock <= r.appear + r.duration);
}

// Tags still without text take no room; a break has no text either but must stay in to end its
// line.
bool takes_part(const text_run& r, uint32_t clock) {
    return shown_at(r, clock) && (!r.text.empty() || r.kind == text_kind_break);
}

void build_common(const char* text, text_font* font, const vec4f& rect, text_layout& layout,
                  uint32_t& line_count, bool static_times, vec2f& size, float line_spacing, uint32_t h_align,
                  uint32_t v_align, bool animated) {
    // The animated build leaves the caller's line_count and size as they were when there is
    // nothing to lay out; the plain build sets them to zero.
    if (!text || !*text) {
        layout.clear();
        if (!animated) {
            line_count = 0;
            size = vec2f{0.0f, 0.0f};
        }
        return;
    }
    if (!font) font = world.subtitle_font;
    stable* table = table_for(font);
    // The runs of the last build are filled again in place (their texts' handles kept where the
    // bytes are the same); what is left of them goes.
    uint32_t slot = 0;
    text_layout::split_into(layout, slot, text, table, world.japanese, world.env);
    // If split_into wrote nothing, slot is still 0 and this removes every old run.
    while (layout.runs.size() > slot)
        layout.runs.pop_back();
    if (layout.runs.empty()) {
        if (!animated) {
            line_count = 0;
            size = vec2f{0.0f, 0.0f};
        }
        return;
    }
    const uint32_t now = world.now_ms;
    uint32_t appear = now;
    for (text_run& r : layout.runs) {
        r.font = font;
        if (animated) {
            // Delays count from now and do not add up: after a delay of 500 and a later one of
            // 200, the runs behind the second appear at now + 200. The value holds for all
            // following runs until the next delay.
            if (r.kind >= text_kind_delay) appear = now + (r.kind - text_kind_delay);
            r.appear = appear;
            r.duration = 0;
        } else if ((r.kind >= 1 && r.kind <= 255) || (r.kind >= 259 && r.kind <= 286)) {
            resolve_run_glyph(r, table, world.env);
        }
        // Zero times make arrange count the run at any clock.
        if (!animated || static_times) r.appear = r.duration = 0;
    }
    text_layout::arrange(layout, rect, line_count, size, line_spacing, h_align, v_align);
}

} // namespace

text_layout_world& text_layout_world_current() {
    return world;
}

// The position is moved to the centre and scaled, the size only scaled: {512, 384, 256, 192}
// becomes {0, 0, 0.5, 0.5}.
vec4f ui_rect_to_ndc(const vec4f& r) {
    return vec4f{(r.x / 1024.0f - 0.5f) * 2.0f, (r.y / 768.0f - 0.5f) * 2.0f, r.z * 2.0f / 1024.0f,
                 r.w * 2.0f / 768.0f};
}

void text_layout::split_into(text_layout& layout, uint32_t& slot, const char* text, stable* table,
                             bool japanese, text_env* env) {
    if (!table) table = g_stable;
    if (!table || !text) return;
    // Decoded here rather than by the table, so that each character's byte offset is kept: a plain
    // piece's table code is then its own bytes, not encoded again.
    uint16_t wide[4096];
    // One more entry than characters, for the end of the last piece. At most 4095 characters of
    // two bytes make 8190, so 16 bits are enough.
    uint16_t offset[4097];
    uint32_t n = 0;
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
        const uint8_t* const begin = p;
        while (*p && n < 4095) {
            uint32_t index = *p;
            const uint8_t* at = p++;
            if (index >= 224) {
                if (!*p) break;
                // The bytes 225, 5 give 224 + 1 x 255 + 4 = 483. The trail is never 0, as that
                // would be the text's end, hence the - 1.
                index = 224 + (index - 224) * 255 + (uint32_t(*p++) - 1);
            }
            offset[n] = uint16_t(at - begin);
            wide[n++] = table->char_at(index);
        }
        offset[n] = uint16_t(p - begin);
        wide[n] = 0;
    }
    uint16_t generated[4096];
    uint32_t pos = 0;
    while (pos < n) {
        const uint32_t start = pos;
        bool press = false, glued = start > 0;
        uint32_t kind = text_kind_plain;
        bool decided = false;
        if (japanese) {
            // Works on copies of the position and flags, so a '<' that turns out to start no tag
            // leaves them untouched and is cut below like any other character.
            if (wide[start] == '<') {
                uint32_t p = start;
                bool g = glued, pr = false;
                const uint32_t k = next_markup_piece(wide, p, generated, pr, g, table, env);
                if (k != text_kind_plain) {
                    pos = p;
                    kind = k;
                    press = pr;
                    glued = g;
                    decided = true;
                }
            }
            if (!decided) {
                const uint16_t first = wide[start], next = start + 1 < n ? wide[start + 1] : 0;
                uint32_t end = start + 1;
                // Neighbouring characters up to 0x80 stay together as a word, ending before a
                // space, a '<' or a higher code.
                if (first <= 0x80 && first != ' ') {
                    while (end < n && wide[end] <= 0x80 && wide[end] != ' ' && wide[end] != '<')
                        ++end;
                } else if (in_list(no_line_end, first) && next && next != '<') {
                    // An opening character takes the next one with it: 12300 followed by 23383 is
                    // one run, so no line can end between them.
                    end = start + 2;
                } else if (next && in_list(no_line_start, next) && first != '>') {
                    // The same for a closing character: 23383 followed by 12290 is one run, and
                    // 12290 cannot begin a line.
                    end = start + 2;
                }
                pos = end;
                // Each such piece may begin a line; the rules about line ends are already met by
                // the way the pieces were cut.
                glued = false;
                decided = true;
            }
        } else {
            kind = next_markup_piece(wide, pos, generated, press, glued, table, env);
        }
        // Without this a piece that consumed nothing would repeat forever.
        if (pos <= start) pos = start + 1; // always moves on
        // Old runs are reused up to the list's end, then new ones appended. When no run can be
        // had, the ones made so far stay and slot tells how many were written.
        text_run* r = slot < layout.runs.size() ? &layout.runs[slot] : layout.runs.push_back(text_run{});
        if (!r) return;
        ++slot;
        // Taken out first, because the reset on the next line would drop the handle that is
        // compared below.
        str_shared kept = static_cast<str_shared&&>(r->text);
        *r = text_run{};
        r->glued = glued ? 1 : 0;
        if (kind == text_kind_plain) {
            // A text laid out again each frame keeps its runs' handles.
            const char* bytes = text + offset[start];
            const size_t length = size_t(offset[pos] - offset[start]);
            if (kept.length() == length && std::memcmp(kept.c_str(), bytes, length) == 0)
                r->text = static_cast<str_shared&&>(kept);
            else
                r->text = str_shared(bytes, length, 0);
        } else if (kind == text_kind_generated) {
            r->text = encode_text(table, generated);
        } else {
            r->kind = kind;
            r->press = press ? 1 : 0;
        }
    }
}

void text_layout::split(text_layout& layout, const char* text, stable* table, bool japanese, text_env* env) {
    // Starting at the end of the list makes split_into append only.
    uint32_t slot = layout.runs.size();
    split_into(layout, slot, text, table, japanese, env);
}

void text_layout::build(const char* text, text_font* font, const vec4f& rect, text_layout& layout,
                        uint32_t& line_count, bool static_times, vec2f& size, float line_spacing,
                        uint32_t h_align, uint32_t v_align) {
    build_common(text, font, rect, layout, line_count, static_times, size, line_spacing, h_align, v_align,
                 false);
}

void text_layout::build_animated(const char* text, text_font* font, const vec4f& rect, text_layout& layout,
                                 uint32_t& line_count, bool static_times, vec2f& size, float line_spacing,
                                 uint32_t h_align, uint32_t v_align) {
    build_common(text, font, rect, layout, line_count, static_times, size, line_spacing, h_align, v_align,
                 true);
}

void text_layout::arrange(text_layout& layout, const vec4f& rect, uint32_t& line_count, vec2f& size,
                          float line_spacing, uint32_t h_align, uint32_t v_align) {
    // The video clock is added only to a running clock; 0 must stay 0, since it means that every
    // run shows.
    const uint32_t clock = world.now_ms ? world.now_ms + world.video_ms : 0;
    // Runs mostly share one font: its metrics are asked for once per change of font.
    struct metrics {
        text_font* font = nullptr;
        float height = 0.0f;
        uint32_t mode = 0;
        void of(text_font* f) {
            if (f == font) return;
            font = f;
            height = f ? f->line_height() * 2.0f / 768.0f : 0.0f;
            mode = f ? f->placement() : 0;
        }
    } m;
    // One line height serves the whole layout: that of the tallest font among the runs taking
    // part, plus the spacing. A small font on a line of its own still gets the full step.
    float line_h = 0.0f;
    for (const text_run& r : layout.runs)
        if (r.font && takes_part(r, clock)) {
            m.of(r.font);
            if (m.height > line_h) line_h = m.height;
        }
    line_h += line_spacing / 768.0f;
    u_small_vector<float, 16> widths;
    float x = rect.x;
    uint16_t line = 0;
    bool any = false;
    for (text_run& r : layout.runs) {
        if (!takes_part(r, clock)) continue;
        any = true;
        const float w = width_of(r);
        // With the right edge at 0.5, a run 0.3 wide at x 0.3 would end at 0.6 and wraps. At the
        // line's start it stays although too wide, as a new line would give it no more room.
        const bool wraps = x + w > rect.x + rect.z && x > rect.x && !r.glued;
        // A break ends the line even when glued. It is itself counted on the new line, so a break
        // at the end of the text adds an empty line to the height.
        if (r.kind == text_kind_break || wraps) {
            widths.push_back(x - rect.x);
            x = rect.x;
            ++line;
        }
        r.x = x;
        r.y = rect.y + float(line) * line_h;
        r.line = line;
        x += w;
    }
    if (!any) {
        line_count = 0;
        size = vec2f{0.0f, 0.0f};
        return;
    }
    widths.push_back(x - rect.x);
    const uint32_t lines = uint32_t(line) + 1;
    float widest = 0.0f;
    for (float w : widths)
        if (w > widest) widest = w;
    size = vec2f{widest, float(lines) * line_h};
    // Negative when the lines are higher than the rectangle: bottom alignment then pushes the text
    // out at the top, centring pushes it out at both ends.
    const float free_h = rect.w - float(lines) * line_h;
    for (text_run& r : layout.runs) {
        // Must choose by the same clock as the first pass, or r.line would not match the widths
        // gathered there.
        if (!takes_part(r, clock) || r.text.empty()) continue;
        // The width list can be shorter than the line count if it could not grow; the line then
        // counts as 0 wide.
        const float lw = r.line < widths.size() ? widths[r.line] : 0.0f;
        if (h_align == 1)
            r.x += rect.z - lw;
        else if (h_align == 2)
            r.x += (rect.z - lw) * 0.5f;
        // y is computed afresh from the line, while x builds on the first pass.
        r.y = rect.y + float(r.line) * line_h;
        if (v_align == 1)
            r.y += free_h;
        else if (v_align == 2)
            r.y += free_h * 0.5f;
        m.of(r.font);
        const float fh = m.height;
        const uint32_t mode = m.mode;
        // The font decides where y lies within the line. With a line height of 0.1 and a font
        // height of 0.06, mode 0 adds 0.06, mode 1 adds 0.04 and the others add 0.05.
        if (mode == 0)
            r.y += fh;
        else if (mode == 1)
            r.y += line_h - fh;
        else
            r.y += line_h * 0.5f;
    }
    line_count = lines;
}

str_shared text_window(const char* text, text_font* font, float offset, float width, str_shared& lead,
                       str_shared& tail) {
    // Cleared first, so every early return below leaves both empty.
    lead = str_shared();
    tail = str_shared();
    if (!font || !text) return str_shared(text ? text : "");
    // A text that fits is returned whole and the offset is ignored.
    if (font->text_width(text) <= width) return str_shared(text);
    stable* table = g_stable;
    const char* lang = font->language();
    // Stricter than table_for: the font table must also carry the font's language, else the text
    // language's table is used.
    if (lang && *lang && g_font_stable && g_stable && g_stable->name() != lang &&
        g_font_stable->name() == lang)
        table = g_font_stable;
    if (!table) return str_shared(text);
    uint16_t wide[1024];
    const uint32_t n = table->decode(text, wide, 1024);
    // Characters are measured one at a time, each encoded alone, so positions here are sums of
    // single widths.
    auto char_width = [&](uint16_t c) {
        const uint16_t one[2] = {c, 0};
        const str_shared t = table->encode(one);
        return font->text_width(t.c_str());
    };
    uint32_t i = 0;
    // Passes the characters hidden in full. With widths of 10 and an offset of 25, two are passed,
    // 5 remains, and the third becomes lead.
    while (i < n) {
        const float w = char_width(wide[i]);
        if (w >= offset) break;
        offset -= w;
        ++i;
    }
    if (i < n && offset > 0.001f) {
        const uint16_t one[2] = {wide[i], 0};
        lead = table->encode(one);
        offset -= char_width(wide[i]);
        ++i;
    }
    const uint32_t from = i;
    float used = 0.0f;
    for (; i < n; ++i) {
        const float w = char_width(wide[i]);
        // The width is counted from the first character after lead. With widths of 10 and a width
        // of 35, three fit and the fourth is tail; one that would fill the width exactly is tail
        // too.
        if (used + w >= width) {
            const uint16_t one[2] = {wide[i], 0};
            tail = table->encode(one);
            break;
        }
        used += w;
    }
    return encode_range(table, wide + from, i - from);
}
