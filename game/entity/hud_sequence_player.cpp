#include "game/entity/hud_sequence_player.h"

#include "animation/data/sequence_set.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"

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
        if (n.next == -1) break;
        if (!out->push_back(plan_step{n.next, n.offset})) break;
        at = n.next;
    }
    return out->size() > first ? (*out)[first].seq_idx : -1;
}

uint32_t hud_sequence_player::alloc_channel() {
    const uint32_t n = channels.size();
    while (free_hint < n && channels[free_hint].blend)
        ++free_hint;
    if (free_hint < n) return free_hint;
    hud_channel c;
    c.key = next_key;
    if (!channels.push_back(static_cast<hud_channel&&>(c))) return 0xFFFFFFFFu;
    ++next_key;
    free_hint = channels.size();
    return channels.size() - 1;
}

void hud_sequence_player::free_channel(uint32_t slot) {
    if (slot >= channels.size()) return;
    channels[slot].blend = nullptr;
    if (slot < free_hint) free_hint = slot;
}

bool hud_sequence_player::io_channels(archive_stream& ar) {
    const bool writing = ar.is_writer();
    uint32_t steps = plan.size();
    io(ar, "_plan", steps);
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
        if (!writing) c.blend = nullptr;
    }
    io(ar, "_free_channel", free_hint);
    io(ar, "_free_anim_channel", next_key);
    if (!writing && (plan_index < -1 || plan_index >= int32_t(plan.size())))
        plan_index = plan.empty() ? -1 : 0;
    return !ar.failed();
}

skeleton_sequence* hud_sequence_player::sequence_object() const {
    skeleton_instance* k = skeleton ? *skeleton : nullptr;
    return k ? k->skeleton_adv() : nullptr;
}

void hud_sequence_player::update(const param_values& values) {
    if (skeleton_sequence* q = sequence_object()) q->update(values);
}

seq_blend* hud_sequence_player::play(uint32_t sequence, const delegate& on_end, float speed_factor) {
    skeleton_sequence* q = sequence_object();
    if (!q || !q->prepare_sequence(sequence)) return nullptr;
    seq_blend* b = q->play(0, sequence, on_end, 1.0f, false, speed_factor);
    if (!b) return nullptr;
    playing = 1;
    current_sequence = int32_t(sequence);
    return b;
}
