// The game library's console commands: options, menu mode, the next level, and the key bindings.
#include "game/game_commands.h"

#include "core/callbacks/member_callback_registry.h"
#include "core/console/console.h"
#include "core/containers/u_vector.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "core/strings/str_shared.h"
#include "engine/input/cinput.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/entity/entity_classes.h"
#include "game/entity/uobject/uobject.h"
#include "game/npc/npc_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/player/player_classes.h"
#include "game/session/hud_interface.h"
#include "game/session/save/player_image.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "vs/u_vs_core/vs_root_value.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint32_t game_options = 0x40;
uint32_t input_hand = 0;
uint32_t swap_shoulders = 0;
uint32_t hud_flags = 0;

// ---- cmd_token --------------------------------------------------------------------------------

void cmd_token::execute(const char* args) {
    const int32_t n = atoi(args ? args : "");
    for (const cmd_token_row* r = tokens; r->name; ++r)
        if (r->value == n) {
            *value = uint32_t(r->value);
            return;
        }
    syntax_error();
}

void cmd_token::status(char* buf) const {
    for (const cmd_token_row* r = tokens; r->name; ++r)
        if (uint32_t(r->value) == *value) {
            snprintf(buf, cmd_text_size, "%d", r->value);
            return;
        }
    snprintf(buf, cmd_text_size, "?");
}

void cmd_token::info(char* buf) const {
    buf[0] = 0;
    size_t used = 0;
    for (const cmd_token_row* r = tokens; r->name; ++r) {
        const int n = snprintf(buf + used, cmd_text_size - used, "%s%s", r == tokens ? "" : "/", r->name);
        if (n < 0 || used + size_t(n) >= cmd_text_size - 1) break;
        used += size_t(n);
    }
}

uint32_t cmd_token::fill_tips(u_vector<str_pair>& tips) const {
    for (const cmd_token_row* r = tokens; r->name; ++r) {
        char v[32];
        snprintf(v, sizeof v, "%d", r->value);
        if (!add_tip(tips, v, r->name)) break;
    }
    return tips.size();
}

bool cmd_token::int_value(int32_t* out) const {
    if (out) *out = int32_t(*value);
    return true;
}

// ---- menu mode ----------------------------------------------------------------------------------

namespace {

// Enters menu mode once the menu on screen has gone: first after 100 ms, then every millisecond.
class deferred_menu_mode {
  public:
    void exec() {
        if (modules_ui().menu_shown())
            queue(1);
        else
            console::instance()->queue("menu_mode 1");
    }
    void queue(uint32_t after_ms) {
        if (delayed_call_queue* q = delayed_call_queue::instance())
            q->add(delegate(this, member_function<&deferred_menu_mode::exec>()),
                   g_engine.timer.game_ms + after_ms);
    }
};
deferred_menu_mode g_deferred_menu_mode;
member_callback_registration deferred_menu_mode_reg("deferred_menu_mode:exec",
                                                    member_function<&deferred_menu_mode::exec>());

void menu_mode(const char* args) {
    if (!g_level) return;
    if (strchr(args, '1')) {
        if (modules_ui().menu_shown()) {
            g_deferred_menu_mode.queue(100);
            return;
        }
        if (g_game) g_game->set_menu_mode(true);
    } else if (strchr(args, '0')) {
        if (g_game) g_game->set_menu_mode(false);
    }
}

// "vs_signal <name>" raises the named script signal in the level, as a signal block would: the
// level's signal triggers of that name fire. A test aid for scripts that wait on a signal.
void vs_signal(const char* args) {
    if (!g_level || !args) return;
    while (*args == ' ' || *args == '\t')
        ++args;
    size_t n = 0;
    while (args[n] && args[n] != ' ' && args[n] != '\t' && args[n] != '\r' && args[n] != '\n')
        ++n;
    if (n == 0) return;
    char name[128];
    if (n >= sizeof name) return;
    memcpy(name, args, n);
    name[n] = 0;
    g_level->script_events.dispatch_signal(str_shared(name));
}

// The words of a command's arguments, at most n, each under 128 characters; how many were read.
uint32_t command_words(const char* args, char (*words)[128], uint32_t n) {
    uint32_t k = 0;
    while (args && *args && k < n) {
        while (*args == ' ' || *args == '\t')
            ++args;
        size_t len = 0;
        while (args[len] && args[len] != ' ' && args[len] != '\t' && args[len] != '\r' && args[len] != '\n')
            ++len;
        if (len == 0 || len >= sizeof words[0]) break;
        memcpy(words[k], args, len);
        words[k][len] = 0;
        ++k;
        args += len;
    }
    return k;
}

base_npc* named_npc(const char* name) {
    if (!g_entity_manager) return nullptr;
    return uobject_cast<base_npc>(g_entity_manager->find_by_name(str_shared(name)).get<uobject>());
}

// Test aid: "npc_anim_param <npc> <parameter> <value>" writes an animation parameter of a named
// NPC as its movement would; a value that is no number names a motion of its skeleton.
void npc_anim_param(const char* args) {
    char w[3][128];
    if (command_words(args, w, 3) != 3) return;
    base_npc* npc = named_npc(w[0]);
    char* end = nullptr;
    const float value = std::strtof(w[2], &end);
    // A character with a brain is written through its movement controller, as its moves write it;
    // a value that is no number names a motion.
    bool ok = false;
    if (npc && (end == w[2] || *end)) {
        ok = npc->set_anim_param_motion(npc->anim_param_index(str_shared(w[1])), str_shared(w[2]));
    } else if (npc && npc->brain) {
        ok = npc->brain->movement.set_anim_param_by_name(w[1], value);
    } else if (npc) {
        ok = npc->set_anim_param_float(npc->anim_param_index(str_shared(w[1])), value);
    }
    log_printf("* [anim] %s: parameter [%s] %s %s", w[0], w[1], ok ? "set to" : "not set to", w[2]);
}

// Test aid: "npc_say <npc> <item>" has a named NPC say the speech scheme's item through its face,
// as the speech manager will have it speak its lines.
void npc_say(const char* args) {
    char w[2][128];
    if (command_words(args, w, 2) != 2) return;
    base_npc* npc = named_npc(w[0]);
    const bool ok = npc && npc->say(str_shared(), str_shared(w[1]));
    log_printf("* [anim] %s: speech [%s] %s", w[0], w[1], ok ? "taken" : "refused");
}

// Test aid: "npc_anim_request <npc> <request>" sends a named NPC's graph a looped request the
// entity's way.
void npc_anim_request(const char* args) {
    char w[2][128];
    if (command_words(args, w, 2) != 2) return;
    base_npc* npc = named_npc(w[0]);
    const bool ok = npc && npc->requests.start(str_shared(w[1]), 1) != 0;
    log_printf("* [anim] %s: request [%s] %s", w[0], w[1], ok ? "taken" : "refused");
}

// Test aid: "anim_move_target <entity> <target>" hands an entity's root mover the target entity as
// its position and rotation targets, as a script's movement target would (until the script blocks
// that set them arrive).
void anim_move_target(const char* args) {
    char w[2][128];
    if (command_words(args, w, 2) != 2 || !g_entity_manager) return;
    uobject* o = g_entity_manager->find_by_name(str_shared(w[0])).get<uobject>();
    const weak_ref target = g_entity_manager->find_by_name(str_shared(w[1]));
    skeleton_instance* k = o ? o->get_kinematics() : nullptr;
    simple_skeleton* s = k ? k->simple() : nullptr;
    bool ok = false;
    if (s && target.is_alive()) {
        owner_lock_scope hold(o->owner_thread);
        vs_value v;
        v.set_entity(target);
        const vs_root_value to(v);
        ok = s->set_root_values(&to, &to, nullptr);
    }
    log_printf("* [anim] %s: move target [%s] %s", w[0], w[1], ok ? "set" : "not set");
}

// Test aid: "anim_seq_play <entity> <sequence> [<parameter> <value>]" plays a named sequence of an
// animated entity, after writing the parameter its grid blends by (an animated entity has no
// movement of its own that would write it).
void anim_seq_play(const char* args) {
    char w[4][128];
    const uint32_t n = command_words(args, w, 4);
    if ((n != 2 && n != 4) || !g_entity_manager) return;
    uobject* o = g_entity_manager->find_by_name(str_shared(w[0])).get<uobject>();
    auto* e = uobject_cast<canimated_entity>(o);
    bool ok = false;
    if (e) {
        owner_lock_scope hold(e->owner_thread);
        ok = true;
        if (n == 4) {
            char* end = nullptr;
            const float value = std::strtof(w[3], &end);
            const skeleton* s = e->skeleton ? e->skeleton->get_skeleton() : nullptr;
            const uint16_t p = s ? s->find_param(str_shared(w[2])) : 0xFFFF;
            ok = end != w[3] && !*end && p < e->anim_params.size();
            if (ok) e->anim_params[p].set_fp32(value);
        }
        ok = ok && e->play_sequence_by_name(str_shared(w[1]));
    }
    log_printf("* [anim] %s: sequence [%s] %s", w[0], w[1], ok ? "plays" : "not played");
}

// Test aid: "player_place <x> <y> <z>" puts the level's player there at once, its heading and
// pitch kept, as a level's teleport would: a run that checks what the player meets at one spot goes
// there without a walk whose length depends on how many frames a key press lasts.
void player_place(const char* args) {
    vec3f at;
    if (!args || std::sscanf(args, "%f %f %f", &at.x, &at.y, &at.z) != 3) {
        log_printf("usage: player_place <x> <y> <z>");
        return;
    }
    uobject* o = g_level ? g_level->player_entity() : nullptr;
    cplayer* player = uobject_is<cplayer>(o) ? static_cast<cplayer*>(o) : nullptr;
    if (!player) {
        log_printf("! player_place: the level has no player");
        return;
    }
    {
        owner_lock_scope hold(player->owner_thread);
        matrix m = player->world;
        m.m[3][0] = at.x, m.m[3][1] = at.y, m.m[3][2] = at.z;
        // Forced: the physics character goes along even for a short move.
        player->set_transform(m, 1);
    }
    log_printf("* [player] placed at %.3f %.3f %.3f", double(at.x), double(at.y), double(at.z));
}

// "dialog_mode 1" opens the level's dialog with the default prompts, "dialog_mode 0" closes it.
void dialog_mode(const char* args) {
    if (!g_level) return;
    if (strchr(args, '1')) {
        g_level->dialog.start(str_shared("default_icons"), 0, str_shared(), str_shared(), false, false);
        console::instance()->hide();
    } else if (strchr(args, '0')) {
        g_level->dialog.stop();
        console::instance()->hide();
    }
}

// The player image for the named level (the current one for an empty argument); kept as the game's
// stored player state by "save_player", built and dropped by "save_only_player".
template <void (*image)(const str_shared&)> void player_image_command(const char* args) {
    if (!g_level) return;
    const char* name = (args && *args) ? args : g_level->name.c_str();
    uobject* player = g_level->player_entity();
    if (!uobject_is<cplayer>(player)) {
        log_printf("!G save player: cannot find player");
        return;
    }
    image(str_shared(name));
}

void next_level(const char* args) {
    if (g_game) g_game->next_level(args);
}

// ---- key bindings -------------------------------------------------------------------------------

// Reads the next blank-delimited word into out; false when there is none or it is longer than
// bind_word_max (the rest of the line is not read then).
bool read_word(const char*& p, char (&out)[bind_word_max + 1]) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        if (n == bind_word_max) return false;
        out[n++] = *p++;
    }
    out[n] = 0;
    return n > 0;
}

class cmd_bind : public cmd_base {
  public:
    cmd_bind() : cmd_base("bind", cmd_enabled | cmd_lower_case | cmd_save) {}
    void execute(const char* args) override {
        const char* p = args ? args : "";
        char action[bind_word_max + 1];
        char key[bind_word_max + 1];
        if (!read_word(p, action) || !read_word(p, key)) {
            syntax_error();
            return;
        }
        if (!g_input) return;
        const uint32_t code = g_input->key_by_name(key);
        // Pad buttons are bound by the controls presets, never by a line.
        if (code > input_keyboard_count) return;
        g_input->bind(code, g_input->action_by_name(action));
    }
    void info(char* buf) const override { snprintf(buf, cmd_text_size, "<action> <key>"); }
    // The whole table at once, "unbindall" first, so the file restores exactly this set.
    void save(std::string& out) const override {
        if (!g_input) return;
        out += "unbindall\r\n";
        uint32_t count = 0;
        const uint32_t* table = g_input->bindings(&count);
        for (uint32_t key = 0; key <= input_keyboard_count && key < count; ++key) {
            // Code 0 is where unknown key names bind; it has no name, and "bind x " would read back
            // as a syntax error at every start.
            if (!table[key] || !*g_input->key_name(key)) continue;
            char line[2 * cmd_text_size];
            snprintf(line, sizeof line, "bind %s %s\r\n", g_input->action_name(table[key]),
                     g_input->key_name(key));
            out += line;
        }
    }
};

void unbind(const char* args) {
    if (g_input) g_input->unbind_action(g_input->action_by_name(args), false);
}

void unbindall(const char*) {
    if (g_input) g_input->unbind_all();
}

void list_actions(const char*) {
    if (!g_input) return;
    if (const input_name* t = g_input->action_table())
        for (const input_name* r = t; r->name; ++r)
            log_printf("-%s", r->name);
}

const cmd_token_row hand_tokens[] = {{"$move_xbox_rstick", 1}, {"$move_xbox_lstick", 0}, {nullptr, 0}};
const cmd_token_row shoulder_tokens[] = {{"$move_xbox_rstick", 0}, {"$move_xbox_lstick", 1}, {nullptr, 0}};

constexpr uint8_t flags_saved = cmd_enabled | cmd_lower_case | cmd_save;
constexpr uint8_t flags_plain = cmd_enabled | cmd_lower_case;

// Built by the first call, added again by every later one.
template <class T> void add_again(T& c, bool first) {
    if (!first) console::instance()->add(&c);
}

} // namespace

void register_game_commands() {
    static bool built = false;
    const bool first = !built;
    built = true;
    static cmd_on_off_mask crosshair("g_show_crosshair", &game_options, 0x40, 0x40, 0x40, flags_saved);
    add_again(crosshair, first);
    static cmd_on_off_mask toggle_aim("g_toggle_aim", &game_options, 0x100, 0x100, 0x100, flags_saved);
    add_again(toggle_aim, first);
    static cmd_on_off_mask hitmarks("g_show_hitmarks", &game_options, 0x200, 0x200, 0x200, flags_saved);
    add_again(hitmarks, first);
    static cmd_on_off_mask god("g_god", &game_options, game_option_god, game_option_god, game_option_god,
                               flags_saved);
    add_again(god, first);
    static cmd_token hand("g_input_hand", &input_hand, hand_tokens, flags_saved);
    add_again(hand, first);
    static cmd_token shoulders("g_swap_l1r1_l2r2", &swap_shoulders, shoulder_tokens, flags_saved);
    add_again(shoulders, first);
    hud_flags |= 3;
    static cmd_func menu("menu_mode", &menu_mode, flags_plain | cmd_script_safe);
    add_again(menu, first);
    // Marked saved, but its status is empty, so no line is ever written.
    static cmd_func dialog("dialog_mode", &dialog_mode, flags_saved);
    add_again(dialog, first);
    static cmd_func player("save_player", &player_image_command<&save_player_image>, cmd_func_lower_case);
    add_again(player, first);
    static cmd_func only_player("save_only_player", &player_image_command<&write_player_image>,
                                cmd_func_lower_case);
    add_again(only_player, first);
    static cmd_func next("nextlevel", &next_level, cmd_func_lower_case);
    add_again(next, first);
    static cmd_func signal("vs_signal", &vs_signal, flags_plain);
    add_again(signal, first);
    static cmd_func anim_param("npc_anim_param", &npc_anim_param, flags_plain);
    add_again(anim_param, first);
    static cmd_func anim_request("npc_anim_request", &npc_anim_request, flags_plain);
    add_again(anim_request, first);
    static cmd_func say("npc_say", &npc_say, flags_plain);
    add_again(say, first);
    static cmd_func move_target("anim_move_target", &anim_move_target, flags_plain);
    add_again(move_target, first);
    static cmd_func seq_play("anim_seq_play", &anim_seq_play, flags_plain);
    add_again(seq_play, first);
    static cmd_func place("player_place", &player_place, flags_plain);
    add_again(place, first);
}

void register_binding_commands() {
    static bool built = false;
    const bool first = !built;
    built = true;
    static cmd_bind bind;
    add_again(bind, first);
    static cmd_func unbind_cmd("unbind", &unbind, cmd_func_lower_case | cmd_save);
    add_again(unbind_cmd, first);
    static cmd_func unbindall_cmd("unbindall", &unbindall, cmd_func_lower_case | cmd_save);
    add_again(unbindall_cmd, first);
    static cmd_func list("list_actions", &list_actions, cmd_func_lower_case | cmd_save);
    add_again(list, first);
}
