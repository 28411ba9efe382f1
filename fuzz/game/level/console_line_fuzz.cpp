// Console lines come from configuration files, menus, the network and the keyboard: any bytes must
// end in a command run, a listed message or nothing, with every variable inside its bounds.
//
// Input: one mode byte, then the text. Mode bit 0 clear: the text runs as a line at once; set: it
// is queued and the queue is run. Mode bit 1 set: the text is also fed to the console window as
// keys (one byte a key: Shift from the top bit, scan codes below 100 as they are, 100 and above the
// keys beyond the layout table), with Enter queueing what was typed.
//
// Mode bit 2 set: the text runs as a configuration file (lines cut at CR and LF), the form of a
// saved user.cfg. The key bindings and the platform state's lines take part: no line binds a pad
// button, and what the bindings and the state lists save reads back to the same tables.
//
// Every variable of the program takes part too, the game's included: integers stay inside the range
// their info names, floats inside their bounds, the difficulty in 0..5. The render commands:
// the resolution stays clamped, r_enum_ssaa holds one of its codes, r_api never passes the detected
// level, and a shader-reload text of any length is kept whole. The on/off switches over the engine
// flags, the AI debug word and the vorlan mode word change only the bits they own.
//
// "environment" lines reach a recording game session that holds an environment manager with a few
// presets: a name never carries the line's commas, a blend time never leaves the clock's range.
// "r_reset" reaches a renderer without a device, which must not be reset. The video settings
// snapshot reads as unchanged right after it is taken, whatever the lines did before.
//
// The save and load commands reach the same session: a save's level is whatever its name says
// after "=", so hostile save text reaches "gameload"; only well-formed names of the two levels of a
// scratch content tree may ever be loaded, and no load or save runs for real.
//
// The session commands ("server", "connect", "join", "host", "change_map_cl", "reconnect",
// "disconnect") run on a transport that opens no socket: a session holds at most one host, keeps it
// exactly while it is open, a join resolves one word of at most 259 characters and, unless
// "net_lan" is on, reaches only this machine.
#include "core/console/cmd_base.h"
#include "core/console/cmd_string.h"
#include "core/console/console.h"
#include "core/containers/str_small.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/vfs/vfs.h"
#include "engine/tests/fake_modules.h"
#include "engine/commands/save_commands.h"
#include "engine/commands/debug_switches.h"
#include "engine/commands/state_lines.h"
#include "engine/commands/video_settings.h"
#include "engine/shell/cengine.h"
#include "game/level/environment/environment_records.h"
#include "engine/input/cinput.h"
#include "engine/session/game_session.h"
#include "engine/shell/loading/map_loader.h"
#include "engine/startup/core_globals.h"
#include "testing/temp_folder.h"
#include "game/game_commands.h"
#include "game/game_module.h"
#include "game/session/net/net_session.h"
#include "game/tests/recording_transport.h"
#include "game/session/cgame.h"
#include "game/session/camera/camera_view.h"
#include "game/session/session_commands.h"
#include "urender/front/crender.h"
#include "urender/settings/render_commands.h"
#include "urender/settings/render_options.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

int32_t v_int = 2;
int32_t v_neg = 0;
float v_flt = 1.0f;
float v_wide = 0.0f;
uint8_t v_byte = 0;
uint32_t v_word = 0;
int nested = 0;

// Editing, history, scrolling and pad keys beyond the layout table.
constexpr uint32_t far_keys[] = {156, 181, 200, 201, 208, 209, 210, 257, 258, 259, 260, 267, 268};

uint32_t key_of(unsigned char b) {
    const uint32_t k = b & 0x7fu;
    return k < 100 ? k : far_keys[(k - 100) % (sizeof far_keys / sizeof far_keys[0])];
}

cmd_integer int_cmd("f_int", &v_int, 0, 3, cmd_var);
cmd_integer neg_cmd("f_neg", &v_neg, -16, 16, cmd_var_saved);
cmd_float flt_cmd("f_flt", &v_flt, 0.5f, 5.0f, cmd_var_saved);
cmd_float wide_cmd("f_wide", &v_wide, -3.4028235e38f, 3.4028235e38f, cmd_var);
cmd_on_off byte_cmd("f_on", &v_byte, cmd_enabled);
cmd_on_off_mask mask_cmd("f_mask", &v_word, 8, 9, 8, cmd_var);
cmd_string str_cmd("f_str", "player", cmd_enabled | cmd_save);
cmd_integer off_cmd("f_off", &v_int, 0, 3, 0); // disabled
// Runs its argument as a further line, a few levels deep at most.
cmd_func nest_cmd(
    "f_nest",
    [](const char* args) {
        if (nested >= 4) return;
        ++nested;
        console::instance()->execute_line(args);
        --nested;
    },
    cmd_enabled | cmd_empty_args);

void check_bounds() {
    if (v_int < 0 || v_int > 3 || v_neg < -16 || v_neg > 16) __builtin_trap();
    if (!(v_flt >= 0.5f - 0.001f && v_flt <= 5.0f + 0.001f)) __builtin_trap();
    if (v_wide != v_wide) __builtin_trap(); // NaN must never be stored
    if (v_byte > 1 || (v_word & ~9u) != 0) __builtin_trap();
    if (!(g_supersample >= 0.25f - 0.001f && g_supersample <= 4.0f + 0.001f)) __builtin_trap();
    if (get_game_difficulty() < 0 || get_game_difficulty() > 5) __builtin_trap();
    // A value a module starts outside its bounds (set elsewhere than by the console) may stay so;
    // any value a line changed must be inside them.
    static bool first = true;
    console::instance()->each(
        [](void*, cmd_base* c) {
            static std::map<std::string, double> initial;
            double value = 0;
            bool inside = true;
            if (cmd_float* f = c->as_float()) {
                value = *f->value;
                inside = *f->value >= f->min - 0.001f && *f->value <= f->max + 0.001f;
            } else {
                int32_t v = 0, lo = 0, hi = 0;
                char info[cmd_text_size];
                c->info(info);
                if (!c->int_value(&v) || std::sscanf(info, "integer value in range [%d,%d]", &lo, &hi) != 2)
                    return;
                value = v;
                inside = v >= lo && v <= hi;
            }
            if (first) initial[c->name] = value;
            if (!inside && initial[c->name] != value) __builtin_trap();
        },
        nullptr);
    first = false;
}

bool in(float v, float lo, float hi) {
    return v >= lo - 0.001f && v <= hi + 0.001f;
}

void check_render_bounds(size_t text_size) {
    const render_options& o = g_render_options;
    if (o.width < 720 || o.width > 20480 || o.height < 480 || o.height > 12800) __builtin_trap();
    if (o.quality < 0 || o.quality > 3 || o.af_level < 0 || o.af_level > 1 || o.blur_level < 0 ||
        o.blur_level > 1 || o.tessellation < 0 || o.tessellation > 1)
        __builtin_trap();
    const int32_t ssaa = render_enum_ssaa_command()->own;
    if (ssaa != 5 && ssaa != 10 && ssaa != 20 && ssaa != 30 && ssaa != 40 && ssaa != 255) __builtin_trap();
    if (r_api_value < 0 || r_api_value > render_api_level()) __builtin_trap();
    if (render_enum_tess_command()->own != 0) __builtin_trap();
    if (!in(r_gamma, 0.5f, 1.5f) || !in(r_ssaa_auto, 0.0f, 1.0f) || !in(r_texmipbias, -3.0f, 3.0f))
        __builtin_trap();
    // Only the switches the variables own ever change: the render settings' two bits, the
    // no-streaming bit of "r_texnostreaming" and the statistics and debug switches' bits.
    if ((g_render_feature_flags & ~0x67u) != 0 ||
        (g_engine_flags &
         ~(engine_flag_fullscreen | engine_flag_vsync | engine_flag_loading | engine_flags_switches)) != 0 ||
        (g_ai_debug_flags & ~3u) != 0 || (g_vorlan_mode & ~1u) != 0)
        __builtin_trap();
    str_small reload;
    render_take_shader_reload(reload);
    if (reload.length() > text_size) __builtin_trap();
}

cinput g_fuzz_input;
saved_state_lists g_fuzz_lists;
test_support::recording_transport g_fuzz_transport;

void check_session() {
    const net_session& s = g_net_session;
    if (g_fuzz_transport.live_hosts != (s.has_host() ? 1 : 0)) __builtin_trap();
    if (g_engine.entities && !s.is_open()) __builtin_trap();
    if (!s.is_open() && (s.own_slot() != net_session::no_slot || !s.slots().empty())) __builtin_trap();
    // Whatever the line said, a join only ever reaches this machine while "net_lan" is off (a
    // line of an earlier input may have turned it on).
    uint32_t loopback = 0;
    plat::net::parse_ipv4("127.0.0.1", &loopback);
    for (size_t i = 0; i < g_fuzz_transport.connected.size(); ++i)
        if (g_fuzz_transport.connected[i] != loopback && !g_fuzz_transport.connected_lan[i]) __builtin_trap();
    g_fuzz_transport.connected.clear();
    g_fuzz_transport.connected_lan.clear();
    g_fuzz_transport.calls.clear();
}

// The session the environment and save lines reach: a manager with three presets, the blend on its
// first state as the game object does it; saves are only checked.
class environment_session : public quiet_session {
  public:
    bool blend_environment(const char* name, float seconds, bool force) override {
        if (std::strchr(name, ',')) __builtin_trap();
        if (!manager) return false;
        return manager->set_by_name(str_shared(name), seconds, force, delegate(), g_engine.timer.game_ms);
    }
    bool environment_blend_state(str_shared* current, str_shared* target, float* factor) const override {
        if (!manager) return false;
        const environment_state& s = manager->states[0];
        if (s.source_name.empty() || s.target_name.empty()) return false;
        *current = s.source_name;
        *target = s.target_name;
        *factor = s.weight;
        return true;
    }
    void save(const char* name) override {
        if (!name || std::strlen(name) > console::max_input) __builtin_trap();
    }
    bool save_level_of(str_shared& name, str_shared* level) override {
        const char* at = std::strchr(name.c_str(), '=');
        if (!at) return false;
        *level = str_shared(at + 1);
        return true;
    }
    environment_manager* manager = nullptr;
};
environment_session g_fuzz_session;

// A renderer whose device never started: "r_reset" must leave it alone.
class deviceless_render : public crender {
  public:
    void reset() override { __builtin_trap(); }
};

void setup_environments() {
    environment_manager* m = environment_manager::create();
    if (!m) return;
    for (const char* n : {"dawn", "storm front", "noon"}) {
        environment_desc* d = environment_desc::create();
        if (!d) continue;
        d->name = n;
        m->library.buckets[environment_desc_library::bucket_of(d->name)].emplace_back(d);
    }
    g_fuzz_session.manager = m;
    g_engine.game = &g_fuzz_session;
    static deviceless_render render;
    g_render = &render;
}

void check_environment() {
    const environment_manager* m = g_fuzz_session.manager;
    if (!m) return;
    const environment_state& s = m->states[0];
    if (s.pending_ms > 2147483520u) __builtin_trap();
    if (s.pending && !m->library.find(s.pending->name)) __builtin_trap();
    video_settings_snapshot();
    if (video_settings_changed()) __builtin_trap();
}

struct fuzz_level : isession_level {
    const std::string& level_name() const override { return name; }
    uint32_t update_count() const override { return 10; }
    std::string name;
};
fuzz_level g_fuzz_level;

// A map load goes to its level at once, as the loader's would once it is done.
bool record_map_load(const char* name, bool) {
    if (!level_name_well_formed(name) ||
        (std::strcmp(name, "demo\\yard") != 0 && std::strcmp(name, "demo\\shed") != 0))
        __builtin_trap();
    g_fuzz_level.name = name;
    return true;
}

void record_saved_load(const char* name, const void*, uint32_t) {
    if (!name) __builtin_trap();
}

// Two levels in a scratch content tree, removed at exit.
const test_support::temp_folder g_tree("orvel-fuzz-levels");

void setup_save_side() {
    const std::string level("\x0b\0\0\0\x04\0\0\0\x01\0\0\0", 12);
    if (!g_tree.ok() || !g_tree.write("content/maps/demo/yard/level", level) ||
        !g_tree.write("content/maps/demo/shed/level", level))
        __builtin_trap();
    vfs::instance()->set_content_root(g_tree.root());
    g_gameload_loader = {[] { return true; }, &record_map_load, &record_saved_load};
    g_fuzz_session.save_profile_name = str_shared("fuzz");
    g_engine.game = &g_fuzz_session;
}

void setup_game_side() {
    setup_environments();
    // The session commands make real sessions, on a transport without sockets.
    game_module_register();
    g_net_session.set_transport(&g_fuzz_transport);
    g_fuzz_input.set_action_table(game_action_table);
    g_input = &g_fuzz_input;
    g_saved_state_lists = &g_fuzz_lists;
    register_game_commands();
    register_binding_commands();
    setup_save_side();
}

template <class T, class K> void check_ascending(const u_vector<T>& v, K key) {
    for (uint32_t i = 1; i < v.size(); ++i)
        if (!(key(v[i - 1]) < key(v[i]))) __builtin_trap();
}

// What the configuration writer saves of the bindings and the state lists reads back to the same.
void check_saved_tables() {
    uint32_t count = 0;
    const uint32_t* table = g_fuzz_input.bindings(&count);
    for (uint32_t k = input_keyboard_count + 1; k < count; ++k)
        if (table[k]) __builtin_trap();
    check_ascending(g_fuzz_lists.unlocked, [](const unlocked_id& v) { return v.key; });
    check_ascending(g_fuzz_lists.stats, [](const counter_pair& p) { return p.key; });
    check_ascending(g_fuzz_lists.net_counters, [](const counter_pair& p) { return p.key; });

    uint32_t before[input_key_count];
    std::memcpy(before, table, sizeof before);
    std::string saved;
    console* c = console::instance();
    for (const char* name : {"bind", "xbox_state_data", "xbox_net_data"})
        c->find(name)->save(saved);
    const saved_state_lists kept_lists = [] {
        saved_state_lists l;
        for (const unlocked_id& v : g_fuzz_lists.unlocked)
            l.unlocked.push_back(v);
        for (const counter_pair& p : g_fuzz_lists.stats)
            l.stats.push_back(p);
        for (const counter_pair& p : g_fuzz_lists.net_counters)
            l.net_counters.push_back(p);
        return l;
    }();
    g_fuzz_input.bind(7, 1);
    g_fuzz_lists.unlocked.clear();
    config_text_run(saved);
    for (uint32_t k = 0; k <= input_keyboard_count; ++k) {
        const bool named = k != 0 && *g_fuzz_input.key_name(k);
        if (table[k] != (named ? before[k] : 0u)) __builtin_trap();
    }
    auto same = [](const auto& a, const auto& b, auto eq) {
        if (a.size() != b.size()) return false;
        for (uint32_t i = 0; i < a.size(); ++i)
            if (!eq(a[i], b[i])) return false;
        return true;
    };
    auto same_pair = [](const counter_pair& x, const counter_pair& y) {
        return x.key == y.key && x.value == y.value;
    };
    if (!same(g_fuzz_lists.unlocked, kept_lists.unlocked,
              [](const unlocked_id& x, const unlocked_id& y) { return x.key == y.key; }) ||
        !same(g_fuzz_lists.stats, kept_lists.stats, same_pair) ||
        !same(g_fuzz_lists.net_counters, kept_lists.net_counters, same_pair))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No GPU context under the fuzzer: "r_api" answers from a fixed level instead of probing the
    // driver, which is not built for the fuzzer's instrumentation.
    static const bool fixed_api = (render_set_api_detector([]() -> int32_t { return 2; }), true);
    (void)fixed_api;
    static const bool game_side = (setup_game_side(), true);
    (void)game_side;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    // An exactly sized copy, so that a read past the terminator is caught.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    console* c = console::instance();
    g_fuzz_level.name = "demo\\yard";
    g_engine.level = &g_fuzz_level;
    if (mode & 4) {
        config_text_run(text);
    } else if (mode & 1) {
        c->queue("%s", text.c_str());
        c->run_queue();
    } else {
        c->execute_line(text.c_str());
    }
    if (mode & 2) {
        c->show();
        for (unsigned char k : text) {
            c->on_key_down(0, key_of(k), k >> 7, 0);
            if (c->input_text().size() > console::max_input) __builtin_trap();
        }
        c->on_key_down(0, 28, 0, 0); // Enter
        c->run_queue();
        c->hide();
    }
    // Automatic saves scheduled by the line run now (the level has settled) and leave nothing behind.
    if (delayed_call_queue* q = delayed_call_queue::instance()) {
        q->run_due(g_engine.timer.game_ms + 2);
        q->clear();
    }
    g_engine.level = nullptr;
    check_session();
    check_bounds();
    check_render_bounds(text.size());
    check_environment();
    check_saved_tables();
    char status[cmd_text_size];
    str_cmd.status(status);
    (void)c->save_text();
    return 0;
}
