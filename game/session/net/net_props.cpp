/*
 * Applies one property change on behalf of an entity. uobject::set_net_prop gathers the running
 * game's state into a target; net_prop_change then checks the number, picks the store, writes the
 * value and, if tracing asks for it, formats a line for net_prop_trace_file. In a network game the
 * store belongs to the slot that holds the entity's id, otherwise it is the game's single one.
 */
#include "game/session/net/net_props.h"

#include <cstring>

#include "core/files/user_file.h"
#include "core/log/log.h"
#include "core/strings/str_shared.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "game/session/net/net_prop_store.h"
#include "game/session/net/net_session.h"

CONSOLE_VAR(
    int32_t, net_props_dbg, 0, 0, 2, cmd_var,
    "net properties: trace no change (0), the changes the game's filter accepts (1), every change (2)");

net_prop_trace_file::~net_prop_trace_file() {
    if (file_) std::fclose(file_);
}

void net_prop_trace_file::write_line(const char* line) {
    // tried_ is set before the attempt, so a failed open is logged once and later lines are
    // dropped without another try.
    if (!tried_) {
        tried_ = true;
        char path[user_path_capacity];
        if (user_path(path, 0, file_name, true)) file_ = std::fopen(path, "w");
        if (!file_) log_printf("net_prop: cannot open the trace file %s", file_name);
    }
    if (!file_) return;
    std::fputs(line, file_);
    std::fflush(file_);
}

namespace {

const char* text(const char* s) {
    return s ? s : "";
}

// The store a change goes to; null when none takes it.
net_prop_store* change_store(const net_prop_target& t, const uobject* e) {
    if (t.locked) return nullptr;
    if (!t.network) return t.single;
    // Only the server changes a network game's values; a client hears them from it.
    if (!e || !t.session || t.session->own_slot() != 0) return nullptr;
    return t.session->slot_props(t.session->slot_of(e->id));
}

// The store a trace line reports: in single player only the player's (or, with neither an entity
// nor a player, the one store).
net_prop_store* report_store(const net_prop_target& t, const uobject* e) {
    if (t.network) return change_store(t, e);
    if (e == t.player) return t.single;
    return nullptr;
}

} // namespace

bool net_prop_in_table(const net_prop_rules* rules, uint32_t prop) {
    if (prop >= net_prop_store::max_props) return false;
    if (!rules) return true;
    const uint32_t last = rules->last_index();
    // 0xFFFFFFFF means an empty table; without the first test every number would pass as not
    // greater than it.
    return last != 0xFFFFFFFFu && prop <= last;
}

bool net_prop_change(const net_prop_target& t, const uobject* e, const char* label, uint32_t prop,
                     int32_t bit, int32_t value, const str_shared& entity_name, int32_t add) {
    if (prop == 0xFFFFFFFFu) return false;
    if (!net_prop_in_table(t.rules, prop) && prop != net_prop_saved_difficulty) {
        // A number past the table would grow the store for a value nothing reads.
        log_printf("!NET PROP [%u] is not in the property table, not changed (%s)", prop, text(label));
        return false;
    }
    net_prop_store* store = change_store(t, e);
    if (!store) return false;
    // add is just a switch, the amount is value: add 1 with value -3 takes 3 off. It outranks bit,
    // and a bit below -1 changes nothing. The true returned further down says that a store was
    // found, not that the value differs.
    if (add != 0)
        store->add(t.rules, prop, value);
    else if (bit == -1)
        store->set(t.rules, prop, uint32_t(value));
    else if (bit >= 0)
        value != 0 ? store->set_bit(t.rules, prop, uint32_t(bit))
                   : store->clear_bit(t.rules, prop, uint32_t(bit));

    const bool traced =
        t.trace &&
        (t.trace_level == 2 || (t.trace_level == 1 && t.rules && t.rules->trace_filter(prop, bit, value)));
    if (!traced) return true;
    const net_prop_store* shown = report_store(t, e);
    const char* owner = shown ? text(shown->player_name.c_str()) : "???";
    // Read after the change, so the line shows what the rules kept: asking for 300 under a bound
    // of 100 traces as [300]=[100].
    const int32_t stored = shown ? int32_t(shown->value(prop)) : -1;
    const char* bit_name = "";
    if (t.rules && bit >= 0 && bit < 32) {
        const char* const* names = t.rules->bit_names(prop);
        if (names && names[bit]) bit_name = names[bit];
    }
    const char* prop_name = t.rules ? t.rules->prop_name(prop) : "";
    char line[1024];
    std::snprintf(line, sizeof line, "[%d] net_prop(%s/%s) [%s/%s][%d]=[%d] -> [%s]\n", int32_t(t.frame),
                  text(label), text(entity_name.c_str()), text(prop_name), bit_name, value, stored, owner);
    t.trace->write_line(line);
    return true;
}

void uobject::set_net_prop(const uobject* entity, const char* label, uint32_t prop, int32_t bit,
                           int32_t value, const str_shared& entity_name, int32_t add) {
    // Opened on the first line the process traces, closed at its exit.
    static net_prop_trace_file trace;
    net_prop_target t;
    t.rules = g_game ? &g_game->net_props_rules : nullptr;
    t.single = g_game ? &g_game->net_props : nullptr;
    t.locked = g_game && g_game->net_props_locked;
    t.network = g_engine.network != 0;
    t.session = &g_net_session;
    t.player = g_level ? g_level->player_entity() : nullptr;
    t.frame = g_engine.frame;
    t.trace_level = net_props_dbg;
    t.trace = &trace;
    net_prop_change(t, entity, label, prop, bit, value, entity_name, add);
}
