/*
 * Turns a signal on a numbered source into a player respawn and reports how it went. A source's
 * input leads to source_called, which hands the source's first linked entity to respawn;
 * choose_point then settles on a parent entity or a cover, and perform_respawn asks the engine for
 * the copy. Success is not known at that moment: pending_ counts the accepted requests, and
 * net_clone_done later takes one off and fires "ok". The two concrete blocks steer the search
 * through the anchor, evaluator and direct pin virtuals. Sources and states are heap objects owned
 * through raw pointers, with inputs bound to the block and their index, so lists grow and shrink
 * only at the end.
 */
#include "vs/blocks/net_respawn.h"

#include "core/archive/archive_io.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/log/log.h"
#include "vs/blocks/actions/net_prop_actions.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/spawn_point_search.h"

#include <cstdio>
#include <new>

namespace {
// A for_each_target visitor that keeps the first non-empty reference and ignores the rest. The
// reference may still be dead, so callers test is_alive before using it.
struct first_found {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};
} // namespace

namespace {
// Both the queueing in report_ok and the removal in the destructor build their delegate from this
// one function, so that the removal matches what was queued.
void* cloned_call() {
    return member_function<&spawn_base::fire_cloned>();
}
} // namespace

spawn_base::~spawn_base() {
    // Taken out before the pins are reset: a call left in the queue would run fire_cloned on a
    // destroyed block. The queue itself may already be gone.
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove(delegate(this, cloned_call()));
    cloned.reset();
    instead_of.reset();
    fail.reset();
    ok.reset();
    parent.reset();
}

void spawn_base::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &parent, "parent");
    visit(user, &ok, "ok");
    visit(user, &fail, "fail");
    visit(user, &instead_of, "instead_of");
    visit(user, &cloned, "cloned");
}

void spawn_base::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
}
void spawn_base::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void spawn_base::copy_from(const spawn_base& o) {
    set_class_id(o.class_id());
    fields_copy(*this, o);
}

void spawn_base::report_ok(uint32_t now_ms) {
    ok.signal();
    // "cloned" goes through the queue so that it comes after everything "ok" sets off directly.
    // Without a queue it does not fire.
    if (delayed_call_queue* q = delayed_call_queue::instance())
        q->add(delegate(this, cloned_call()), now_ms + 1);
}

void spawn_base::use_cover(uint16_t cover_id) {
    cover_choice_hook* h = vs_get_cover_choice_hook();
    if (!h || cover_id == 0xFFFF) return;
    // Summed in 64 bits so that a late clock cannot wrap to a time already past: 4294960000 +
    // 10000 gives 4294970000, which is stored as 4294967295.
    const uint64_t until = uint64_t(h->cover_clock()) + cover_reuse_delay;
    h->set_reuse_time(cover_id, until > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(until));
}

// One function serves both directions, which keeps the keys in the same order for reading and
// writing.
void io_respawn_team(archive_stream& ar, uint8_t (&spare)[3]) {
    io(ar, "team", spare[0]);
    // When reading, this value is overwritten by the archive's. The flags are unpacked again after
    // writing too, so any nonzero flag becomes 1: spare {2, 0, 5} writes bits 2 and ends as {2, 0,
    // 1}.
    uint8_t bits = uint8_t((spare[1] ? 1 : 0) | (spare[2] ? 2 : 0));
    io(ar, "flags0", io_bits8(bits));
    spare[1] = bits & 1;
    spare[2] = (bits >> 1) & 1;
}

void best_candidates::offer(uint32_t index, float score, bool take_first) {
    uint16_t at = 0;
    if (count == 0) {
        if (!take_first) return;
    } else {
        // Equal scores are stepped over, so of two ties the earlier offer stays ahead. With scores
        // 5 and 3, an offer of 4 stops at index 1 and the list becomes 5, 4, 3; another 3 reaches
        // the end and is refused even though there is room.
        while (at < count && !(pairs[at].score < score))
            ++at;
        if (at == count) return;
    }
    // Makes room before the shift: with 8 pairs held the count drops to 7, and the shift then
    // writes no further than index 7.
    if (count == capacity) --count;
    for (uint16_t i = count; i > at; --i)
        pairs[i] = pairs[i - 1];
    pairs[at] = {index, score};
    ++count;
}

// ---- sources ---------------------------------------------------------------------------------------

namespace {

// The cast holds because resize_sources is where this handler is bound, with the block itself as
// the target.
void respawn_source_handler(vs_block* b, int32_t i, bool) {
    if (i >= 0) static_cast<net_respawn_sources*>(b)->source_called(uint32_t(i));
}

void respawn_state_handler(vs_block* b, int32_t i, bool) {
    if (i >= 0) static_cast<net_respawn_multi*>(b)->set_state(uint32_t(i));
}

// Sizes a list of owned pointers from the back, so the elements that stay keep their index and
// binding. Going from 1 to 3 calls make(1) and make(2). A null from make ends the growth with
// false, and the elements added so far stay in the list.
template <class T, class Make> bool respawn_resize(u_vector<T*>& v, uint32_t n, Make&& make) {
    if (n < v.size()) {
        // The vector holds plain pointers, so the objects are deleted before the slots go. From 3
        // down to 1 this deletes index 2, then 1.
        for (uint32_t i = v.size(); i-- > n;)
            delete v[i];
        v.resize(n);
        return true;
    }
    // Reserving the full size first means a refused allocation returns before the list has
    // changed.
    if (n > v.size() && !v.reserve(n)) return false;
    while (v.size() < n) {
        T* r = make(v.size());
        if (!r) return false;
        v.push_back(r);
    }
    return true;
}

template <class T> void respawn_free(u_vector<T*>& v) {
    for (uint32_t i = v.size(); i-- > 0;)
        delete v[i];
    v.free();
}

} // namespace

// The first character of the first name marks the names as written. They are built from the
// input's index, so the input must be bound before the first listing. The longest 32-bit number
// fills the 16 bytes exactly: 4 characters of prefix, 11 of number and the terminator.
void net_respawn_source::name_once() {
    if (names[0][0]) return;
    std::snprintf(names[0], sizeof names[0], "src%d", int(input.index));
    std::snprintf(names[1], sizeof names[1], "src %d", int(input.index));
}
const char* net_respawn_source::pin_name() {
    name_once();
    return names[0];
}
const char* net_respawn_source::input_name() {
    name_once();
    return names[1];
}

// k picks the name in the order of the formats below, and a k of 4 or more gives the "pos" name.
// All four are written together, so the test of the first covers the rest.
const char* net_respawn_state::name(uint32_t k) {
    if (!names[0][0]) {
        static const char* const formats[4] = {"pos%d", "eval pos%d", "eval%d", "state %d"};
        for (uint32_t f = 0; f < 4; ++f)
            std::snprintf(names[f], sizeof names[f], formats[f], int(input.index));
    }
    return names[k < 4 ? k : 0];
}

net_respawn_sources::net_respawn_sources() {
    resize_sources(1);
}

net_respawn_sources::~net_respawn_sources() {
    // Cover claims are made under this block's address and must not outlive it.
    spawn_release_all(this);
    respawn_free(sources);
}

bool net_respawn_sources::resize_sources(uint32_t n) {
    return respawn_resize(sources, n, [this](uint32_t i) {
        net_respawn_source* r = new (std::nothrow) net_respawn_source;
        if (!r) return r;
        // The index given here comes back to respawn_source_handler, and it is also the number in
        // the source's names.
        r->input.bind(this, int32_t(i), respawn_source_handler, true);
        return r;
    });
}

void net_respawn_sources::source_called(uint32_t index) {
    if (index >= sources.size()) return;
    first_found f;
    for_each_target(sources[index]->src, delegate(&f, member_function<&first_found::take>()), false);
    vs_logic_services* s = vs_get_logic_services();
    if (!s || s->own_slot() != 0) return;
    // An unlinked source gets here with an empty reference, which respawn turns into "fail".
    respawn(f.found, respawn_mode());
}

weak_ref net_respawn_sources::instead_of_player() {
    first_found f;
    for_each_target(instead_of, delegate(&f, member_function<&first_found::take>()), false);
    return f.found;
}

// Tries the direct pin first and searches only when that pin gives neither a live entity nor a
// cover. This version does not use the record, mode, spawn flag or entity; they are there for
// overrides.
bool net_respawn_sources::choose_point(const net_player_class_record* record, uint32_t mode, bool spawn_flag,
                                       bool ignore_reuse, const weak_ref& entity, respawn_point& point) {
    (void)record, (void)mode, (void)spawn_flag, (void)entity;
    // A state's own place is taken as it is: an entity to stand at, or a cover.
    if (pin_output* direct = direct_pin()) {
        first_found f;
        for_each_target(*direct, delegate(&f, member_function<&first_found::take>()), false);
        // Only the first linked entity counts. If it is dead, the pin is tried as a cover and no
        // second entity is looked at.
        if (f.found.is_alive()) {
            point.parent = f.found;
            return true;
        }
        if (spawn_cover_at(*this, *direct, point.cover)) return true;
    }
    spawn_search_request r;
    vs_net_props* props = vs_get_net_props();
    const weak_ref replaced = instead_of_player();
    // The search runs for the slot of the player being replaced, the same slot perform_respawn
    // later asks the copy to take.
    if (props && replaced.is_alive()) r.player = props->slot_of(replaced);
    r.team = spare[0];
    r.ignore_class = ignore_mp_class_type;
    r.ignore_reuse = ignore_reuse;
    // The anchor is a live entity's position if there is one, otherwise the position of a cover
    // linked to the pin. When neither resolves, the search goes ahead without an anchor from here.
    if (pin_output* anchor = anchor_pin()) {
        first_found f;
        for_each_target(*anchor, delegate(&f, member_function<&first_found::take>()), false);
        float at[3];
        uint16_t cover = 0xFFFF;
        spawn_cover_info info;
        cover_choice_hook* h = vs_get_cover_choice_hook();
        if (vs_entities* e = vs_get_entities(); e && f.found.is_alive() && e->position_of(f.found, at)) {
            r.has_anchor = true;
            r.anchor_position = {at[0], at[1], at[2], 0.0f};
        } else if (h && spawn_cover_at(*this, *anchor, cover) && h->cover_by_id(cover, info)) {
            r.has_anchor = true;
            r.anchor_position = info.position;
        }
    }
    pin_output* eval = eval_pin();
    // A null chooser is passed when the block has no evaluator pin, as with a respawn multi that
    // has no current state.
    return spawn_point_search(r, eval ? spawn_chooser_at(*this, *eval) : nullptr, point.cover);
}

void net_respawn_sources::perform_respawn(const weak_ref& entity, const respawn_point& point) {
    if (point.cover != 0xFFFF) use_cover(point.cover);
    vs_engine_ops::spawn_request r;
    r.source = entity;
    r.parent = point.parent;
    r.cover = point.cover;
    r.player = true;
    vs_net_props* props = vs_get_net_props();
    const weak_ref replaced = instead_of_player();
    if (props && replaced.is_alive()) r.slot = props->slot_of(replaced);
    r.team = spare[0];
    r.spawn_flag = spare[1] != 0;
    vs_engine_ops* ops = vs_get_engine_ops();
    // Only an accepted request is counted, and the cover is claimed along with it, so that each
    // arrival in net_clone_done can release the oldest claim.
    if (ops && ops->spawn_copy(r, *this)) {
        ++pending_;
        spawn_claim_cover(point.cover, this);
    }
}

void net_respawn_sources::stop() {
    // With the count at zero, a copy that still arrives is ignored by net_clone_done and fires no
    // "ok".
    pending_ = 0;
    spawn_release_all(this);
}

void net_respawn_sources::net_clone_done(const u_vector<weak_ref>& templates,
                                         const u_vector<weak_ref>& clones) {
    (void)templates;
    // One call settles one request, however many clones it lists. With two requests pending, the
    // first arrival leaves 1 and fires "ok" once.
    if (clones.empty() || pending_ == 0) return;
    --pending_;
    spawn_release_oldest(this);
    report_ok(vs_game_time());
}

void net_respawn_sources::respawn(const weak_ref& entity, uint32_t m) {
    if (entity.is_alive()) {
        respawn_point point;
        if (choose_point(class_record(entity), m, spare[1] != 0, spare[2] != 0, entity, point)) {
            perform_respawn(entity, point);
            return;
        }
    }
    // Reached both for a dead or empty entity and for a live one with no point found.
    fail.signal();
    vs_logic_services* s = vs_get_logic_services();
    // fail_line is used as the printf format, so an override must contain exactly one %d for the
    // frame number.
    log_printf(fail_line(), int(s ? s->frame() : 0u));
}

void net_respawn_sources::enumerate_inputs(pin_visitor visit, void* user) {
    for (net_respawn_source* r : sources)
        visit(user, &r->input.input, r->input_name());
}

void net_respawn_sources::visit_sources(pin_visitor visit, void* user) {
    for (net_respawn_source* r : sources)
        visit(user, &r->src, r->pin_name());
}

// Used for loading and saving alike; when writing, the count is just the current size and the list
// is left alone.
bool net_respawn_sources::io_sources(archive_stream& ar) {
    io_respawn_team(ar, spare);
    uint32_t count = sources.size();
    io(ar, "sources_count", count);
    // A refused count keeps the sources; the keys after it are still the block's.
    bool kept = true;
    if (!ar.is_writer() && !ar.failed() && navi_count_fits(*this, ar, "sources_count", count, 0))
        kept = resize_sources(count);
    else if (!ar.is_writer())
        kept = false;
    io(ar, "ignore_mp_class_type", ignore_mp_class_type);
    return kept || ar.is_writer();
}

void net_respawn_sources::load_props(archive_stream& ar, uint16_t version) {
    spawn_base::load_props(ar, version);
    io_sources(ar);
}

void net_respawn_sources::save_props(archive_stream& ar) {
    spawn_base::save_props(ar);
    io_sources(ar);
}

// Team and flags come over with the base fields. pending_ is left out, since requests under way
// belong to the block that made them.
void net_respawn_sources::copy_from(const net_respawn_sources& o) {
    if (&o == this) return;
    spawn_base::copy_from(o);
    // Sources of its own, bound to this block; their pins' links come with the listed pins.
    resize_sources(o.sources.size());
    ignore_mp_class_type = o.ignore_mp_class_type;
}

// ---- respawn ex ------------------------------------------------------------------------------------

net_respawn_ex::~net_respawn_ex() {
    eval.reset();
    pos.reset();
}

// Lists the base pins itself instead of calling the base version, because the order differs. A pin
// added to spawn_base has to be added here as well.
void net_respawn_ex::enumerate_outputs(pin_visitor visit, void* user) {
    visit_sources(visit, user);
    visit(user, &pos, "pos");
    visit(user, &ok, "ok");
    visit(user, &fail, "fail");
    visit(user, &eval, "eval");
    visit(user, &instead_of, "instead_of");
    visit(user, &parent, "parent");
    visit(user, &cloned, "cloned");
}

void net_respawn_ex::copy_from(const net_respawn_ex& o) {
    net_respawn_sources::copy_from(o);
    // Copies just the pins this class lists, "pos" and "eval"; the base call has dealt with
    // everything else.
    fields_copy(*this, o);
}

// ---- respawn multi ---------------------------------------------------------------------------------

net_respawn_multi::net_respawn_multi()
    : prev_input(this, member_function<&net_respawn_multi::previous_state>()),
      next_input(this, member_function<&net_respawn_multi::next_state>()) {
    resize_states(1);
}

net_respawn_multi::~net_respawn_multi() {
    respawn_free(states);
}

bool net_respawn_multi::resize_states(uint32_t n) {
    return respawn_resize(states, n, [this](uint32_t i) {
        net_respawn_state* r = new (std::nothrow) net_respawn_state;
        if (!r) return r;
        r->input.bind(this, int32_t(i), respawn_state_handler, true);
        return r;
    });
}

// Stores the number without a range check. current() does the checking, so an index past the end
// means no current state.
void net_respawn_multi::set_state(uint32_t state) {
    cur_state = state;
}

// The steps stop at the first and the last state.
void net_respawn_multi::previous_state() {
    if (states.empty()) return;
    // An index past the end is first brought onto the last state and then stepped: with 3 states,
    // 7 becomes 2 and then 1. The empty check above keeps size() - 1 from wrapping.
    if (cur_state >= states.size()) cur_state = states.size() - 1;
    if (cur_state > 0) --cur_state;
}

void net_respawn_multi::next_state() {
    if (states.empty()) return;
    // With 3 states, 1 moves to 2, and 2 stays at 2.
    cur_state = cur_state + 1 >= states.size() ? states.size() - 1 : cur_state + 1;
}

// The three pin overrides rely on this null: without a current state they return no pins, and
// choose_point falls back to a search without anchor or evaluator.
net_respawn_state* net_respawn_multi::current() {
    return cur_state < states.size() ? states[cur_state] : nullptr;
}

void net_respawn_multi::enumerate_inputs(pin_visitor visit, void* user) {
    net_respawn_sources::enumerate_inputs(visit, user);
    visit(user, &prev_input, "prv state");
    visit(user, &next_input, "nxt state");
    for (net_respawn_state* r : states)
        visit(user, &r->input.input, r->name(3));
}

// Spells out the base pins for the order's sake, with the states' pins placed before "cloned".
void net_respawn_multi::enumerate_outputs(pin_visitor visit, void* user) {
    visit_sources(visit, user);
    visit(user, &ok, "ok");
    visit(user, &fail, "fail");
    visit(user, &instead_of, "instead_of");
    visit(user, &parent, "parent");
    for (net_respawn_state* r : states) {
        visit(user, &r->pos, r->name(0));
        visit(user, &r->eval_pos, r->name(1));
        visit(user, &r->eval, r->name(2));
    }
    visit(user, &cloned, "cloned");
}

void net_respawn_multi::load_props(archive_stream& ar, uint16_t version) {
    spawn_base::load_props(ar, version);
    io_sources(ar);
    uint32_t count = states.size();
    io(ar, "states_count", count);
    io(ar, "cur_state", cur_state);
    // A failed archive leaves the states as they were, since neither number read can be relied on.
    if (ar.failed()) return;
    // A refused count keeps the present states, and the clamp below still runs against them: a
    // loaded cur_state of 5 with 3 states becomes 2.
    if (navi_count_fits(*this, ar, "states_count", count, 0)) resize_states(count);
    // Without states there is none current: 0, and nothing indexes the empty list.
    if (states.empty())
        cur_state = 0;
    else if (cur_state > uint32_t(states.size() - 1))
        cur_state = uint32_t(states.size() - 1);
}

void net_respawn_multi::save_props(archive_stream& ar) {
    spawn_base::save_props(ar);
    io_sources(ar);
    uint32_t count = states.size();
    io(ar, "states_count", count);
    io(ar, "cur_state", cur_state);
}

void net_respawn_multi::copy_from(const net_respawn_multi& o) {
    if (&o == this) return;
    net_respawn_sources::copy_from(o);
    cur_state = o.cur_state;
    // The new states are bound to this block and start with unlinked pins.
    resize_states(o.states.size());
}
