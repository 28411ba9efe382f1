// Render console commands with behaviour of their own: the token variables of the options menu,
// the resolution pair that takes one change per arming, the API level capped by the hardware, the
// supersampling and tessellation choosers, the display-mode listing, and the commands that ask for
// a shader reload, a full update or a video.
//
// Commands run on the thread that executes the console line; the pending shader-reload text and
// the full-update flag are taken by the front end on the render thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/console/cmd_base.h"

class str_small;

// One choice of a token variable: the name the menu shows and the value it stands for. Tables end
// with a row without a name.
struct render_token {
    const char* name;
    int32_t value;
};

// The text a value is shown as in tips and option descriptors: "0" to "64", "-1", "255", else "".
const char* render_value_text(int32_t value);

// A bounded integer whose tips are its token table (value text, token name).
class cmd_integer_tokens : public cmd_integer {
  public:
    cmd_integer_tokens(const char* name, int32_t* value, int32_t min, int32_t max, const render_token* tokens,
                       uint8_t flags)
        : cmd_integer(name, value, min, max, flags), tokens(tokens) {}
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;

    const render_token* tokens;
};

// r_res_hor, r_res_vert: the first line after an arming takes effect, clamped into the bounds; later
// lines are dropped without a message until r_enable_res_change arms again.
class cmd_resolution : public cmd_integer {
  public:
    cmd_resolution(const char* name, int32_t* value, int32_t min, int32_t max, uint8_t flags)
        : cmd_integer(name, value, min, max, flags) {}
    void execute(const char* args) override;
    uint32_t fill_tips(u_vector<str_pair>& tips) const override { return cmd_base::fill_tips(tips); }

    uint8_t locked = 0;
};

// r_api: 0 DX9, 1 DX10, 2 DX11, capped at the detected level; one line per arming, none at all
// once forced from the command line.
class cmd_render_api : public cmd_integer {
  public:
    cmd_render_api(const char* name, int32_t* value, uint8_t flags) : cmd_integer(name, value, 0, 2, flags) {}
    void execute(const char* args) override;
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;
    int32_t get_max() const override;
    // Sets the value whatever the arming and ignores every later line of the run.
    void force(int32_t level);

    uint8_t forced = 0;
    uint8_t locked = 0;
};

// r_enum_ssaa: 5, 10, 20, 30, 40 for the factors 0.5, 1, 2, 3, 4 and 255 for r_ssaa_auto's factor;
// executing one runs "r_supersample <factor>". Status and get first follow r_supersample.
class cmd_enum_ssaa : public cmd_integer {
  public:
    explicit cmd_enum_ssaa(uint8_t flags) : cmd_integer("r_enum_ssaa", &own, 0, 255, flags) {}
    void execute(const char* args) override;
    void status(char* buf260) const override;
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;
    int32_t get() const override;
    // The code that r_supersample's factor gives (unless the automatic choice still holds).
    void sync() const;

    mutable int32_t own = 10;
};

// r_enum_tess: 0 runs "r_dx11_tess 0", 1 to 3 "r_dx11_tess 1"; its own value stays.
class cmd_enum_tess : public cmd_integer {
  public:
    explicit cmd_enum_tess(uint8_t flags) : cmd_integer("r_enum_tess", &own, 0, 3, flags) {}
    void execute(const char* args) override;
    void status(char* buf260) const override;
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;

    int32_t own = 0;
};

// The API level the hardware offers (0, 1 or 2), asked once and kept for the run. Without a
// detector (the graphics layer installs one) the answer is 0, as for a failed detection.
int32_t render_api_level();
// Installs the detector; the next query asks it again. The render device installs its own at start.
void render_set_api_detector(int32_t (*detect)());
int32_t (*render_api_detector())();

// r_shaders_reload's text ("1" for all shaders); take empties it. Any length is kept.
void render_take_shader_reload(str_small& out);
bool render_shader_reload_pending();
// Set by r_mega_update, taken by the front end's next frame.
extern std::atomic<uint8_t> g_mega_update_pending;

cmd_resolution* render_res_hor_command();
cmd_resolution* render_res_vert_command();
cmd_render_api* render_api_command();
cmd_enum_ssaa* render_enum_ssaa_command();
cmd_enum_tess* render_enum_tess_command();

// The custom command objects, for the registration routine.
uint32_t render_custom_commands(cmd_base** out, uint32_t capacity);
