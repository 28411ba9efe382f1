/*
 * Drives the sequences of one skeleton on two tracks: a current sequence under key 0, led by a
 * plan of steps, and extra channels under keys of their own from 1 up. play() extends the plan
 * with a path from find_path, and the end callback bound to each step moves the plan on until it
 * is used up. The blends belong to the sequence object, so the pointers held here are checked
 * against it after every advance. Saved state names blends by index or key, and the sequence
 * object must therefore be restored before this player.
 */
#include "game/entity/hud_sequence_player.h"

#include "animation/data/sequence_set.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"

// Works backwards from the target: each node keeps its next sequence towards `to` and the number
// of hops left. With edges 0-1 and 1-2 and target 2, the first pass reaches only 1 (one hop), the
// second reaches 0 (two hops, next 1), and the third changes nothing and ends the loop.
int32_t find_path(const sequence_link* links, uint32_t link_count, uint32_t sequence_count, int32_t from,
                  int32_t to, u_vector<plan_step>* out) {
    if (from < 0 || to < 0 || !link_count || uint32_t(from) >= sequence_count ||
        uint32_t(to) >= sequence_count)
        return to;
    struct node {
        int32_t next = -1;
        float offset = -1.0f;
        float hops = -1.0f;
    };
    u_vector<node> nodes;
    if (!nodes.resize(sequence_count)) return to;
    // The target points to itself at zero hops, which no edge can undercut, so its entry never
    // changes.
    nodes[uint32_t(to)] = node{to, -1.0f, 0.0f};
    // Relaxed pass by pass in the edges' order until nothing changes; a tie keeps the edge found
    // first.
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t i = 0; i < link_count; ++i) {
            const sequence_link& e = links[i];
            if (e.src >= sequence_count || e.dst >= sequence_count) continue;
            node& s = nodes[e.src];
            const node& d = nodes[e.dst];
            // Negative hops mark a node that has no known way to the target yet. The strict
            // comparison lets a node change only for a shorter path, which is also what makes the
            // passes end.
            if (d.hops < 0.0f || (s.next != -1 && !(d.hops + 1.0f < s.hops))) continue;
            s.next = int32_t(e.dst);
            s.offset = e.overlap;
            s.hops = d.hops + 1.0f;
            changed = true;
        }
    }
    if (!out) return nodes[uint32_t(from)].next;
    const uint32_t first = out->size();
    // A path is never longer than the sequences; the walk stops there whatever the table holds.
    for (int32_t at = from, steps = 0; at != to && steps < int32_t(sequence_count); ++steps) {
        const node& n = nodes[uint32_t(at)];
        // No way leads to the target; out gains nothing and play() falls back to a direct step.
        if (n.next == -1) break;
        if (!out->push_back(plan_step{n.next, n.offset})) break;
        at = n.next;
    }
    return out->size() > first ? (*out)[first].seq_idx : -1;
}

// No free slot lies below free_hint, so the search can start there. A reused slot still counts as
// free until the caller sets its blend, so that must happen before the next call.
uint32_t hud_sequence_player::alloc_channel() {
    const uint32_t n = channels.size();
    while (free_hint < n && channels[free_hint].blend)
        ++free_hint;
    if (free_hint < n) return free_hint;
    hud_channel c;
    c.key = next_key;
    if (!channels.push_back(static_cast<hud_channel&&>(c))) return 0xFFFFFFFFu;
    // The key advances only once the slot exists, so a failed growth uses up no key.
    ++next_key;
    free_hint = channels.size();
    return channels.size() - 1;
}

void hud_sequence_player::free_channel(uint32_t slot) {
    if (slot >= channels.size()) return;
    channels[slot].blend = nullptr;
    // Keeps the hint at the lowest free slot: with the hint at 3, freeing slot 1 moves it to 1,
    // while freeing slot 5 leaves it.
    if (slot < free_hint) free_hint = slot;
}

bool hud_sequence_player::io_channels(archive_stream& ar) {
    const bool writing = ar.is_writer();
    uint32_t steps = plan.size();
    io(ar, "_plan", steps);
    // The count comes from the archive, so it is checked before it sizes the list.
    if (!writing && steps > 0xFFFFu) {
        log_printf("! hud_sequence_player: %u plan steps refused", steps);
        return false;
    }
    if (!writing && !plan.resize(steps)) return false;
    for (uint32_t i = 0; i < steps && !ar.failed(); ++i) {
        io(ar, "seq_idx", plan[i].seq_idx);
        io(ar, "callback_offset", plan[i].callback_offset);
    }
    io(ar, "_plan_idx", plan_index);
    io(ar, "_destination", destination);
    // A plan is under way at one of its steps or there is none, also when the rest fails: a step
    // past the plan starts it again, no step leaves no plan.
    if (!writing && (plan_index < -1 || plan_index >= int32_t(plan.size())))
        plan_index = plan.empty() ? -1 : 0;
    // play() starts a new plan at step 0, so steps left over here would be played in place of the
    // new ones.
    if (!writing && plan_index == -1) plan.free();
    uint32_t slots = channels.size();
    io(ar, "_channels", slots);
    if (!writing && slots > 0xFFFFu) {
        log_printf("! hud_sequence_player: %u channels refused", slots);
        return false;
    }
    if (!writing && !channels.resize(slots)) return false;
    for (uint32_t i = 0; i < slots && !ar.failed(); ++i) {
        hud_channel& c = channels[i];
        io(ar, "anim_channel", c.key);
        io(ar, "action", c.action);
        io(ar, "mark", c.mark);
        // Pointers are not saved; io_state looks the blends up again by key.
        if (!writing) c.blend = nullptr;
    }
    io(ar, "_free_channel", free_hint);
    io(ar, "_free_anim_channel", next_key);
    return !ar.failed();
}

// Goes through the owner's reference on each call, so a skeleton that is replaced or removed takes
// effect at once.
skeleton_sequence* hud_sequence_player::sequence_object() const {
    skeleton_instance* k = skeleton ? *skeleton : nullptr;
    return k ? k->skeleton_adv() : nullptr;
}

void hud_sequence_player::bind() {
    current_seq = -1;
    current_blend = nullptr;
    looped = 0;
}

int32_t hud_sequence_player::find_sequence(const str_shared& name) const {
    skeleton_sequence* q = sequence_object();
    const uint32_t i = q ? q->find_sequence(name) : skeleton_sequence::none;
    return i == skeleton_sequence::none ? -1 : int32_t(i);
}

int32_t hud_sequence_player::find_sequence_by_action(const str_shared& action) const {
    skeleton_sequence* q = sequence_object();
    const uint32_t i = q ? q->find_sequence_by_action(action) : skeleton_sequence::none;
    return i == skeleton_sequence::none ? -1 : int32_t(i);
}

void hud_sequence_player::start_sequence(int32_t s, const delegate& on_end, float callback_offset,
                                         bool keep_phase, bool force_loop, float speed) {
    // Set before anything can fail: if no blend comes back, current_seq names s while
    // current_blend stays null.
    current_seq = s;
    looped = 0;
    current_blend = nullptr;
    if (s < 0) return;
    skeleton_sequence* q = sequence_object();
    if (!q) return;
    q->prepare_sequence(uint32_t(s));
    seq_blend* b = q->play(0, uint32_t(s), on_end, callback_offset, keep_phase, speed);
    if (!b) return;
    current_blend = b;
    // The flag goes onto the blend before looped is read back, so a forced loop and a sequence
    // that loops by itself are recorded alike.
    if (force_loop) b->flags |= seq_looped;
    looped = b->flags & seq_looped;
    playing = 1;
}

// Only the blend is let go; current_seq, the plan and the destination stay as they are.
void hud_sequence_player::stop_sequence(float fade) {
    skeleton_sequence* q = sequence_object();
    if (!current_blend || !q) return;
    q->fade_out_channels(current_blend->channel, fade);
    current_blend = nullptr;
}

void hud_sequence_player::play(int32_t s, float speed, bool force, u_vector<plan_step>* out) {
    if (s == destination && !force) return;
    destination = s;
    if (!plan.empty() && plan_index >= 0) {
        // Steps after the playing one led to the old destination and are cut. With steps 4, 7, 9
        // and 4 playing, only 4 remains, and the new path is appended behind it.
        plan.resize(uint32_t(plan_index + 1));
        if (s == plan[uint32_t(plan_index)].seq_idx && !force) return;
    }
    if (s == current_seq && !force) return;
    skeleton_sequence* q = sequence_object();
    const sequence_set* set = q ? q->set() : nullptr;
    if (current_seq != -1 && set && !set->links.empty()) {
        const uint32_t before = plan.size();
        find_path(set->links.data(), set->links.size(), set->sequences.size(), current_seq, s, &plan);
        // The path added nothing, because s is unreachable or is already current, so s is queued
        // as a direct step.
        if (plan.size() == before) plan.push_back(plan_step{s, 1.0f});
        if (plan_index == -1) {
            plan_index = 0;
            play_plan_step(speed);
        } else if (plan[uint32_t(plan_index)].seq_idx != current_seq) {
            // Something other than the plan's step is current, so its end would not move the plan
            // on; the next step starts now.
            next_plan_step(speed);
        } else if (force) {
            // Treats the playing step as ended, which starts the step just queued behind it.
            sequence_ended(plan[uint32_t(plan_index)].seq_idx, speed);
        }
        if (out) {
            if (plan_index != -1) {
                out->clear();
                for (uint32_t i = uint32_t(plan_index); i < plan.size(); ++i)
                    out->push_back(plan[i]);
            } else {
                out->push_back(plan_step{s, 1.0f});
            }
        }
        return;
    }
    // Without a current sequence or graph edges there is no path to look for. The step waits
    // behind a playing one until that ends, unless forced.
    plan.push_back(plan_step{s, 1.0f});
    if (plan_index == -1) {
        plan_index = 0;
        play_plan_step(speed);
    } else if (force) {
        sequence_ended(plan[uint32_t(plan_index)].seq_idx, speed);
    }
}

void hud_sequence_player::play_plan_step(float speed) {
    if (plan_index < 0 || uint32_t(plan_index) >= plan.size()) return;
    const plan_step step = plan[uint32_t(plan_index)];
    start_sequence(step.seq_idx, make_member_delegate<&hud_sequence_player::sequence_end_callback>(this),
                   step.callback_offset, false, false, speed);
}

void hud_sequence_player::next_plan_step(float speed) {
    if (plan_index + 1 >= int32_t(plan.size())) {
        // Releasing the steps together with the index lets the next play() begin again at step 0.
        plan.free();
        plan_index = -1;
        return;
    }
    ++plan_index;
    play_plan_step(speed);
}

void hud_sequence_player::sequence_end_callback(uint32_t s) {
    // The plan moves first, so an owner that calls play() from sequence_finished meets the plan
    // already at its next step.
    sequence_ended(int32_t(s), 1.0f);
    if (callbacks) callbacks->sequence_finished(s);
}

void hud_sequence_player::sequence_ended(int32_t s, float speed) {
    // Ends of sequences other than the plan's present step are ignored, so a late callback cannot
    // skip a step.
    if (s == -1 || plan_index == -1 || uint32_t(plan_index) >= plan.size() ||
        s != plan[uint32_t(plan_index)].seq_idx)
        return;
    skeleton_sequence* q = sequence_object();
    const sequence_set* set = q ? q->set() : nullptr;
    if (q) q->prepare_sequence(uint32_t(s));
    const bool is_looped = set && uint32_t(s) < set->sequences.size() && set->sequences[uint32_t(s)].looped;
    // A lone step that does not loop leaves nothing current when it ends. Clearing destination and
    // current_seq lets the same sequence be asked for again without force.
    if (!is_looped && plan.size() == 1) {
        destination = -1;
        start_sequence(-1, delegate(), 1.0f, false, false, 1.0f);
    }
    next_plan_step(speed);
}

int32_t hud_sequence_player::start_channel(int32_t sequence, bool flag_a, bool flag_b, uint32_t mark,
                                           const delegate& on_end) {
    skeleton_sequence* q = sequence_object();
    // The slot comes first because the blend runs under its key; a refusal hands the slot back.
    const uint32_t slot = alloc_channel();
    if (slot == 0xFFFFFFFFu) return -1;
    seq_blend* b = q && sequence >= 0
                       ? q->play(channels[slot].key, uint32_t(sequence), on_end, 1.0f, false, -1.0f)
                       : nullptr;
    if (!b) {
        free_channel(slot);
        return -1;
    }
    channels[slot].blend = b;
    if (flag_a) b->flags |= seq_fade_at_end;
    if (flag_b) b->flags |= seq_delta;
    channels[slot].mark = mark;
    return int32_t(slot);
}

void hud_sequence_player::stop_channel(uint32_t slot, float fade) {
    if (slot >= channels.size()) return;
    if (skeleton_sequence* q = sequence_object()) q->fade_out_channels(channels[slot].key, fade);
    free_channel(slot);
}

// Stopping a channel frees its slot without removing it, so the indices stay valid during the
// loop.
void hud_sequence_player::stop_channels_by_mark(uint32_t mark, float fade) {
    for (uint32_t i = 0; i < channels.size(); ++i)
        if (channels[i].blend && channels[i].mark == mark) stop_channel(i, fade);
}

void hud_sequence_player::restart_channel(uint32_t slot) {
    seq_blend* b = channel_blend(slot);
    skeleton_sequence* q = sequence_object();
    if (!b || !q) return;
    // The blend's own callback and offset are passed back in, so its end is still reported to the
    // same receiver.
    q->restart_channel(b->channel, b->seq_idx, b->callback, b->callback_offset, nullptr, 0.0f);
}

int32_t hud_sequence_player::channel_sequence(int32_t slot) const {
    if (slot < 0) return -1;
    const seq_blend* b = channel_blend(uint32_t(slot));
    // A blend may have ended since the last update() and still be held by its slot; its state
    // tells.
    return b && b->state != seq_free ? int32_t(b->seq_idx) : -1;
}

// Free slots answer -1, so a search for -1 has to be ruled out or it would match one of them.
int32_t hud_sequence_player::find_channel(int32_t sequence) const {
    for (uint32_t i = 0; i < channels.size(); ++i)
        if (channel_sequence(int32_t(i)) == sequence && sequence != -1) return int32_t(i);
    return -1;
}

void hud_sequence_player::update(const param_values& values) {
    skeleton_sequence* q = sequence_object();
    if (!q) return;
    q->update(values);
    // A channel whose blend ended, or was taken over by another sequence's channel, is freed.
    for (uint32_t i = 0; i < channels.size(); ++i) {
        if (!channels[i].blend) continue;
        if (q->find_channel(channels[i].key) != channel_record(i)) {
            q->fade_out_channels(channels[i].key, 3.4028235e37f);
            free_channel(i);
        }
    }
    // Records are reused, so one that now carries another sequence is no longer this player's
    // blend.
    if (current_blend && (current_blend->state == seq_free || int32_t(current_blend->seq_idx) != current_seq))
        current_blend = nullptr;
}

bool hud_sequence_player::io_state(archive_stream& ar) {
    const bool writing = ar.is_writer();
    skeleton_sequence* q = sequence_object();
    uint8_t flags0 = looped ? 1 : 0;
    io(ar, "flags0", io_bits8(flags0));
    str_shared name;
    // Saved by name, so the sequence is found again even if the set numbers it differently.
    if (writing && q && current_seq >= 0) name = q->sequence_name(uint32_t(current_seq));
    io(ar, "_cur_seq", io_crc(name));
    uint32_t blend = writing && q && current_blend ? q->index_of(current_blend) : 0xFFFFFFFFu;
    io(ar, "_cur_seq_blend", blend);
    if (!io_channels(ar)) return false;
    if (writing) return !ar.failed();
    looped = (flags0 & 1) ? 2u : 0u;
    const uint32_t found = q && !name.empty() ? q->find_sequence(name) : skeleton_sequence::none;
    current_seq = found == skeleton_sequence::none ? -1 : int32_t(found);
    // An index past the records names no blend.
    current_blend = q && blend != 0xFFFFFFFFu ? q->record_at(blend) : nullptr;
    if (current_blend && current_blend->state == seq_free) current_blend = nullptr;
    // The callback points at this object; without binding it again, the end of the restored step
    // would not move the plan on.
    if (current_blend)
        current_blend->callback = make_member_delegate<&hud_sequence_player::sequence_end_callback>(this);
    for (uint32_t i = 0; i < channels.size(); ++i)
        channels[i].blend = q ? q->find_channel(channels[i].key) : nullptr;
    return !ar.failed();
}
