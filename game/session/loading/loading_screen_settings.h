// The loading screen's look: the global settings "loader_data" and the per-level record
// "content\scripts\<level>.bin" (the level's map-info values followed by its screen's fields).
//
// Each record states its values once in an io function that reads or writes by the archive's
// direction; values are read in order without range checks, as the files give them. Sounds are
// kept as sound references naming their sound; textures and effects by name. A level file that is
// missing or damaged leaves the defaults of a new record (logged once).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "game/session/tables/game_table_records.h"
#include "sound/manager/sound_ref.h"

class archive_stream;

// One laid-out line of a text: its characters and where it starts (normalised device space).
struct ui_text_run {
    str_shared text;
    float x = 0.0f, y = 0.0f;
    // Letters the line counts in a typed text (its characters, plus one for its line break).
    uint32_t letters = 0;
    bool line_break = false;
};

// A rectangle (left, top, width, height) of the 1024 x 768 virtual UI space in normalised device
// coordinates; a height reaching past the bottom edge is cut to it.
vec4f loading_rect_to_device(const vec4f& virtual_rect);

// Colours are stored as four floats (r, g, b, a) and held packed as ARGB.
uint32_t loading_pack_argb(const vec4f& rgba);
vec4f loading_unpack_argb(uint32_t argb);

struct loading_label_def {
    vec4f rect{0, 0, 0, 0};
    vec4f device_rect{0, 0, 0, 0};
    float size = 0.0f;
    uint32_t color = 0;
    uint8_t h_align = 0;
};
struct loading_text_label_def : loading_label_def {
    str_shared text_key;
};

struct typewriter_def {
    sound_ref main_loop, final_sound;
    float volume = 0.0f, size = 0.0f, hint_size = 0.0f;
    uint32_t color = 0, line_spacing = 0, click_time = 0;
    float random_div = 0.0f;
    uint32_t hints_time = 0;
};

struct hint_source {
    str_shared prefix;
    uint16_t count = 0;
    // Key n (1 .. count): prefix + "_" + n; empty past the count or without a prefix.
    str_shared key(uint32_t n) const;
};

struct loading_screen_settings {
    loading_label_def loading_label, press_any_key_label, skip_video_defs;
    loading_text_label_def load_label, save_complete_label;
    typewriter_def typewriter;
    sound_ref final_sound;
    hint_source quick_load_hint;
    // Copied from the level record at preparation.
    str_shared particles_name;
};

struct loading_text_box {
    float font_size = 0.0f;
    uint32_t line_spacing = 0;
    uint32_t color = 0;
    str_shared text;
    vec4f rect{0, 0, 0, 0};
    vec4f device_rect{0, 0, 0, 0};
    bool fade_in = false;
    u_vector<ui_text_run> runs;
};

struct loading_picture {
    str_shared picture, particles_name;
};

struct level_loading_screen : map_info {
    uint32_t fade_time = 0;
    sound_ref music;
    uint32_t music_falloff = 0;
    float music_volume = 0.0f;
    sound_ref voice;
    uint32_t voice_delay = 0, voice_falloff = 0;
    float voice_volume = 0.0f;
    bool voice_played = false;
    str_shared text, title;
    uint32_t text_delay = 0;
    vec4f text_rect{0, 0, 0, 0};
    vec4f title_rect{0, 0, 0, 0}, body_rect{0, 0, 0, 0};
    float title_indent = 0.0f;
    u_vector<loading_text_box> labels;
    str_shared progress_map;
    uint32_t progress_duration = 0;
    u_vector<str_shared> textures;
    loading_picture picture;
    // The background material's handle (0: none) and the parameter text it was made from.
    uint32_t screen_shader = 0;
    str_shared screen_material;
    str_shared screen_texture{"normal"};

    bool load(archive_stream& ar) override;
    // Forgets everything read (a new record's defaults).
    void reset();
};

// The record functions: each reads or writes its values in file order. After a read the level
// record's derived fields (rectangles, material text) are computed; laying out the text boxes is
// the loading screen's, which knows the user interface.
bool io_record(archive_stream& ar, loading_label_def& r);
bool io_record(archive_stream& ar, loading_text_label_def& r);
bool io_record(archive_stream& ar, typewriter_def& r);
bool io_record(archive_stream& ar, hint_source& r);
bool io_record(archive_stream& ar, loading_screen_settings& r);
bool io_record(archive_stream& ar, loading_text_box& r);
bool io_record(archive_stream& ar, level_loading_screen& r);

// The background material's parameter text of a level record: "t_base=<picture>" or, with a
// progress map, "t_base=<picture>/t_bump=<progress map>".
str_shared loading_material_text(const level_loading_screen& r);

// "content\scripts\loader_data.bin" into the settings; false (logged, defaults kept for what was not
// read) when it is missing or damaged.
bool load_loading_settings(loading_screen_settings& out);
// "content\scripts\<level>.bin" into the record; a missing or damaged file leaves an empty record
// (logged once) and answers false.
bool load_level_loading_screen(const char* level_path, level_loading_screen& out);
