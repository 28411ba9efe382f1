/*
 * Moves the loading screen's global settings and the per-level records through an archive in
 * whichever direction it runs, and computes the fields that are held but not stored. The two load
 * functions at the end open the data, pass it to the matching io_record and treat either a false
 * result or the archive's own failed state as damage. Larger records call the io_record of their
 * parts. Values are combined with the call before "&& ok", so one failed value does not skip the
 * ones after it. Derived fields are filled only on a read, after the values they come from.
 */
#include "game/session/loading/loading_screen_settings.h"

#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/archive/static_data.h"
#include "core/log/log.h"
#include "sound/manager/sound_manager.h"

namespace {

constexpr float virtual_width = 1024.0f;
constexpr float virtual_height = 768.0f;

bool io_text(archive_stream& ar, const char* name, str_shared& v) {
    return io(ar, name, io_tagged(archive_string_kind::choose, v));
}

// A "sound" value: the name as text; reading drops what the reference played and resolves the new
// name (an empty one leaves the reference empty).
bool loading_sound_def(archive_stream& ar, const char* name, sound_ref& ref) {
    // A read starts from an empty name, so the reference's old name cannot be taken for one that
    // came from the archive.
    str_shared stored = ar.is_writer() ? ref.name : str_shared();
    const bool ok = io(ar, name, io_tagged(archive_string_kind::sound, stored));
    if (ar.is_writer()) return ok;
    // Runs even when the read above failed: the old sound is stopped either way, and a lookup
    // follows only if a name arrived.
    ref.stop();
    if (!stored.empty()) sound_find(ref, stored);
    return ok;
}

// The packed value goes through four floats in both directions, and whole bytes survive the trip:
// 128 is written as 128 / 255 and comes back as 128.
bool io_argb(archive_stream& ar, const char* name, uint32_t& argb) {
    vec4f c = ar.is_writer() ? loading_unpack_argb(argb) : vec4f{0, 0, 0, 0};
    const bool ok = io(ar, name, io_color(c));
    if (!ar.is_writer()) argb = loading_pack_argb(c);
    return ok;
}

uint32_t channel(float v) {
    // Written as a negated test so that NaN also gives 0; converting NaN to an integer would be
    // undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    // Adding 0.5 turns the truncating cast into rounding: 0.5 gives 127.5 + 0.5 = 128.
    return uint32_t(v * 255.0f + 0.5f);
}

} // namespace

vec4f loading_rect_to_device(const vec4f& r) {
    vec4f d{r.x / virtual_width, r.y / virtual_height, r.z / virtual_width, r.w / virtual_height};
    // Only the height is cut, never the width. A top of 384 with a height of 480 gives 0.5 +
    // 0.625, past 1, so the height becomes 0.5.
    if (d.y + d.w > 1.0f) d.w = 1.0f - d.y;
    return d;
}

// The alpha in w goes to the top byte, ahead of red: {1, 0.5, 0, 1} packs to 0xFFFF8000.
uint32_t loading_pack_argb(const vec4f& c) {
    return (channel(c.w) << 24) | (channel(c.x) << 16) | (channel(c.y) << 8) | channel(c.z);
}

vec4f loading_unpack_argb(uint32_t argb) {
    return {float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
            float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f};
}

str_shared hint_source::key(uint32_t n) const {
    // Numbering starts at 1, so 0 is refused like a number past the count. With a count of 3 the
    // valid numbers are 1, 2 and 3.
    if (prefix.empty() || n == 0 || n > count) return str_shared();
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s_%u", prefix.c_str(), n);
    return str_shared(buf);
}

bool io_record(archive_stream& ar, loading_label_def& r) {
    bool ok = io(ar, "rect", r.rect);
    ok = io(ar, "size", r.size) && ok;
    ok = io_argb(ar, "color", r.color) && ok;
    ok = io(ar, "h_align", r.h_align) && ok;
    // The device rectangle is not in the archive, so it has to be recomputed after each read; a
    // write leaves it as it is.
    if (!ar.is_writer()) r.device_rect = loading_rect_to_device(r.rect);
    return ok;
}

bool io_record(archive_stream& ar, loading_text_label_def& r) {
    // The cast picks the base record's overload; without it this function would call itself
    // without end.
    bool ok = io_record(ar, static_cast<loading_label_def&>(r));
    return io_text(ar, "text_key", r.text_key) && ok;
}

bool io_record(archive_stream& ar, typewriter_def& r) {
    bool ok = loading_sound_def(ar, "main_loop", r.main_loop);
    ok = loading_sound_def(ar, "final_sound", r.final_sound) && ok;
    ok = io(ar, "volume", r.volume) && ok;
    ok = io(ar, "size", r.size) && ok;
    ok = io(ar, "hint_size", r.hint_size) && ok;
    ok = io_argb(ar, "color", r.color) && ok;
    ok = io(ar, "line_spacing", r.line_spacing) && ok;
    ok = io(ar, "click_time", r.click_time) && ok;
    ok = io(ar, "random_div", r.random_div) && ok;
    return io(ar, "hints_time", r.hints_time) && ok;
}

bool io_record(archive_stream& ar, hint_source& r) {
    bool ok = io(ar, "prefix", r.prefix);
    return io(ar, "count", r.count) && ok;
}

namespace {

// Opens the named section and runs the record's own io_record inside it. When the section cannot
// be opened the record is not touched.
template <class R> bool io_sub(archive_stream& ar, const char* name, R& r) {
    archive_io_section s = io_section(ar, 0, name);
    if (!s) return false;
    return io_record(*s, r);
}

} // namespace

bool io_record(archive_stream& ar, loading_screen_settings& r) {
    bool ok = true;
    {
        // The inner block ends this section's lifetime before the next one is opened, since both
        // are opened from ar and not one inside the other. If this one is absent, the second is
        // not tried.
        archive_io_section s = io_section(ar, 0, "loading_screen");
        if (!s) return false;
        ok = io_sub(*s, "loading_label", r.loading_label) && ok;
        ok = io_sub(*s, "press_any_key_label", r.press_any_key_label) && ok;
        ok = io_sub(*s, "skip_video_defs", r.skip_video_defs) && ok;
        ok = io_sub(*s, "quick_load_hint", r.quick_load_hint) && ok;
        ok = io_sub(*s, "typewriter", r.typewriter) && ok;
        ok = loading_sound_def(*s, "final_sound", r.final_sound) && ok;
    }
    archive_io_section s = io_section(ar, 0, "loadsave_game_label");
    if (!s) return false;
    // The same section name as above, but under another parent and into load_label rather than
    // loading_label.
    ok = io_sub(*s, "loading_label", r.load_label) && ok;
    return io_sub(*s, "save_complete_label", r.save_complete_label) && ok;
}

bool io_record(archive_stream& ar, loading_text_box& r) {
    bool ok = io(ar, "font_size", r.font_size);
    ok = io(ar, "line_spacing", r.line_spacing) && ok;
    ok = io_argb(ar, "color", r.color) && ok;
    ok = io_text(ar, "text", r.text) && ok;
    ok = io(ar, "rect", r.rect) && ok;
    ok = io(ar, "fade_in", r.fade_in) && ok;
    if (!ar.is_writer()) r.device_rect = loading_rect_to_device(r.rect);
    return ok;
}

bool io_record(archive_stream& ar, level_loading_screen& r) {
    // The inherited map values come first in the record, so this call must stay ahead of the
    // level's own fields.
    bool ok = io_record(ar, static_cast<map_info&>(r));
    ok = io(ar, "fade_time", r.fade_time) && ok;
    ok = loading_sound_def(ar, "music", r.music) && ok;
    ok = io(ar, "music_falloff", r.music_falloff) && ok;
    ok = io(ar, "music_volume", r.music_volume) && ok;
    ok = loading_sound_def(ar, "voice", r.voice) && ok;
    ok = io(ar, "voice_delay", r.voice_delay) && ok;
    ok = io(ar, "voice_falloff", r.voice_falloff) && ok;
    ok = io(ar, "voice_volume", r.voice_volume) && ok;
    ok = io_text(ar, "text", r.text) && ok;
    ok = io_text(ar, "title", r.title) && ok;
    ok = io(ar, "text_delay", r.text_delay) && ok;
    ok = io(ar, "text_rect", r.text_rect) && ok;
    ok = io(ar, "title_indent", r.title_indent) && ok;
    ok = io(ar, "progress_map", io_tagged(archive_string_kind::texture, r.progress_map)) && ok;
    ok = io(ar, "progress_duration", r.progress_duration) && ok;
    // The size is taken before the clear because a writer passes it on as the number of labels. A
    // reader empties the array so that labels of an earlier read do not stay in front of the new
    // ones.
    uint32_t count = r.labels.size();
    if (!ar.is_writer()) r.labels.clear();
    ok = io_array(ar, 0, "labels", "rec_%04d", count,
                  [&r](archive_stream& e, uint32_t i) {
                      // A read appends a default box and then fills it through back(); a failed
                      // append refuses the element before anything is read into it.
                      if (!e.is_writer() && !r.labels.push_back(loading_text_box{})) return false;
                      return io_record(e, e.is_writer() ? r.labels[i] : r.labels.back());
                  }) &&
         ok;
    ok = io(ar, "textures", io_str_array16(r.textures)) && ok;
    ok = io(ar, "picture", io_tagged(archive_string_kind::texture, r.picture.picture)) && ok;
    ok = io(ar, "particles_name", io_tagged(archive_string_kind::particles, r.picture.particles_name)) && ok;
    if (!ar.is_writer()) {
        // The title gets the whole text rectangle, while the body starts title_indent lower with
        // the same height and relies on the cut at the bottom edge. A top of 600, a height of 168
        // and an indent of 48 give a body from 648 that is cut from 168 to 120.
        r.title_rect = loading_rect_to_device(r.text_rect);
        vec4f body = r.text_rect;
        body.y += r.title_indent;
        r.body_rect = loading_rect_to_device(body);
        // Needs the picture and the progress map, so it must come after both have been read.
        r.screen_material = loading_material_text(r);
        if (!r.progress_map.empty()) r.screen_texture = str_shared("normal");
    }
    return ok;
}

// Does not clear the object first; load_level_loading_screen calls reset() before it reads.
bool level_loading_screen::load(archive_stream& ar) {
    return io_record(ar, *this);
}

void level_loading_screen::reset() {
    music.stop();
    voice.stop();
    // Only the map_info part is taken from this fresh object. The level's own fields are set one
    // by one below, so a field added to the struct needs a line here too.
    level_loading_screen fresh;
    static_cast<map_info&>(*this) = static_cast<map_info&&>(fresh);
    fade_time = music_falloff = voice_delay = voice_falloff = text_delay = progress_duration = 0;
    music_volume = voice_volume = title_indent = 0.0f;
    voice_played = false;
    text = title = progress_map = str_shared();
    text_rect = title_rect = body_rect = vec4f{0, 0, 0, 0};
    labels.free();
    textures.free();
    picture = loading_picture{};
    screen_shader = 0;
    screen_material = str_shared();
    screen_texture = str_shared("normal");
}

// Reads only the picture and progress map names, and the buffer limits the text to 599 characters.
// An empty picture still gives "t_base=", with nothing after the sign.
str_shared loading_material_text(const level_loading_screen& r) {
    const char* pic = r.picture.picture.empty() ? "" : r.picture.picture.c_str();
    char buf[600];
    if (!r.progress_map.empty())
        std::snprintf(buf, sizeof buf, "t_base=%s/t_bump=%s", pic, r.progress_map.c_str());
    else
        std::snprintf(buf, sizeof buf, "t_base=%s", pic);
    return str_shared(buf);
}

bool load_loading_settings(loading_screen_settings& out) {
    ref_ptr<archive_stream> ar = typed_data_open("loader_data");
    if (!ar) {
        log_printf("! loader_data: no record; the loading screen keeps its defaults");
        return false;
    }
    // The settings are not reset here, so values read before the damage stay in out.
    if (!io_record(*ar, out) || ar->failed()) {
        log_printf("! loader_data: damaged");
        return false;
    }
    return true;
}

bool load_level_loading_screen(const char* level_path, level_loading_screen& out) {
    // Done before the open, so a missing file also clears what an earlier level left in out.
    out.reset();
    ref_ptr<archive_stream> ar =
        level_path && *level_path ? typed_data_open(level_path) : ref_ptr<archive_stream>();
    if (!ar) {
        log_printf("~ loading screen: no record for '%s'", level_path ? level_path : "");
        return false;
    }
    if (!io_record(*ar, out) || ar->failed()) {
        // Drops the half-read values, unlike the global settings, which keep theirs.
        out.reset();
        log_printf("! loading screen: the record of '%s' is damaged", level_path);
        return false;
    }
    return true;
}
