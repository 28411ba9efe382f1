/*
 * Carries out the render commands that do more than store a number. Depending on the command, a
 * line writes a bounded value, passes another line to the console, calls the front end, logs the
 * modes, or leaves a request to be taken later. Pending requests are an atomic flag for the full
 * update and a text under g_reload_lock for the shader reload. The resolution and API commands
 * close a lock after one line, and separate arming commands open it again. The API level comes
 * from an installed detector, is cached, and caps r_api.
 */
#include "urender/settings/render_commands.h"

#include "core/console/console.h"
#include "core/containers/str_small.h"
#include "core/log/log.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "urender/device/backend_api.h"
#include "urender/front/crender.h"
#include "urender/settings/render_options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::atomic<uint8_t> g_mega_update_pending{0};

namespace {

// Reads a decimal integer like atoi, saturating instead of wrapping.
int32_t parse_int(const char* args) {
    errno = 0;
    // strtoll itself stops at the long long limits, so 99999999999 and far longer numbers both end
    // in INT32_MAX below. Null, empty or non-numeric text gives 0, and "12abc" gives 12.
    const long long v = strtoll(args ? args : "", nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Each value is ten times its factor, except 255 for the automatic one. A new row needs matching
// cases in is_ssaa_code and ssaa_code_of.
const render_token supersample_tokens[] = {{"ssaa_off", 10}, {"$auto", 255},  {"ssaa_0.5x", 5},
                                           {"ssaa_2x", 20},  {"ssaa_3x", 30}, {"ssaa_4x", 40},
                                           {nullptr, 0}};
const render_token tessellation_tokens[] = {
    {"off", 0}, {"normal", 1}, {"high", 2}, {"very_high", 3}, {nullptr, 0}};

// ---- API level ---------------------------------------------------------------------------------

std::atomic<int32_t (*)()> g_detector{nullptr};
std::atomic<int32_t> g_api_level{-1};

// ---- pending shader reload ---------------------------------------------------------------------

spin_lock g_reload_lock;
// Every caller must hold g_reload_lock for as long as it uses the returned reference.
str_small& reload_text() {
    static str_small s;
    return s;
}

// ---- the commands ------------------------------------------------------------------------------

class cmd_res_rearm : public cmd_base {
  public:
    cmd_res_rearm() : cmd_base("r_enable_res_change", cmd_var) {}
    void execute(const char*) override;
};

class cmd_rapi_rearm : public cmd_base {
  public:
    cmd_rapi_rearm() : cmd_base("r_enable_rapi_change", cmd_var) {}
    void execute(const char*) override;
};

class cmd_enum_resolutions : public cmd_base {
  public:
    cmd_enum_resolutions() : cmd_base("r_enum_resolutions", cmd_var | cmd_empty_args) {}
    void execute(const char*) override;
    void status(char* buf260) const override;
    uint32_t fill_tips(u_vector<str_pair>& tips) const override;
};

class cmd_shaders_reload : public cmd_base {
  public:
    cmd_shaders_reload() : cmd_base("r_shaders_reload", cmd_var) {}
    void execute(const char* args) override {
        // A later line replaces a text not yet taken. The lock keeps the render thread from
        // swapping the string out in the middle of the assignment.
        lock_guard<spin_lock> g(g_reload_lock);
        if (!reload_text().assign(args, uint32_t(strnlen(args, str_small::max_length))))
            log_printf("! r_shaders_reload: no memory for the text");
    }
};

class cmd_mega_update : public cmd_base {
  public:
    cmd_mega_update() : cmd_base("r_mega_update", cmd_var | cmd_empty_args | cmd_script_safe) {}
    // Sets a flag, not a counter, so several lines before the flag is taken ask for a single
    // update.
    void execute(const char*) override { g_mega_update_pending.store(1, std::memory_order_release); }
};

class cmd_video : public cmd_base {
  public:
    cmd_video() : cmd_base("r_video", cmd_var | cmd_script_safe) {}
    void execute(const char* args) override { render_front_end()->play_video(args); }
};

// r_screenshot [name [target]]: the next presented frame as "screenshots/<name>.png"; without a
// name the shots are numbered; a second word names a render target written instead.
class cmd_screenshot : public cmd_base {
  public:
    cmd_screenshot() : cmd_base("r_screenshot", cmd_var | cmd_empty_args) {}
    // Splits the line without copying it first. For "  a  b " the leading spaces go, n drops from
    // 5 to 4, the first gap is at index 1 and t moves on to index 3, so the name is "a" and the
    // target "b".
    void execute(const char* args) override {
        while (args && *args == ' ')
            ++args;
        char name[80], target[80] = {};
        size_t n = args ? strnlen(args, sizeof name - 1) : 0;
        while (n && args[n - 1] == ' ')
            --n;
        // "name target": the target is the last word.
        const char* space = n ? static_cast<const char*>(memchr(args, ' ', n)) : nullptr;
        if (space) {
            const char* t = space;
            while (t < args + n && *t == ' ')
                ++t;
            const size_t tn = size_t(args + n - t);
            if (tn < sizeof target) {
                memcpy(target, t, tn);
                target[tn] = 0;
            }
            n = size_t(space - args);
        }
        if (n) {
            memcpy(name, args, n);
            name[n] = 0;
        } else {
            snprintf(name, sizeof name, "shot_%04u", ++count_);
        }
        render_front_end()->request_screenshot(name, target[0] ? target : nullptr);
    }

  private:
    uint32_t count_ = 0;
};

cmd_resolution r_res_hor("r_res_hor", &g_render_options.width, 720, 20480, cmd_var_saved);
cmd_resolution r_res_vert("r_res_vert", &g_render_options.height, 480, 12800, cmd_var_saved);
cmd_res_rearm r_enable_res_change;
cmd_render_api r_api("r_api", &r_api_value, cmd_var_saved);
cmd_rapi_rearm r_enable_rapi_change;
cmd_enum_ssaa r_enum_ssaa(cmd_var_saved);
cmd_enum_tess r_enum_tess(cmd_var);
cmd_enum_resolutions r_enum_resolutions;
cmd_shaders_reload r_shaders_reload;
cmd_screenshot r_screenshot;
cmd_mega_update r_mega_update;
cmd_video r_video;

// Opens both axes at once, so one arming allows one new width and one new height. Defined below
// the command objects because it needs them declared.
void cmd_res_rearm::execute(const char*) {
    r_res_hor.locked = 0;
    r_res_vert.locked = 0;
}

void cmd_rapi_rearm::execute(const char*) {
    r_api.locked = 0;
}

// The modes offered as tips: only the very wide ones when the largest mode is at least three times
// as wide as high (a screen spanning several monitors).
void filtered_modes(u_vector<display_mode>& modes) {
    if (modes.empty()) return;
    // Takes the last mode as the largest, which relies on the order display_modes delivers. With
    // 5760x1080 last, 5760 >= 3240 holds and 1920x1080 is dropped; with 2560x1440 last the list
    // stays whole. The filtered list cannot be empty, as the last mode passes its own test.
    const display_mode last = modes.back();
    if (!(last.height && last.width >= 3u * last.height)) return;
    u_vector<display_mode> wide;
    for (const display_mode& m : modes)
        if (m.height && m.width >= 3u * m.height) wide.push_back(m);
    modes = static_cast<u_vector<display_mode>&&>(wide);
}

void cmd_enum_resolutions::execute(const char*) {
    u_vector<display_mode> modes;
    if (g_backend) g_backend->display_modes(modes);
    log_printf("Detected [%d] resolutions:", int(modes.size()));
    for (const display_mode& m : modes)
        log_printf("---[%d]x[%d]:", int(m.width), int(m.height));
    const render_options& a = render_front_end()->applied_options();
    log_printf("Selected Resolution: [%d]x[%d]:", a.width, a.height);
}

void cmd_enum_resolutions::status(char* buf) const {
    const render_options& a = render_front_end()->applied_options();
    snprintf(buf, cmd_text_size, "%dX%d", a.width, a.height);
}

uint32_t cmd_enum_resolutions::fill_tips(u_vector<str_pair>& tips) const {
    u_vector<display_mode> modes;
    if (g_backend) g_backend->display_modes(modes);
    filtered_modes(modes);
    char text[32];
    for (const display_mode& m : modes) {
        if (m.width <= 799 || m.height <= 599) continue;
        snprintf(text, sizeof text, "%dX%d", int(m.width), int(m.height));
        if (!add_tip(tips, text, text)) break;
    }
    return tips.size();
}

// Compares within a tolerance because the factor comes from a float variable. Whatever matches
// none of the four, 1.0 as well as 1.5, becomes 10.
int32_t ssaa_code_of(float factor) {
    if (std::fabs(factor - 0.5f) < 1e-5f) return 5;
    if (std::fabs(factor - 2.0f) < 1e-5f) return 20;
    if (std::fabs(factor - 3.0f) < 1e-5f) return 30;
    if (std::fabs(factor - 4.0f) < 1e-5f) return 40;
    return 10;
}

bool is_ssaa_code(int32_t v) {
    return v == 5 || v == 10 || v == 20 || v == 30 || v == 40 || v == 255;
}

} // namespace

const char* render_value_text(int32_t value) {
    static const char* const texts[65] = {
        "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11", "12", "13", "14", "15", "16",
        "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "30", "31", "32", "33",
        "34", "35", "36", "37", "38", "39", "40", "41", "42", "43", "44", "45", "46", "47", "48", "49", "50",
        "51", "52", "53", "54", "55", "56", "57", "58", "59", "60", "61", "62", "63", "64"};
    if (value >= 0 && value <= 64) return texts[value];
    if (value == -1) return "-1";
    if (value == 255) return "255";
    return "";
}

uint32_t cmd_integer_tokens::fill_tips(u_vector<str_pair>& tips) const {
    for (const render_token* t = tokens; t && t->name; ++t)
        if (!add_tip(tips, render_value_text(t->value), t->name)) break;
    return tips.size();
}

// The lock closes before the text is looked at, so an empty line uses up the arming without
// changing the value.
void cmd_resolution::execute(const char* args) {
    if (locked) return;
    locked = 1;
    if (!args || !*args) return;
    *value = clamp(parse_int(args), get_min(), get_max());
}

// Replaces the fixed maximum of 2 from the constructor, so the clamp in execute follows the
// hardware: "r_api 2" at level 1 stores 1. The first call may run the detector.
int32_t cmd_render_api::get_max() const {
    return render_api_level();
}

void cmd_render_api::execute(const char* args) {
    if (forced || locked) return;
    *value = clamp(parse_int(args), get_min(), get_max());
    locked = 1;
}

// Clears locked so that execute goes through, and sets forced last because execute returns at once
// when it is set. The level passes the same clamp, so forcing 2 at a detected level of 1 gives 1.
void cmd_render_api::force(int32_t level) {
    locked = 0;
    char text[16];
    snprintf(text, sizeof text, "%d", level);
    execute(text);
    forced = 1;
}

uint32_t cmd_render_api::fill_tips(u_vector<str_pair>& tips) const {
    const int32_t level = render_api_level();
    if (!add_tip(tips, "0", "$dx_9")) return tips.size();
    if (level >= 1 && !add_tip(tips, "1", "$dx_10")) return tips.size();
    if (level >= 2) add_tip(tips, "2", "$dx_11");
    return tips.size();
}

// Keeps 255 only while r_supersample still equals the automatic factor. With own at 255 and both
// factors at 1.0 the code stays; after "r_supersample 2" it becomes 20. Without that condition 255
// would be lost at the first query, since ssaa_code_of cannot return it.
void cmd_enum_ssaa::sync() const {
    console* c = console::instance();
    cmd_float* supersample = c->find_float("r_supersample");
    if (!supersample) return;
    cmd_float* automatic = c->find_float("r_ssaa_auto");
    const float auto_factor = automatic ? *automatic->value : r_ssaa_auto;
    if (own != 255 || std::fabs(auto_factor - *supersample->value) >= 1e-5f)
        own = ssaa_code_of(*supersample->value);
}

int32_t cmd_enum_ssaa::get() const {
    sync();
    return own;
}

void cmd_enum_ssaa::status(char* buf) const {
    sync();
    snprintf(buf, cmd_text_size, "%d", own);
}

// An unknown code such as 7 falls back to the current one, whose factor is then sent again. Code
// 30 gives 3.0 and so the line "r_supersample 3".
void cmd_enum_ssaa::execute(const char* args) {
    if (!args || !*args) return;
    int32_t v = parse_int(args);
    if (v != 255 && !is_ssaa_code(v)) {
        sync();
        v = own;
    }
    const float factor = v == 255 ? r_ssaa_auto : float(v) * 0.1f;
    char text[32];
    // 0.5 needs its own text, as the cast to an integer would turn it into 0.
    if (std::fabs(factor - 0.5f) < 1e-5f)
        snprintf(text, sizeof text, "0.5");
    else
        snprintf(text, sizeof text, "%d", int32_t(factor));
    console::instance()->execute("r_supersample %s", text);
    own = v;
}

uint32_t cmd_enum_ssaa::fill_tips(u_vector<str_pair>& tips) const {
    char text[16];
    for (const render_token* t = supersample_tokens; t->name; ++t) {
        snprintf(text, sizeof text, "%d", t->value);
        if (!add_tip(tips, text, t->name)) break;
    }
    return tips.size();
}

void cmd_enum_tess::execute(const char* args) {
    if (!args || !*args) return;
    console::instance()->execute("r_dx11_tess %d", parse_int(args) == 0 ? 0 : 1);
}

void cmd_enum_tess::status(char* buf) const {
    snprintf(buf, cmd_text_size, "%s", render_value_text(own));
}

uint32_t cmd_enum_tess::fill_tips(u_vector<str_pair>& tips) const {
    for (const render_token* t = tessellation_tokens; t->name; ++t)
        if (!add_tip(tips, render_value_text(t->value), t->name)) break;
    return tips.size();
}

// Two threads may both find -1 and both run the detector. The exchange lets one answer in; the
// loser receives the stored level through expected and returns that, so both agree. An answer
// outside 0 to 2 counts as 0.
int32_t render_api_level() {
    int32_t level = g_api_level.load(std::memory_order_acquire);
    if (level >= 0) return level;
    int32_t (*detect)() = g_detector.load(std::memory_order_acquire);
    level = detect ? detect() : 0;
    if (level < 0 || level > 2) level = 0;
    int32_t expected = -1;
    // The first answer holds for the run, whichever thread asked first.
    if (!g_api_level.compare_exchange_strong(expected, level, std::memory_order_acq_rel)) level = expected;
    return level;
}

int32_t (*render_api_detector())() {
    return g_detector.load(std::memory_order_acquire);
}

void render_set_api_detector(int32_t (*detect)()) {
    g_detector.store(detect, std::memory_order_release);
    // Reset after the detector is stored, so a thread that reads this -1 also sees the new
    // detector.
    g_api_level.store(-1, std::memory_order_release);
}

// Swapping hands the text over without a copy, and the former content of out lands in the shared
// string, where free drops it. Both steps share one lock, so no new line can arrive between them
// and be lost.
void render_take_shader_reload(str_small& out) {
    lock_guard<spin_lock> g(g_reload_lock);
    out.swap(reload_text());
    reload_text().free();
}

bool render_shader_reload_pending() {
    lock_guard<spin_lock> g(g_reload_lock);
    return !reload_text().empty();
}

cmd_resolution* render_res_hor_command() {
    return &r_res_hor;
}
cmd_resolution* render_res_vert_command() {
    return &r_res_vert;
}
cmd_render_api* render_api_command() {
    return &r_api;
}
cmd_enum_ssaa* render_enum_ssaa_command() {
    return &r_enum_ssaa;
}
cmd_enum_tess* render_enum_tess_command() {
    return &r_enum_tess;
}

// Returns the number written, not the number there is: with a capacity of 4 the first four go out
// and the rest are left out without a message.
uint32_t render_custom_commands(cmd_base** out, uint32_t capacity) {
    cmd_base* const all[] = {&r_res_hor,
                             &r_res_vert,
                             &r_enable_res_change,
                             &r_api,
                             &r_enable_rapi_change,
                             &r_enum_ssaa,
                             &r_enum_tess,
                             &r_enum_resolutions,
                             &r_shaders_reload,
                             &r_mega_update,
                             &r_video};
    uint32_t n = 0;
    for (cmd_base* c : all)
        if (n < capacity) out[n++] = c;
    return n;
}
