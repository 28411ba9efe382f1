/*
 * Turns a language's font archive into descriptions and hands out one shared font object per
 * description. read_library parses the file and passes each element to a callback; load, reload
 * and font_by_name_lang differ in what they keep, and all use apply to fill a description and
 * fetch its texture and shader references. A description and its font object hold each other, so
 * the release calls detach the fonts before they empty the lists. Reload writes into the
 * descriptions already there, so fonts handed out earlier pick up the new glyphs.
 */
#include "urender/fonts/font_library.h"

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "urender/fonts/cfont.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"

const char* const font_effect_keys[font_effect_count] = {"font/tsize=512", "font/tsize=1024",
                                                         "font/tsize=2048"};

uint32_t font_effect_for_width(uint32_t width) {
    if (width == 1024) return font_effect_1024;
    if (width == 2048) return font_effect_2048;
    return font_effect_512;
}

font_desc::~font_desc() {
    for (shader_instance*& e : effects) {
        if (e) e->release();
        e = nullptr;
    }
}

// One "descriptions" element as read, before it is applied to a description.
struct font_library::element {
    str_shared lang, name, texture;
    vec2f inv_scale = {0.0f, 0.0f};
    float line_height = 0.0f;
    u_vector<font_glyph> glyphs;
    bool too_many = false; // the table stays as it was
};

font_library::font_library(font_host& host) : host_(host) {}

font_library::~font_library() {
    release();
}

// Elements are passed on while the file is still being read, so false can come after some were
// already taken. A caller that wants all or nothing has to collect them first, as load does.
template <class Take> bool font_library::read_library(const char* language, Take take) {
    char path[260];
    const int n = snprintf(path, sizeof path, "content\\scripts\\fonts_%s.bin", language ? language : "");
    // snprintf returns the length it needed, so a result of 260 or more means a cut path, which is
    // not opened.
    ref_ptr<memory_reader> r = n > 0 && n < int(sizeof path) ? host_.read_file(path) : nullptr;
    ref_ptr<archive_stream> ar = r ? archive_open(r) : ref_ptr<archive_stream>();
    ref_ptr<archive_array> a = ar ? ar->open_array(0, "descriptions", "rec_%04d") : ref_ptr<archive_array>();
    if (!a) {
        log_printf("Cannot load fonts library");
        return false;
    }
    while (archive_stream* s = a->next(false)) {
        element e;
        s->read_stringz(0, "lang", e.lang);
        s->read_stringz(0, "name", e.name);
        s->read_stringz(0, "texture", e.texture);
        s->read_vec2f(0, "inv_scale", e.inv_scale);
        s->read_fp32(0, "line_height", e.line_height);
        ref_ptr<archive_array> t = s->open_array(0, "tcmap", "rec_%04d");
        if (t) {
            // 65535 entries still pass, 65536 do not. A failed reservation takes the same way out,
            // and the element's glyphs then stay empty.
            e.too_many = t->count() > font_max_glyphs;
            if (!e.too_many && !e.glyphs.reserve_exact(t->count())) e.too_many = true;
            while (archive_stream* g = t->next(false)) {
                uint16_t v[7] = {};
                static const char* const keys[7] = {"x",       "y",       "width",   "height",
                                                    "xoffset", "yoffset", "xadvance"};
                for (int k = 0; k < 7; ++k)
                    g->read_u16(0, keys[k], v[k]);
                if (e.too_many) continue; // read on so the next element is found
                font_glyph fg;
                // The values are read as unsigned 16-bit numbers; the cast brings back the sign,
                // so 65534 becomes -2.
                fg.x = int16_t(v[0]);
                fg.y = int16_t(v[1]);
                fg.width = v[2];
                fg.height = v[3];
                fg.xoffset = int16_t(v[4]);
                fg.yoffset = int16_t(v[5]);
                fg.xadvance = int16_t(v[6]);
                e.glyphs.push_back(fg);
            }
        }
        // After a failed read the element may be half filled, so it is dropped before take sees
        // it.
        if (ar->failed()) break;
        take(e);
    }
    if (ar->failed()) {
        log_printf("Cannot load fonts library");
        return false;
    }
    return true;
}

void font_library::apply(font_desc& d, element& e) {
    const char* current = host_.language();
    if (!d.lang.empty() && !(current && d.lang == str_shared(current))) {
        // One secondary table is held at a time, and secondary_ spares loading it again for
        // further fonts of the same language. This choice reads d.lang, so callers set that before
        // apply.
        if (!(secondary_ == d.lang)) {
            host_.load_secondary_table(d.lang.c_str());
            secondary_ = d.lang;
        }
    }
    ++d.generation;
    d.texture_name = e.texture;
    d.inv_scale = e.inv_scale;
    d.line_height = e.line_height;
    if (e.too_many) {
        log_printf("! font %s: more than %u glyphs, the table stays as it was", d.name.c_str(),
                   font_max_glyphs);
    } else {
        // Growing takes exactly the new count; shrinking only lowers it.
        const uint32_t n = e.glyphs.size();
        if (n > d.glyphs.size() && !d.glyphs.reserve_exact(n)) {
            log_printf("! font %s: no room for %u glyphs", d.name.c_str(), n);
        } else {
            d.glyphs.resize(n);
            for (uint32_t i = 0; i < n; ++i) {
                font_glyph g = e.glyphs[i];
                // A rectangle past the sheet would sample its neighbour's texels or wrap around.
                const float u1 = (float(g.x) + float(g.width)) * d.inv_scale.x;
                const float v1 = (float(g.y) + float(g.height)) * d.inv_scale.y;
                // The small excess allows for rounding: with a scale of 1/1024, a glyph at x 1000
                // with width 24 ends at 1.0 and stays, while width 25 ends at about 1.00098 and is
                // blanked. Blanking keeps the slot, so the indices of later glyphs do not shift.
                if (g.width && (g.x < 0 || g.y < 0 || u1 > 1.0001f || v1 > 1.0001f)) {
                    log_printf("! font %s: glyph %u lies outside its sheet", d.name.c_str(), i);
                    g = font_glyph{};
                }
                d.glyphs[i] = g;
            }
        }
    }
    d.sheet = d.texture_name.empty() ? ref_ptr<texture>() : host_.texture_by_name(d.texture_name.c_str());
    for (uint32_t k = 0; k < font_effect_count; ++k) {
        shader_instance* s = host_.shader_by_name(font_effect_keys[k], d.texture_name.c_str());
        // The old instance is released only after the new one was fetched: if both are the same
        // shader, its count does not reach zero in between.
        if (d.effects[k]) d.effects[k]->release();
        d.effects[k] = s;
    }
}

ref_ptr<cfont> font_library::shared_font(font_desc& d) {
    if (!d.shared) d.shared = ref_ptr<cfont>(new cfont(host_, &d));
    return d.shared;
}

bool font_library::load() {
    u_vector<ref_ptr<font_desc>> list;
    const bool ok = read_library(host_.language(), [&](element& e) {
        ref_ptr<font_desc> d(new font_desc);
        d->name = e.name;
        d->lang = e.lang;
        apply(*d, e);
        list.push_back(d);
    });
    if (!ok) return false;
    for (ref_ptr<font_desc>& d : list) {
        log_printf("* font: %s", d->name.c_str());
        base_.push_back(d);
    }
    return true;
}

ref_ptr<cfont> font_library::font_by_name(const str_shared& name) {
    for (ref_ptr<font_desc>& d : base_)
        if (d->name == name) return shared_font(*d);
    return {};
}

ref_ptr<cfont> font_library::font_by_name_lang(const str_shared& name, const str_shared& lang) {
    for (ref_ptr<font_desc>& d : extra_)
        if (d->name == name && d->lang == lang) return shared_font(*d);
    element found;
    bool any = false;
    // Each match overwrites found, so the last one in the file wins. The fields are copied out
    // because the element passed in lasts for one step of the reading loop.
    read_library(lang.c_str(), [&](element& e) {
        if (!(e.lang == lang && e.name == name)) return;
        found.lang = e.lang;
        found.name = e.name;
        found.texture = e.texture;
        found.inv_scale = e.inv_scale;
        found.line_height = e.line_height;
        found.too_many = e.too_many;
        found.glyphs.assign(e.glyphs.begin(), e.glyphs.end());
        any = true;
    });
    if (!any) return {};
    ref_ptr<font_desc> d(new font_desc);
    d->name = name;
    d->lang = lang;
    apply(*d, found);
    if (!extra_.push_back(d)) return {};
    log_printf("* font_ext: %s", name.c_str());
    return shared_font(*d);
}

bool font_library::reload() {
    // Elements whose name is not in the base list are skipped, and a description the file no
    // longer names keeps its old glyphs.
    return read_library(host_.language(), [&](element& e) {
        for (ref_ptr<font_desc>& d : base_) {
            if (!(d->name == e.name)) continue;
            d->lang = e.lang;
            apply(*d, e);
        }
    });
}

void font_library::release_extra() {
    for (ref_ptr<font_desc>& d : extra_)
        if (d->shared) d->shared->detach();
    extra_.free();
    if (!secondary_.is_null()) host_.release_secondary_table();
    secondary_ = str_shared();
}

// The destructor runs this too; after an earlier call the lists are empty and nothing is left to
// detach.
void font_library::release() {
    release_extra();
    for (ref_ptr<font_desc>& d : base_)
        if (d->shared) d->shared->detach();
    base_.free();
}

// A description has no font object until someone asks for it, so those not yet requested are
// passed over.
void font_library::draw_queued(uint32_t mode) {
    for (u_vector<ref_ptr<font_desc>>* list : {&base_, &extra_})
        for (ref_ptr<font_desc>& d : *list)
            if (d && d->shared && d->shared->queued() > 0) d->shared->draw(mode, false);
}
