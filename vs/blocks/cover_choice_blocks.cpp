/*
 * Keeps one process-wide hook pointer and the evaluators that rank covers through it. A script
 * block stores its position and its evaluator's keys; loading and saving run the same key routine,
 * so the two stay in step. For multiplayer kinds, begin_search must run before scoring, because it
 * fills the friend and enemy lists, the group filter and the starting bests. The score itself
 * comes from the installed hook, which receives the whole evaluator.
 */
#include "vs/blocks/cover_choice_blocks.h"

#include <atomic>
#include <limits>

#include "core/archive/archive_io.h"
#include "core/seams/seam.h"

namespace {
ORVEL_SEAM(cover_choice_hook, g_hook, "cover_choice_hook");
constexpr float neg_inf = -std::numeric_limits<float>::infinity();
} // namespace

void vs_set_cover_choice_hook(cover_choice_hook* h) {
    // The release store pairs with the acquire load in the getter, so a reader that sees the
    // pointer also sees what was written to the hook before it was installed.
    g_hook.store(h, std::memory_order_release);
}

cover_choice_hook* vs_get_cover_choice_hook() {
    return g_hook.load(std::memory_order_acquire);
}

void cover_position_list::assign(const cover_position_list& o) {
    // Without this test, resetting the count below would also wipe the source's length and leave
    // the list empty.
    if (&o == this) return;
    count = 0;
    for (uint16_t i = 0; i < o.count && i < capacity; ++i)
        at[count++] = o.at[i];
}

bool cover_position_list::push(const vec4f& p) {
    // A full list refuses the entry and stays as it was: the 33rd push returns false.
    if (count >= capacity) return false;
    at[count++] = p;
    return true;
}

cover_evaluator::cover_evaluator(cover_strategy_kind k) : kind_(k) {
    search.low = neg_inf;
    // "nearest" keeps its "max_distance" there.
    search.high = k == cover_strategy_kind::nearest ? 0.0f : neg_inf;
}

const char* cover_evaluator::name() const {
    // Indexed by the kind's numeric value, so the order must follow the enum: mp_near is 7 and
    // picks "mp_near".
    static const char* const names[] = {"nearest", "dirrandom", "nearenemy",     "nearplayer",
                                        "hide",    "escape",    "random",        "mp_near",
                                        "mp_far",  "mp_dm",     "mp_equidistant"};
    return names[uint32_t(kind_)];
}

void cover_evaluator::io_params(archive_stream& ar) {
    switch (kind_) {
    case cover_strategy_kind::nearest:
        nearest.io(ar);
        return;
    case cover_strategy_kind::near_enemy:
    case cover_strategy_kind::near_player:
        near_target.io(ar);
        return;
    case cover_strategy_kind::mp_near:
        mp.io(ar, cover_mp_params::keys::near);
        return;
    case cover_strategy_kind::mp_far:
    case cover_strategy_kind::mp_dm:
        mp.io(ar, cover_mp_params::keys::far_dm);
        return;
    case cover_strategy_kind::mp_equidistant:
        mp.io(ar, cover_mp_params::keys::equidistant);
        return;
    case cover_strategy_kind::dirrandom:
    case cover_strategy_kind::hide:
    case cover_strategy_kind::escape:
    case cover_strategy_kind::random:
        return;
    }
}

void cover_evaluator::begin_search(uint32_t value, ref_counted* reference, const vec4f& position,
                                   const cover_position_list& friends, const cover_position_list& enemies) {
    // This test compares enum order, so multiplayer kinds must stay at the end of the enum.
    if (!multiplayer()) return;
    if (kind_ == cover_strategy_kind::mp_near) {
        mp_near.value = value;
        if (mp_near.reference.get() != reference) mp_near.reference.assign(reference);
        mp_near.position = position;
        mp_near.nearest = std::numeric_limits<float>::max();
    }
    mp.friends.assign(friends);
    mp.enemies.assign(enemies);
    cover_choice_hook* h = vs_get_cover_choice_hook();
    // The filter is looked up again for each search; with no hook or no group name it is 255.
    mp.group_filter = h && !mp.cover_group.empty() ? h->group_index(mp.cover_group) : uint8_t(255);
    mp.best_low = -std::numeric_limits<float>::max();
    mp.best_high = std::numeric_limits<float>::max();
}

float cover_evaluator::score(uint16_t cover_id) const {
    cover_choice_hook* h = vs_get_cover_choice_hook();
    return h ? h->score(*this, cover_id) : 0.0f;
}

void cover_evaluator::copy_from(const cover_evaluator& o) {
    if (&o == this) return;
    // The search's pointers go across as plain values: every search writes them before use.
    search = o.search;
    nearest = o.nearest;
    near_target = o.near_target;
    escape_value = o.escape_value;
    // Only the base part holding the keys is assigned here; the lists follow through assign, which
    // copies just their filled entries.
    static_cast<cover_mp_params&>(mp) = o.mp;
    mp.friends.assign(o.mp.friends);
    mp.enemies.assign(o.mp.enemies);
    mp.group_filter = o.mp.group_filter;
    mp.best_low = o.mp.best_low;
    mp.best_high = o.mp.best_high;
    // The kind itself is not copied, so the destination's own kind decides whether this record is
    // taken.
    if (kind_ == cover_strategy_kind::mp_near) {
        mp_near.value = o.mp_near.value;
        mp_near.reference.assign(o.mp_near.reference.get());
        mp_near.position = o.mp_near.position;
        mp_near.nearest = o.mp_near.nearest;
    }
}

cover_choice_block::cover_choice_block(cover_strategy_kind k)
    : in_input(this, member_function<&cover_choice_block::on_in>()), evaluator_(k) {}

void cover_choice_block::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &in_input, "in");
}

void cover_choice_block::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    evaluator_.io_params(ar);
}

void cover_choice_block::save_props(archive_stream& ar) {
    io_pos(ar);
    evaluator_.io_params(ar);
}

void cover_choice_block::copy_from(const cover_choice_block& o) {
    // Copied by hand because fields() covers only the input and the evaluator.
    set_class_id(o.class_id());
    fields_copy(*this, o);
}
