/*
 * Turns changes of replicated values and team sizes into output pin signals, and also holds the
 * statistics logging and best-player ranking. A change is reduced by net_steps_of to the interval
 * of values it stepped through, and the vote, multi-value and team-size triggers choose their pins
 * from that interval. A check on a present value needs no change: team size passes the same number
 * as old and new, while the multi-value trigger looks for an equal entry. Listening depends on
 * order: a trigger is listed on start and must be unlisted before its pins go. Load and save share
 * one field order per block, so both sides have to change together.
 */
#include "vs/blocks/triggers/net_triggers.h"

#include <cstdio>
#include <new>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "vs/u_vs_core/vs_script_target.h"
#include "vs/blocks/triggers/navi_triggers.h"

// ---- changes of values -----------------------------------------------------------------------------

namespace {
// C++ division cuts toward zero, which miscounts multiples below zero; this rounds down instead.
// For the interval -2 to -1 and m = 3, floors give -1 - (-1) = 0 multiples, where plain division
// would give 0 - (-1) = 1.
int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
} // namespace

// The old value is left out of the interval and the new one is included. A rise from 3 to 6 gives
// 4..6, a fall from 6 to 3 gives 3..5, and 5 to 5 gives 5..5. With threshold 5 the rise sets more,
// equal, less and divisible at once. The 64-bit bounds keep the +1 and -1 from overflowing at the
// ends of the int32 range.
net_value_steps net_steps_of(int32_t old_value, int32_t new_value, int32_t threshold) {
    net_value_steps s;
    s.rising = new_value > old_value;
    s.lo = s.rising ? int64_t(old_value) + 1 : int64_t(new_value);
    s.hi = new_value >= old_value ? int64_t(new_value) : int64_t(old_value) - 1;
    const int64_t t = threshold;
    s.more = s.hi > t;
    s.less = s.lo < t;
    s.equal = s.holds(t);
    if (t != 0) {
        // Negated in 64 bits, since the lowest int32 has no positive int32 counterpart.
        const int64_t m = t < 0 ? -t : t;
        // The multiples in the interval, 0 not counted.
        const int64_t multiples = floor_div(s.hi, m) - floor_div(s.lo - 1, m) - (s.holds(0) ? 1 : 0);
        s.divisible = multiples > 0;
    }
    return s;
}

uint32_t net_first_target_slot(vs_block& b, const pin_output& target) {
    vs_net_props* s = vs_get_net_props();
    if (!s) return vs_net_props::no_slot;
    struct first {
        weak_ref found;
        void take(const weak_ref& e) {
            if (found.empty()) found = e;
        }
    } f;
    // The walk calls take for each entity it reaches, and only the first non-empty reference is
    // kept.
    b.for_each_target(target, delegate(&f, member_function<&first::take>()), false);
    return f.found.empty() ? vs_net_props::no_slot : s->slot_of(f.found);
}

// ---- vote ----------------------------------------------------------------------------------------------

void trigger_net_vote::value_changed(uint32_t owner, int32_t old_value, int32_t new_value) {
    (void)owner;
    // The cast drops the fraction: 5 players times 0.66 is 3.3, compared as 3. A step from 3 to 4
    // therefore passes, and one from 2 to 3 does not.
    const net_value_steps s = net_steps_of(old_value, new_value, int32_t(compared_value()));
    if (s.more) event.signal();
    if (s.equal) equal.signal();
    if (s.less) equal.signal();
}

void trigger_net_vote::enumerate_outputs(pin_visitor visit, void* user) {
    // "less" and "divisible" are held but not listed: every result below the threshold is "not
    // pass".
    visit(user, &target, "target");
    visit(user, &event, "pass");
    visit(user, &equal, "not pass");
}

// Counts live players in every slot, whatever their team, and does so anew for each comparison, so
// the threshold moves as players join or leave.
float trigger_net_vote::compared_value() const {
    uint32_t players = 0;
    if (vs_net_props* s = vs_get_net_props())
        for (uint32_t i = 0, n = s->slot_count(); i < n; ++i)
            if (s->slot_player(i).is_alive()) ++players;
    return float(players) * border;
}

// ---- property values -----------------------------------------------------------------------------------

trigger_net_check_prop_multi::trigger_net_check_prop_multi()
    : check_input(this, member_function<&trigger_net_check_prop_multi::on_check>()) {
    // A new trigger begins with a single entry of value 0 and its pin.
    resize_values(1);
}

trigger_net_check_prop_multi::~trigger_net_check_prop_multi() {
    for (uint32_t i = values.size(); i-- > 0;)
        delete values[i];
    values.free();
    target.reset();
}

// The vector owns its entries through raw pointers, so a pin keeps its address when the vector
// grows. Cutting deletes from the end, before the pointers are dropped. When an allocation fails,
// the result is false and the entries added so far stay in place.
bool trigger_net_check_prop_multi::resize_values(uint32_t n) {
    if (n < values.size()) {
        for (uint32_t i = values.size(); i-- > n;)
            delete values[i];
        values.resize(n);
        return true;
    }
    if (n > values.size() && !values.reserve(n)) return false;
    while (values.size() < n) {
        check_prop_value* v = new (std::nothrow) check_prop_value;
        if (!v) return false;
        values.push_back(v);
    }
    return true;
}

void trigger_net_check_prop_multi::value_changed(uint32_t owner, int32_t old_value, int32_t new_value) {
    (void)owner;
    // Only the interval and its direction are used here, so the threshold of 0 has no effect. A
    // rise from 2 to 5 covers 3..5: of the values 3, 7 and 5, the first and last fire.
    const net_value_steps s = net_steps_of(old_value, new_value, 0);
    if (!s.rising) return;
    for (check_prop_value* v : values)
        if (s.holds(v->value)) v->out.signal();
}

void trigger_net_check_prop_multi::value_reached(uint32_t owner, int32_t value) {
    (void)owner;
    // Stops at the first match, so of two entries with the same value only the earlier fires,
    // whereas a rise through that value fires both.
    for (check_prop_value* v : values)
        if (v->value == value) {
            v->out.signal();
            return;
        }
}

void trigger_net_check_prop_multi::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    for (check_prop_value* v : values) {
        // The name is kept in the entry itself, so the pointer given to the visitor outlives this
        // call. It is rewritten on each listing to follow edits of the value; the longest,
        // -2147483648, takes 12 of the 16 bytes with its terminator.
        std::snprintf(v->name, sizeof v->name, "%d", int(v->value));
        visit(user, &v->out, v->name);
    }
}

void trigger_net_check_prop_multi::io_values(archive_stream& ar) {
    io(ar, "prop_id", prop.prop_id);
    uint32_t count = values.size();
    io(ar, "values_count_pre", count);
    // When reading, the entries must exist before their values can be filled in. A refused count
    // or failed allocation ends the read here, ahead of the values and the second count.
    if (!ar.is_writer() && !ar.failed() &&
        (!navi_count_fits(*this, ar, "values_count_pre", count, 0) || !resize_values(count)))
        return;
    for (uint32_t i = 0; i < values.size() && !ar.failed(); ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "value%u", i);
        io(ar, key, values[i]->value);
    }
    count = values.size();
    io(ar, "values_count", count);
    // The second count decides the final size when it differs from the first. Entries it adds keep
    // the default value 0, and entries it cuts are deleted although their values were just read.
    if (!ar.is_writer() && !ar.failed() && count != values.size() &&
        navi_count_fits(*this, ar, "values_count", count, 0))
        resize_values(count);
}

void trigger_net_check_prop_multi::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    io_values(ar);
}

void trigger_net_check_prop_multi::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    io_values(ar);
}

void trigger_net_check_prop_multi::copy_from(const trigger_net_check_prop_multi& o) {
    // Copying onto itself would assign the target links from the very range being replaced.
    if (&o == this) return;
    copy_base(o);
    target.assign(o.target.begin(), o.target.end());
    prop.prop_id = o.prop.prop_id;
    // The values' pins take their links with the listed pins.
    if (!resize_values(o.values.size())) return;
    for (uint32_t i = 0; i < values.size(); ++i)
        values[i]->value = o.values[i]->value;
}

// ---- team size -----------------------------------------------------------------------------------------

trigger_net_team_size::trigger_net_team_size()
    : check_input(this, member_function<&trigger_net_team_size::on_check>()) {}

trigger_net_team_size::~trigger_net_team_size() {
    // Unlisted first, so that the session holds no pointer to this listener while its pins are
    // being taken down.
    stop();
    divisible.reset();
    less.reset();
    equal.reset();
}

void trigger_net_team_size::start() {
    if (!is_on() || listed_) return;
    // The flag is set only once the listener is really added, so a start without a session can be
    // repeated later, and a second start does not list it twice.
    if (vs_trigger_sources* s = vs_get_trigger_sources()) {
        s->add_team_size_listener(this);
        listed_ = true;
    }
}

void trigger_net_team_size::stop() {
    if (!listed_) return;
    listed_ = false;
    if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_team_size_listener(this);
}

void trigger_net_team_size::team_size_changed(uint32_t t, uint32_t old_count, uint32_t new_count) {
    if (!is_on() || t != team) return;
    compare(int32_t(old_count), int32_t(new_count));
}

void trigger_net_team_size::on_check() {
    vs_net_props* s = vs_get_net_props();
    if (!s) return;
    const int32_t n = int32_t(s->team_size(team));
    // Equal ends make an interval of the count alone, so exactly one of more, equal and less
    // fires, with divisible on top when it applies.
    compare(n, n);
}

// One change may fire several pins, in this order. With delta 2, going from 1 to 3 players steps
// through 2 and 3 and fires more, equal and divisible. An empty team never counts as divisible,
// because 0 is left out.
void trigger_net_team_size::compare(int32_t from, int32_t to) {
    const net_value_steps s = net_steps_of(from, to, delta);
    if (s.more) event.signal();
    if (s.equal) equal.signal();
    if (s.less) less.signal();
    if (s.divisible) divisible.signal();
}

void trigger_net_team_size::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &event, "more");
    visit(user, &equal, "equal");
    visit(user, &less, "less");
    visit(user, &divisible, "divisible");
}

// ---- statistics ----------------------------------------------------------------------------------------

void trigger_net_log_start_game::activate() {
    log_printf("* [vs] game stats: start");
}

void trigger_net_log_win_game::activate() {
    log_printf("* [vs] game stats: win of team %u", uint32_t(team));
}

namespace {
struct first_spawned {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};
} // namespace

void trigger_net_log_spawn::activate() {
    first_spawned f;
    for_each_target(target, delegate(&f, member_function<&first_spawned::take>()), false);
    // Only the first entity reached decides the wording; later ones are not looked at.
    log_printf("* [vs] game stats: spawn, %s", f.found.is_alive() ? "an entity" : "no entity");
}

void trigger_net_log_win_game::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void trigger_net_log_win_game::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void trigger_net_log_win_game::copy_from(const trigger_net_log_win_game& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

// ---- best player ---------------------------------------------------------------------------------------

trigger_net_best_player::trigger_net_best_player()
    : check_input(this, member_function<&trigger_net_best_player::on_check>()) {
    // The text points at pins inside this same object, so those pointers hold only as long as the
    // trigger does.
    text.shown_pin = &show;
    text.hidden_pin = &hide;
}

trigger_net_best_player::~trigger_net_best_player() {
    // The text is taken off the HUD while it and the pins it points to still exist.
    if (text.on_hud)
        if (vs_hud_texts* h = vs_get_hud_texts()) h->hide_hud_text(&text);
    hide.reset();
    show.reset();
    target.reset();
    for (weak_ref& r : shown)
        r = weak_ref();
}

void trigger_net_best_player::on_check() {
    if (prop_id == net_prop_ref::none) {
        const str_shared owner = owner_name();
        const block_graph* g = owner_container();
        log_printf("!G [%s][%s] targrt [%s] - score prop undefined!", owner.c_str() ? owner.c_str() : "",
                   g && g->name.c_str() ? g->name.c_str() : "", "best_player");
        return;
    }
    vs_net_props* s = vs_get_net_props();
    if (!s) return;
    struct entry {
        uint32_t slot, score;
    };
    u_vector<entry> ranked;
    for (uint32_t i = 0, n = s->slot_count(); i < n; ++i) {
        const weak_ref player = s->slot_player(i);
        // Team 0 means any team here, while for the class it is 255 that means any.
        if (!player.is_alive() || (team != 0 && s->slot_team(i) != team)) continue;
        uint32_t cls = 0;
        if (mp_class != 255 && (!s->player_mp_class(player, cls) || cls != mp_class)) continue;
        // The unsigned cast shapes the ranking: a value of -1 becomes 4294967295 and comes out on
        // top. If the list cannot grow, the check ends with nothing ranked or shown.
        if (!ranked.push_back(entry{i, uint32_t(s->slot_value(i, prop_id))})) return;
    }
    const uint32_t count = ranked.size();
    if (count == 0) return;
    // Places count from 0, so 0 is the best player. With three candidates, 2 and 255 both pick the
    // last, and 3 picks nobody and leaves the earlier ranked slot and text as they were.
    const uint32_t rank = place == 255 ? count - 1 : place;
    if (rank >= count) return;
    // Shell sort, highest first; an entry passes another only when strictly greater.
    uint32_t gap = 1;
    // Builds the gaps 1, 4, 13 and so on. For 30 entries, 30 / 9 is 3, so sorting starts at gap 4
    // and then runs at 1. Below 9 entries only gap 1 runs, and equal scores keep their slot order;
    // wider gaps may reorder them.
    if (count >= 9)
        while (gap <= count / 9)
            gap = 3 * gap + 1;
    for (; gap > 0; gap /= 3)
        for (uint32_t i = gap; i < count; ++i) {
            const entry e = ranked[i];
            uint32_t j = i;
            // Lower scores shift back by one gap until the held entry finds its place.
            for (; j >= gap && e.score > ranked[j - gap].score; j -= gap)
                ranked[j] = ranked[j - gap];
            ranked[j] = e;
        }
    ranked_slot = ranked[rank].slot;
    // The text names the ranked player; bit 5 of its flags says the nick is a ranked one.
    text.nick = s->slot_name(ranked_slot);
    // Or-ed in, so the other flags of the text are kept.
    text.set(hud_text_desc::flags, text.get(hud_text_desc::flags) | 0x20u);
    log_printf("* [net] best player: slot %u, %s", ranked_slot, text.nick.c_str() ? text.nick.c_str() : "");
    // The ranking's text goes on the HUD with the ranked player's nick.
    if (vs_hud_texts* h = vs_get_hud_texts()) h->show_hud_text(&text);
    // Rewarding the player is optional, and without a property to set the check ends after the
    // text is shown.
    if (pl_prop_id == net_prop_ref::none) return;
    const weak_ref best = s->slot_player(ranked_slot);
    vs_entities* ents = vs_get_entities();
    if (vs_script_target* t = ents && best.is_alive() ? ents->script_target(best) : nullptr)
        t->vs_set_net_prop(owner_container(), pl_prop_id, -1, int32_t(pl_prop_val),
                           str_shared("trigger_best_player::on_check"), 0);
}

void trigger_net_best_player::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &show, "show");
    visit(user, &hide, "hide");
}

void trigger_net_best_player::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    // The text lies between the base properties and the trigger's own fields, and saving follows
    // the same order.
    text.io_props(ar);
    fields_io_props(ar, version, *this);
}

void trigger_net_best_player::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    text.io_props(ar);
    fields_io_props(ar, 0xFFFF, *this);
}

void trigger_net_best_player::copy_from(const trigger_net_best_player& o) {
    if (&o == this) return;
    player_fields_trigger::copy_from(o);
    // The text is copied separately because it is not among the members listed in fields.
    text.copy_from(o.text);
}

// ---- main menu -----------------------------------------------------------------------------------------

trigger_main_menu::trigger_main_menu()
    : activate_input(this, member_function<&trigger_main_menu::on_activate>()) {}
