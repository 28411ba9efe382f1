// font_library: the bitmap fonts the interface, the HUD, the console and the notices draw with.
//
// A font is one glyph sheet (a texture), a table of glyph rectangles and metrics indexed by glyph
// index, and a line height. Each language brings its own "content\scripts\fonts_<lang>.bin": a
// typed archive with a "descriptions" array, one element per font ("lang", "name", "texture",
// "inv_scale", "line_height" and the "tcmap" glyph array of seven u16 each).
//
// The base list holds the current language's fonts, filled at start-up and searched by name; the
// extra list holds fonts asked for in an explicit language. A reload changes descriptions in place,
// so handles held by callers see the new glyphs. Every request for one description returns the
// description's one shared `cfont`.
//
// Threads: the thread that configures the renderer or runs the interface; no lock of its own.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class archive_stream;
class cfont;
class memory_reader;
class render_cmd_list;
class shader_instance;
class texture;

struct font_glyph {
    int16_t x = 0;
    int16_t y = 0;
    uint16_t width = 0; // 0: the glyph cannot be drawn
    uint16_t height = 0;
    int16_t xoffset = 0;
    int16_t yoffset = 0;
    int16_t xadvance = 0;
};

constexpr uint32_t font_max_glyphs = 65535;

// The effect of a sheet by its full width: 1024 and 2048 have their own, every other width 512's.
enum : uint32_t { font_effect_512 = 0, font_effect_1024 = 1, font_effect_2048 = 2, font_effect_count = 3 };
extern const char* const font_effect_keys[font_effect_count];
uint32_t font_effect_for_width(uint32_t width);

// What the fonts need of the renderer and of the layers above it. The front end installs its own;
// tests build theirs.
class font_host {
  public:
    // The bytes of a content file ("content\scripts\fonts_<language>.bin"), or null.
    virtual ref_ptr<memory_reader> read_file(const char* path) = 0;
    // The engine's current language ("us", ...).
    virtual const char* language() = 0;
    virtual ref_ptr<texture> texture_by_name(const char* name) = 0;
    // One reference for the caller, or null.
    virtual shader_instance* shader_by_name(const char* key, const char* textures) = 0;
    // The string table of a language other than the current one, read into the library's secondary
    // table (replacing what it held).
    virtual void load_secondary_table(const char* language) = 0;
    virtual void release_secondary_table() = 0;

    // ---- drawing ----
    virtual render_cmd_list& commands() = 0;
    // The 2D output area in pixels and its horizontal scale factor.
    virtual void output_size(float* width, float* height) = 0;
    virtual float horizontal_scale() = 0;
    virtual uint32_t frame() = 0;
    // Either of the engine's window-activity flags: text is queued only while one is set.
    virtual bool output_active() = 0;
    virtual bool stereo_active() = 0;
    // The character the current language's string table gives for a glyph index (0: none).
    virtual uint32_t char_for_index(uint32_t index) = 0;

  protected:
    ~font_host() = default;
};

// One font as a library element describes it; counted, owned by the library's lists.
class font_desc : public ref_object {
  public:
    ~font_desc() override;
    u_vector<font_glyph> glyphs;
    str_shared name;
    str_shared lang; // empty: the font has no language of its own
    str_shared texture_name;
    vec2f inv_scale = {0.0f, 0.0f};
    float line_height = 0.0f;
    shader_instance* effects[font_effect_count] = {}; // one reference each
    ref_ptr<texture> sheet;
    ref_ptr<cfont> shared; // made on the first request
    // Moves on with every load into the description: fonts drop what they derived from the table.
    uint32_t generation = 0;
};

class font_library {
  public:
    explicit font_library(font_host& host);
    ~font_library();
    font_library(const font_library&) = delete;
    font_library& operator=(const font_library&) = delete;

    // The current language's fonts into the base list ("* font: %s" each). False (logged "Cannot
    // load fonts library") when the file cannot be read; nothing is added then.
    bool load();
    // The shared font of the base-list description (names compare by handle), or null.
    ref_ptr<cfont> font_by_name(const str_shared& name);
    // The extra-list font of that name and language, loaded from that language's library on first
    // request ("* font_ext: %s"); the file's last matching element counts. Null when it has none.
    ref_ptr<cfont> font_by_name_lang(const str_shared& name, const str_shared& lang);
    // Loads the current language's elements again into the base-list descriptions of their names.
    bool reload();
    // Draws the texts queued on every font of both lists (the frame's overlay, in screen pixels).
    void draw_queued(uint32_t mode);
    // The extra list and the secondary string table go.
    void release_extra();
    // Everything goes (shutdown).
    void release();

    uint32_t base_count() const { return base_.size(); }
    uint32_t extra_count() const { return extra_.size(); }
    font_desc* base(uint32_t i) const { return i < base_.size() ? base_[i].get() : nullptr; }
    const str_shared& secondary_language() const { return secondary_; }
    font_host& host() { return host_; }

  private:
    struct element;
    // Calls take(element) for each element of the language's file; false when it cannot be read.
    template <class Take> bool read_library(const char* language, Take take);
    void apply(font_desc& d, element& e);
    ref_ptr<cfont> shared_font(font_desc& d);

    font_host& host_;
    u_vector<ref_ptr<font_desc>> base_;
    u_vector<ref_ptr<font_desc>> extra_;
    str_shared secondary_;
};
