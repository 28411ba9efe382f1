/*
 * Plays sequences, grids of motions spanned by up to four parameters, on numbered channels through
 * a simple_skeleton. play restarts or starts a channel record; update advances the player's
 * tracks, then moves each record's amount and hands its grid corners to the player as weighted
 * motions, one slot per corner. Slots only borrow the player's motion records, so seq_live_motion
 * has to confirm a pointer before it is read. Channel callbacks may start or stop channels, which
 * is why loops check the state again after them. io_state saves and restores all of this.
 */
#include "animation/skeleton/skeleton_sequence.h"

#include <cmath>
#include <new>

#include "animation/data/motion.h"
#include "animation/data/motion_set.h"
#include "animation/data/sequence_set.h"
#include "animation/model/model_resource.h"
#include "animation/playback/param_values.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/log/log.h"

namespace {

// Saved delegates name these; registered before any entity exists.
member_callback_registration on_seq_end_registration("skeleton_sequence:on_seq_end",
                                                     member_function<&skeleton_sequence::on_seq_end>());
member_callback_registration on_motion_end_registration("skeleton_sequence:on_motion_end",
                                                        member_function<&skeleton_sequence::on_motion_end>());

// The fade rate of the corner motions, so that they enter and leave the player at once; gradual
// fading comes from the channel's amount, which reaches them as part of their weight.
constexpr float seq_instant = 3.4028235e37f;
// The tags of the player callbacks that point back here: entity-like, never saved as a block's.
constexpr uintptr_t seq_own_tags = delegate::tag_entity | delegate::tag_block;

// Evaluates 3x^2 - 2x^3, which eases a linear amount in and out: 0.25 gives 0.15625 and 0.5 stays
// 0.5. The input is not clamped.
float seq_smoothstep(float x) {
    return x * 3.0f * x - x * 2.0f * x * x;
}

// The motion of a slot, when the player still plays it: a record the player released (its stop_all,
// a load) is forgotten rather than read.
playing_motion* seq_live_motion(simple_skeleton& player, motion_slot& s) {
    // The pointer is compared with the player's list before it is read, as it may be stale. The
    // channel test catches a record that now plays for another channel.
    if (!s.motion) return nullptr;
    for (uint32_t i = 0; i < player.playing_count(); ++i)
        if (player.playing_at(i) == s.motion && s.motion->channel == s.channel) return s.motion;
    s.motion = nullptr;
    return nullptr;
}

// q raised to the power w by the additive pass's series.
quatf seq_quat_power(const quatf& q, float w) {
    // For a unit quaternion b is the sine of half the angle, and s is the series of sin(w *
    // asin(b)) up to the fifth power of b. With w = 1 the b3 term vanishes and the b5 factor is
    // 9/120 - 10/120 + 1/120 = 0, so s is b again.
    const float b = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    const float b3 = b * b * b, b5 = b3 * b * b;
    const float w3 = w * w * w, w5 = w3 * w * w;
    const float s = w * b + (w - w3) * b3 / 6.0f + (3.0f * w / 40.0f - w3 / 12.0f + w5 / 120.0f) * b5;
    // The small term keeps the division finite when the vector part is zero.
    const float k = s / (b + 1.1920929e-07f);
    // Rebuilds the real part for unit length; fabs keeps the root real when the series puts s
    // slightly above 1.
    const float c = std::sqrt(std::fabs(1.0f - s * s));
    return {q.x * k, q.y * k, q.z * k, std::signbit(q.w) ? -c : c};
}

quatf seq_quat_normalised(const quatf& q) {
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // The negated comparison sends a length that is not a number to the identity too, not only a
    // zero one.
    if (!(n > 0.0f)) return {0.0f, 0.0f, 0.0f, 1.0f};
    const float r = 1.0f / std::sqrt(n);
    return {q.x * r, q.y * r, q.z * r, q.w * r};
}

// Where a parameter value falls among the ascending keys: the cell's first key and the fraction.
void seq_key_cell(const u_vector<float>& k, float v, uint32_t& index, float& fraction) {
    const uint32_t m = k.size();
    index = 0;
    fraction = 0.0f;
    if (m < 2) return;
    uint32_t i = 0;
    float f = 0.0f;
    // Walks from the first cell towards the one holding v, never past the last pair of keys. With
    // keys 0, 2, 6 and v = 3 the first cell gives 1.5 and the second 0.25, so index is 1 and
    // fraction 0.25. The guard bounds the walk when keys are out of order.
    for (uint32_t guard = 0; guard <= m; ++guard) {
        f = (v - k[i]) / (k[i + 1] - k[i]);
        if (i > 0 && !(f >= 0.0f))
            --i;
        else if (i + 2 < m && f > 1.0f)
            ++i;
        else
            break;
    }
    index = i;
    // Values beyond the outer keys stick to the nearest end, and a NaN, as two equal keys can
    // give, counts as 0.
    fraction = !(f >= 0.0f) ? 0.0f : (f > 1.0f ? 1.0f : f);
}

} // namespace

skeleton_sequence::skeleton_sequence(simple_skeleton* player, sequence_set* set)
    : owner_(player ? player->owner() : nullptr), player_(player), set_(set) {
    init();
}

// Channels are stopped while their slots still exist, because stop_channel walks them to end the
// motions in the player; the player must still be alive here.
skeleton_sequence::~skeleton_sequence() {
    for (uint32_t i = 0; i < count_; ++i) {
        stop_channel(&records_[i]);
        records_[i].slots.reset();
        records_[i].overrides.free();
    }
    count_ = 0;
}

// Gives each record one slot per corner of a grid cell, while the counter runs on across records
// so that no two slots share a player channel. With two parameters the first record takes
// first_channel to first_channel + 3 and the next begins at first_channel + 4.
void skeleton_sequence::init() {
    const uint32_t params = set_ ? set_->max_param_count : 0u;
    const uint32_t log2 = params < max_params ? params : max_params;
    uint32_t counter = first_channel;
    count_ = channel_count;
    for (uint32_t i = 0; i < channel_count; ++i)
        init_channel(records_[i], log2, counter);
}

// A falloff below 1000 starts a channel at almost nothing. Otherwise an accrue of 1000 or more
// starts it at full, and a smaller one at a hundredth of itself: 50 gives 0.5.
float skeleton_sequence::initial_amount(float accrue, float falloff) const {
    if (falloff < 1000.0f) return 1e-7f;
    if (accrue >= 1000.0f) return 1.0f;
    return accrue * 0.01f;
}

void skeleton_sequence::init_channel(seq_blend& b, uint32_t log2_slots, uint32_t& counter) {
    b.seq_idx = none;
    b.channel = 0;
    b.part_id = 0xFFFF;
    b.state = seq_free;
    b.amount = initial_amount(b.accrue, b.falloff);
    b.accrue = b.falloff = 0.0f;
    b.speed = b.weight = 1.0f;
    b.progress = 0.0f;
    b.flags = 0;
    b.callback.clear();
    b.overrides.free();
    // Sixteen corners at most: a grid cell of four parameters.
    if (!b.slots.resize(1u << log2_slots)) b.slots.resize(1);
    for (motion_slot& s : b.slots) {
        s.motion = nullptr;
        // The player's callbacks get from a slot to its channel through this pointer, so a record
        // must stay at its address.
        s.owner = &b;
        s.channel = counter++;
    }
}

// ---- the sequences ----------------------------------------------------------------------------

const u_vector<sequence_record>& skeleton_sequence::sequences() const {
    static const u_vector<sequence_record> empty;
    return set_ ? set_->sequences : empty;
}

bool skeleton_sequence::prepare_sequence(uint32_t index) {
    if (!set_ || index >= set_->sequences.size()) return false;
    sequence_record& r = set_->sequences[index];
    const skeleton* s = owner_ ? owner_->get_skeleton() : nullptr;
    if (!r.ready && s) set_->make_ready(r, *s, true);
    return r.ready;
}

uint32_t skeleton_sequence::find_sequence(const str_shared& name) const {
    return set_ && !name.empty() ? set_->find(name) : none;
}

str_shared skeleton_sequence::sequence_name(uint32_t index) const {
    return set_ && index < set_->sequences.size() ? set_->sequences[index].name : str_shared();
}

uint32_t skeleton_sequence::find_sequence_by_action(const str_shared& action) const {
    if (!set_ || action.empty()) return none;
    for (const sequence_record& r : set_->sequences)
        if (r.action == action) return r.index;
    return none;
}

// ---- the channels -----------------------------------------------------------------------------

uint16_t skeleton_sequence::bone_part_of(const sequence_record& r) const {
    const skeleton* s = owner_ ? owner_->get_skeleton() : nullptr;
    return s && !r.bonepart.empty() ? s->find_bone_part(r.bonepart) : uint16_t(0xFFFF);
}

// Tries a restart first: if the channel already runs this sequence, its record is reused.
// Otherwise restart_channel has begun to take out what the channel held and reported its progress,
// and with keep_progress a sequence left at 0.4 of its cycle lets the next one begin at 0.4.
seq_blend* skeleton_sequence::play(uint32_t channel, uint32_t sequence, const delegate& callback,
                                   float callback_offset, bool keep_progress, float speed_factor) {
    float progress = 0.0f;
    if (seq_blend* b = restart_channel(channel, sequence, callback, callback_offset, &progress, speed_factor))
        return b;
    seq_blend* b = start_channel(channel, sequence, callback, callback_offset, speed_factor);
    if (b && keep_progress) b->progress = progress;
    return b;
}

// Returns null when the index is out of range or no record is free. The free record is chosen
// before the fade-out, so such a refusal changes nothing here.
seq_blend* skeleton_sequence::start_channel(uint32_t channel, uint32_t sequence, const delegate& callback,
                                            float callback_offset, float speed_factor) {
    if (!set_ || sequence >= set_->sequences.size()) return nullptr;
    seq_blend* b = nullptr;
    for (uint32_t i = 0; i < count_ && !b; ++i)
        if (records_[i].state == seq_free) b = &records_[i];
    if (!b) return nullptr;
    sequence_record& r = set_->sequences[sequence];
    if (!r.ready && owner_ && owner_->get_skeleton()) set_->make_ready(r, *owner_->get_skeleton(), false);
    fade_out_channels(channel, r.falloff);
    b->seq_idx = sequence;
    b->channel = channel;
    b->part_id = bone_part_of(r);
    b->state = seq_fading_in;
    b->progress = 0.0f;
    b->accrue = r.accrue;
    b->falloff = r.falloff;
    b->amount = initial_amount(b->accrue, b->falloff);
    // A speed_factor of zero or less means the sequence's own speed; 1.5 on a speed of 2 gives 3.
    b->speed = speed_factor > 0.0f ? r.speed * speed_factor : r.speed;
    b->weight = 1.0f;
    // Assigning the flags also drops seq_updated, so a record started from a callback inside
    // update_channels is picked up by its next pass.
    b->flags = uint8_t((r.looped ? seq_looped : 0) | (r.delta ? seq_delta : 0));
    b->callback = callback;
    b->callback_offset = callback_offset;
    return b;
}

// Goes over the unfrozen records of the channel. Those playing the wanted sequence, or all of them
// when sequence is none, run again from the start; the others are faded out. Returns the last
// record restarted, or null, which tells play to start a new one.
seq_blend* skeleton_sequence::restart_channel(uint32_t channel, uint32_t sequence, const delegate& callback,
                                              float callback_offset, float* progress, float speed_factor) {
    if (!set_) return nullptr;
    sequence_record* r = sequence < set_->sequences.size() ? &set_->sequences[sequence] : nullptr;
    if (r && !r->ready && owner_ && owner_->get_skeleton())
        set_->make_ready(*r, *owner_->get_skeleton(), false);
    seq_blend* last = nullptr;
    motion_slot* fire[channel_count * motion_blend_list::capacity];
    uint32_t fired = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        seq_blend& b = records_[i];
        if (b.state == seq_free || (b.flags & seq_frozen) || b.channel != channel) continue;
        if (sequence == none || b.seq_idx == sequence) {
            const sequence_record* own = b.seq_idx < set_->sequences.size() ? &set_->sequences[b.seq_idx] : r;
            // A looped channel comes back at full amount; the others fade in again from the
            // initial amount their rates give.
            b.amount = (b.flags & seq_looped) ? 1.0f : initial_amount(b.accrue, b.falloff);
            const float base = own ? own->speed : 1.0f;
            b.speed = speed_factor > 0.0f ? base * speed_factor : base;
            b.flags &= uint8_t(~(seq_last_ended | seq_updated));
            b.state = seq_fading_in;
            b.callback = callback;
            b.callback_offset = callback_offset;
            const skeleton* s = owner_ ? owner_->get_skeleton() : nullptr;
            for (motion_slot& slot : b.slots) {
                playing_motion* p = seq_live_motion(*player_, slot);
                if (!p) continue;
                // The motion runs again from its start, as the channel does.
                const skeleton::motion* m = s ? s->get_motion(p->m_id) : nullptr;
                simple_skeleton::restart_motion(*p, m, false);
                p->state = pm_playing;
                p->amount = 1.0f;
                if (m) p->length = motion_length(m->frame_count, m->looped());
                // Cleared first, because attach_callbacks leaves an existing callback in place on
                // a looped channel.
                p->callback.clear();
                if (attach_callbacks(slot, (b.flags & seq_delta) != 0, (b.flags & seq_looped) != 0) &&
                    fired < sizeof fire / sizeof fire[0])
                    fire[fired++] = &slot;
            }
            last = &b;
        } else {
            b.state = seq_fading_out;
            if (progress) *progress = b.progress;
            // The incoming sequence's falloff sets how fast the old one leaves; without a valid
            // incoming sequence the old one stops at once.
            if (r && r->falloff < 1000.0f)
                b.falloff = r->falloff;
            else
                stop_channel(&b);
        }
    }
    // Looped channels report at once, but only after the walk, as a callback may start or stop
    // channels. The callback is cleared before it is called, so several slots of one channel do
    // not repeat it.
    for (uint32_t i = 0; i < fired; ++i)
        on_seq_end(reinterpret_cast<uintptr_t>(fire[i]));
    return last;
}

// Frees a record without calling its callback, which is dropped. A null or free record is left
// alone, so a second call does nothing. The slots stay, empty, for the record's next use.
void skeleton_sequence::stop_channel(seq_blend* b) {
    if (!b || b->state == seq_free) return;
    for (motion_slot& s : b->slots) {
        if (!s.motion) continue;
        if (seq_live_motion(*player_, s))
            player_->fade_out(s.channel, s.motion->p_id, seq_instant, false, false);
        s.motion = nullptr;
    }
    b->seq_idx = none;
    b->state = seq_free;
    b->overrides.clear();
    b->callback.clear();
}

// Passing none covers the records of all channels; frozen ones are skipped. The rate is in amount
// per second: 4 takes a full channel out in a quarter of a second, and 1000 or more stops it now.
// The count includes those stopped.
uint32_t skeleton_sequence::fade_out_channels(uint32_t channel, float rate) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        seq_blend& b = records_[i];
        if (b.state == seq_free || (b.flags & seq_frozen) || (channel != none && b.channel != channel))
            continue;
        b.state = seq_fading_out;
        ++n;
        if (rate >= 1000.0f)
            stop_channel(&b);
        else
            b.falloff = rate;
    }
    return n;
}

// Gives the first record in use, not the newest: while one sequence fades into another, both
// records carry the same channel number.
seq_blend* skeleton_sequence::find_channel(uint32_t channel) {
    for (uint32_t i = 0; i < count_; ++i)
        if (records_[i].state != seq_free && records_[i].channel == channel) return &records_[i];
    return nullptr;
}

seq_blend* skeleton_sequence::find_playing(uint32_t sequence) {
    for (uint32_t i = 0; i < count_; ++i)
        if (records_[i].state != seq_free && records_[i].seq_idx == sequence) return &records_[i];
    return nullptr;
}

uint32_t skeleton_sequence::index_of(const seq_blend* b) const {
    return b >= records_ && b < records_ + count_ ? uint32_t(b - records_) : none;
}

seq_blend* skeleton_sequence::record_at(uint32_t index) {
    return index < count_ ? &records_[index] : nullptr;
}

void skeleton_sequence::forget_delegates(const delegate& d) {
    for (uint32_t i = 0; i < count_; ++i)
        if (records_[i].callback == d) records_[i].callback.clear();
}

// ---- the update -------------------------------------------------------------------------------

void skeleton_sequence::update(const param_values& values) {
    skeleton_services* sv = owner_ ? owner_->services() : anim_skeleton_services();
    const uint32_t now = anim_clock();
    // 0xFFFFFFFF stands for an unknown last time, as stop_all leaves it. The step is then measured
    // from the owner's time stamp or, without one, is a frame long; without services it is zero
    // and the update ends below.
    if (last_time_ == 0xFFFFFFFFu) {
        uint32_t stamp = 0;
        if (sv && owner_ && sv->owner_time_stamp(owner_->owner, stamp))
            last_time_ = stamp;
        else
            last_time_ = now - (sv ? sv->frame_ms() : 0u);
    }
    if (last_time_ == now) return;
    // The tracks move before the channels, so that apply_slots reads motion times that belong to
    // this moment.
    player_->update_tracks(now);
    const uint32_t previous = last_time_;
    last_time_ = now;
    // A clock that went back (a load) moves nothing this time.
    const float dt = now > previous ? float(now - previous) * 0.001f : 0.0f;
    update_channels(dt, values);
}

// Copies and clears the callback before the call, so the called code can install a new one on the
// same record without losing it afterwards, and a repeated end event finds nothing to call.
void skeleton_sequence::call_channel_callback(seq_blend& b) {
    if (b.callback.empty()) return;
    const delegate d = b.callback;
    b.callback.clear();
    d.call<void, uint32_t>(b.seq_idx);
}

// Runs in passes: each advances, sorts and evaluates the records in use that have no seq_updated
// flag yet. Records started by a callback get a further pass within the same update, and the loop
// ends when a pass finds nothing to do or the fourth is reached.
void skeleton_sequence::update_channels(float dt, const param_values& values) {
    for (uint32_t i = 0; i < count_; ++i)
        records_[i].flags &= uint8_t(~seq_updated);
    for (uint32_t pass = 1;; ++pass) {
        seq_blend* list[channel_count];
        float key[channel_count];
        uint32_t n = 0;
        bool handled = false;
        // Records a callback starts during this pass wait for the next one.
        uint32_t eligible = 0;
        // One bit per record, so channel_count must not exceed 32. The mask fixes the pass's
        // records before any callback runs.
        for (uint32_t i = 0; i < count_; ++i)
            if (!(records_[i].flags & seq_updated) && records_[i].state != seq_free) eligible |= 1u << i;
        for (uint32_t i = 0; i < count_; ++i) {
            seq_blend& b = records_[i];
            if (!(eligible & (1u << i)) || (b.flags & seq_updated) || b.state == seq_free) continue;
            handled = true;
            if (!(b.flags & seq_frozen)) {
                if (b.state == seq_playing) {
                    b.amount += dt * b.accrue;
                    if (b.amount > 1.0f) b.amount = 1.0f;
                } else if (b.state == seq_fading_in) {
                    b.amount += dt * b.accrue;
                    if (b.amount >= 1.0f) b.amount = 1.0f, b.state = seq_playing;
                } else if (b.state == seq_fading_out) {
                    b.amount -= dt * b.falloff;
                    // The callback goes out at the first step of the fade, not at its end. It may
                    // restart this very record, so the amount is tested only afterwards.
                    call_channel_callback(b);
                    if (b.amount <= 0.0f) {
                        stop_channel(&b);
                        b.flags |= seq_updated;
                        continue;
                    }
                }
            }
            // The callback may have stopped it.
            if (b.state == seq_free) continue;
            list[n] = &b;
            // The same product that evaluate passes on, so the order follows the strength each
            // channel plays at.
            key[n] = seq_smoothstep(b.amount) * b.weight;
            ++n;
        }
        // Heavier channels get the player's sixteen places first: a Shell sort, largest key first.
        uint32_t h = 1;
        while (h * 3 + 1 <= n / 9)
            h = h * 3 + 1;
        if (n / 9 == 0) h = 1;
        for (; h > 0; h /= 3)
            for (uint32_t i = h; i < n; ++i) {
                seq_blend* v = list[i];
                const float k = key[i];
                uint32_t j = i;
                for (; j >= h && key[j - h] < k; j -= h) {
                    list[j] = list[j - h];
                    key[j] = key[j - h];
                }
                list[j] = v;
                key[j] = k;
            }
        for (uint32_t i = 0; i < n; ++i) {
            seq_blend& b = *list[i];
            if (b.state == seq_free) continue;
            b.flags |= seq_updated;
            evaluate(b, values);
            if ((b.flags & seq_frozen) || b.state == seq_free) continue;
            // A channel flagged this way leaves when the last playing corner has ended, or when
            // none runs and the cycle was at least half done.
            if ((b.flags & seq_fade_at_end) &&
                ((!(b.flags & seq_last_running) && b.progress >= 0.5f) || (b.flags & seq_last_ended))) {
                b.state = seq_fading_out;
                if (b.falloff >= 1000.0f) stop_channel(&b);
            }
        }
        // Bounds callbacks that keep starting new channels: what is left after the fourth pass
        // waits for the next update.
        if (pass >= 4) {
            log_printf("!too many updates [%d] for [%s]", int(pass),
                       set_ && set_->name.c_str() ? set_->name.c_str() : "");
            return;
        }
        if (!handled) return;
    }
}

void skeleton_sequence::evaluate(seq_blend& b, const param_values& values) {
    if (!set_ || b.seq_idx >= set_->sequences.size()) return;
    motion_blend_list list;
    float d = 0.0f;
    grid_blend(set_->sequences[b.seq_idx], values, &b.overrides, list, d);
    const float w = seq_smoothstep(b.amount) * b.weight;
    apply_slots(b, list, w, d);
}

// Finds the grid cell the parameter values fall in and writes its corners to out with weights that
// sum to 1; d receives the largest weight. A sequence without parameters gives its first motion at
// weight 1. Overrides that are in use win over values.
void skeleton_sequence::grid_blend(const sequence_record& r, const param_values& values,
                                   const u_vector<param_override>* overrides, motion_blend_list& out,
                                   float& d) const {
    out.count = 0;
    d = 0.0f;
    const uint32_t n = r.params.size();
    if (n == 0) {
        if (r.motions.empty()) return;
        out.e[0] = {r.motions[0], 1.0f};
        out.count = 1;
        d = 1.0f;
        return;
    }
    // Past four parameters the cell has more corners than the list holds: nothing plays.
    if (n > max_params) return;
    const skeleton* s = owner_ ? owner_->get_skeleton() : nullptr;
    uint32_t index[max_params];
    float fraction[max_params];
    for (uint32_t j = n; j-- > 0;) {
        const sequence_param& p = r.params[j];
        index[j] = 0;
        fraction[j] = 0.0f;
        if (p.param_index == 0xFFFF) continue;
        float v = p.param_index < values.size() ? values[p.param_index].as_fp32() : 0.0f;
        if (overrides && p.param_index < overrides->size() && (*overrides)[p.param_index].use_value)
            v = (*overrides)[p.param_index].value;
        const skeleton::param* sp =
            s && p.param_index < s->params().size() ? &s->params()[p.param_index] : nullptr;
        if (sp && std::fabs(sp->loop) >= 1e-7f) {
            // A cyclic parameter is wrapped by its period around the centre of its range.
            const float e2 = (sp->loop - sp->b - sp->e) * 0.5f;
            // With b = -180, e = 180 and loop = 360, e2 is 180. A value of 270 gives g = 1.25, cut
            // to 0.25, and becomes -90; -200 gives about -0.056, raised by 1, and becomes 160.
            float g = (e2 + v) / sp->loop;
            if (!(g >= 0.0f && g <= 1.0f)) {
                g -= std::trunc(g);
                v = sp->loop * (g >= 0.0f ? g : g + 1.0f) - e2;
            }
        }
        seq_key_cell(p.keys, v, index[j], fraction[j]);
    }
    const uint32_t corners = 1u << n;
    out.count = uint16_t(corners);
    // Bit j of c picks the lower or upper key on axis j. With 3 and 2 keys, index {1, 0} and
    // fraction {0.25, 0.5}, corner 3 has weight 0.125 and flat = 2 + 1 * 3 = 5: the first
    // parameter varies fastest in the motion list.
    for (uint32_t c = corners; c-- > 0;) {
        float weight = 1.0f;
        uint64_t flat = 0, stride = 1;
        for (uint32_t j = 0; j < n; ++j) {
            const bool up = (c >> j) & 1u;
            weight *= up ? fraction[j] : 1.0f - fraction[j];
            uint32_t k = index[j] + (up ? 1u : 0u);
            const uint32_t count = r.params[j].keys.size();
            if (k >= count) k = count ? count - 1 : 0;
            flat += k * stride;
            stride *= count;
        }
        // A corner beyond the motion list gets an empty name, which sync_slot takes as nothing to
        // play.
        out.e[c].name = flat < r.motions.size() ? r.motions[uint32_t(flat)] : str_shared();
        out.e[c].weight = weight;
        if (weight > d) d = weight;
    }
}

// Looks the name up in the skeleton's motions and asks pick_motion only when that fails; 0xFFFF
// means no motion.
uint16_t skeleton_sequence::motion_id(const str_shared& name) const {
    const skeleton* s = owner_ ? owner_->get_skeleton() : nullptr;
    if (!s || !s->motions() || name.empty()) return 0xFFFF;
    const uint16_t id = s->motions()->find(name);
    return id != 0xFFFF ? id : s->pick_motion(name);
}

// Reads the cycle position from the motions already playing, then syncs each corner's slot, then
// matches the speeds. w is the channel's own strength and d the largest corner weight.
void skeleton_sequence::apply_slots(seq_blend& b, const motion_blend_list& list, float w, float d) {
    const skeleton* s = owner_ ? owner_->get_skeleton() : nullptr;
    const uint16_t part = b.part_id == 0xFFFF ? 0 : b.part_id;
    const bool delta = (b.flags & seq_delta) != 0, looped = (b.flags & seq_looped) != 0;
    // The cycle position comes from the corners that play; a record none plays yet keeps its own,
    // so the motions it starts begin in phase with what it took over.
    float progress = 0.0f;
    bool playing = false;
    b.flags &= uint8_t(~(seq_last_running | seq_last_ended));
    for (motion_slot& slot : b.slots) {
        playing_motion* p = seq_live_motion(*player_, slot);
        if (!p) continue;
        playing = true;
        b.flags &= uint8_t(~(seq_last_running | seq_last_ended));
        if (p->flags & pm_running) b.flags |= seq_last_running;
        if (!(p->flags & pm_running) || p->length <= p->time_current) b.flags |= seq_last_ended;
        if (std::fabs(progress) < 1e-7f && p->length > 0.0f) {
            const float a = 1.0f / p->length;
            // Cuts off whole cycles: 5 seconds into a motion of 2 gives 0.5. The first corner with
            // a result other than zero decides.
            progress = (p->time_current - p->length * std::trunc(p->time_current * a)) * a;
        }
    }
    if (playing) b.progress = progress;
    // A channel this faint syncs its first corner alone, and sync_slot starts it whatever its
    // weight, so a channel that is just fading in already has a motion to keep its time.
    const bool tiny = w * d < 0.001f;
    float W = 0.0f, R = 0.0f;
    const uint32_t entries = tiny ? (list.count ? 1u : 0u) : list.count;
    for (uint32_t i = 0; i < entries && i < b.slots.size(); ++i) {
        motion_slot& slot = b.slots[i];
        sync_slot(slot, list.e[i].name, list.e[i].weight * w, part, delta, looped, b.callback_offset,
                  b.progress, tiny);
        // A callback fired inside sync_slot may have stopped this channel.
        if (b.state == seq_free) return;
        playing_motion* p = seq_live_motion(*player_, slot);
        if (!p) continue;
        const motion* m = s ? s->get_motion(p->m_id) : nullptr;
        const float v = m && m->speed != 0.0f ? m->speed : 1.0f;
        W += list.e[i].weight;
        R += list.e[i].weight * (p->length / v);
    }
    if (W == 0.0f) {
        for (motion_slot& slot : b.slots) {
            playing_motion* p = seq_live_motion(*player_, slot);
            if (!p) continue;
            const motion* m = s ? s->get_motion(p->m_id) : nullptr;
            const float v = m && m->speed != 0.0f ? m->speed : 1.0f;
            W = 1.0f;
            R = p->length / v;
            break;
        }
        if (W == 0.0f) return;
    }
    // Every corner's motion runs one cycle in the same time, so their phases stay together.
    const float rho = R / W;
    if (std::fabs(rho) < 1e-7f) return;
    for (motion_slot& slot : b.slots) {
        playing_motion* p = seq_live_motion(*player_, slot);
        if (!p) continue;
        // Motions of 1 and 2 seconds, half each and with a motion speed of 1, give rho = 1.5 and
        // speeds of about 0.67 and 1.33, so each takes 1.5 seconds for its cycle. The limits below
        // win over this match.
        float speed = p->length / rho * b.speed;
        speed = speed < 0.001f ? 0.001f : (speed > 4.0f ? 4.0f : speed);
        p->speed = speed;
    }
}

// Makes one slot play the named motion at the given weight; an empty name ends what it plays. A
// motion starts when the slot is idle and the weight exceeds 0.001 or tiny is set, or when it
// plays a different motion, which is then taken out at once.
void skeleton_sequence::sync_slot(motion_slot& slot, const str_shared& name, float weight, uint16_t part,
                                  bool delta, bool looped, float offset, float progress, bool tiny) {
    playing_motion* p = seq_live_motion(*player_, slot);
    if (name.empty()) {
        if (p) player_->fade_out(slot.channel, p->p_id, seq_instant, false, false);
        slot.motion = nullptr;
        return;
    }
    const uint16_t id = motion_id(name);
    const bool wanted = (!p && (weight > 0.001f || tiny)) || (p && p->m_id != id);
    // A name without a motion keeps what the slot plays.
    if (wanted && id != 0xFFFF && player_->can_play_more()) {
        const skeleton* s = owner_->get_skeleton();
        const skeleton::motion* m = s ? s->get_motion(id) : nullptr;
        if (m) {
            if (p) player_->fade_out(slot.channel, 0xFFFF, seq_instant, false, false);
            slot.motion = nullptr;
            p = player_->start_motion(slot.channel, part, id, seq_instant, seq_instant, 1.0f, m->looped(),
                                      false, delta, delegate(), 0, 1.0f, true, false);
            if (p) {
                slot.motion = p;
                p->flags |= pm_sequence;
                // Starts in phase with the channel: progress 0.25 puts a motion of 2 seconds at
                // 0.5.
                p->time_current = progress * p->length;
                if (attach_callbacks(slot, delta, looped)) on_seq_end(reinterpret_cast<uintptr_t>(&slot));
                (void)offset;
            }
        }
    }
    // Looked up again, because the callback above may have stopped the channel and emptied the
    // slot.
    if ((p = seq_live_motion(*player_, slot))) p->weight = weight;
}

// Points the motion's callback back at this slot. Returns true when the caller has to report the
// channel's end itself at once, as on a looped channel; a delta channel gets no callback.
// slot.motion must be live on entry, as it is not compared with the player's list here.
bool skeleton_sequence::attach_callbacks(motion_slot& slot, bool delta, bool channel_looped) {
    playing_motion* p = slot.motion;
    if (!p || delta) return false;
    const uintptr_t data = reinterpret_cast<uintptr_t>(&slot);
    if (channel_looped) {
        if (p->flags & pm_looped) return true;
        // A motion that does not loop inside a looped channel reports through on_motion_end, which
        // empties the slot so that a later update can fill it again.
        if (p->callback.empty()) {
            p->callback = make_member_delegate<&skeleton_sequence::on_motion_end>(this, seq_own_tags);
            p->callback_data = data;
        }
        return true;
    }
    p->callback = make_member_delegate<&skeleton_sequence::on_seq_end>(this, seq_own_tags);
    p->callback_data = data;
    p->callback_fraction = slot.owner ? slot.owner->callback_offset : 1.0f;
    return false;
}

// The data is the slot's address, stored by attach_callbacks. A slot whose owner is not one of
// this object's records is ignored.
void skeleton_sequence::on_seq_end(uint64_t data) {
    motion_slot* slot = reinterpret_cast<motion_slot*>(uintptr_t(data));
    if (!slot || !slot->owner || index_of(slot->owner) == none) return;
    call_channel_callback(*slot->owner);
}

void skeleton_sequence::on_motion_end(uint64_t data) {
    motion_slot* slot = reinterpret_cast<motion_slot*>(uintptr_t(data));
    if (!slot || !slot->owner || index_of(slot->owner) == none) return;
    call_channel_callback(*slot->owner);
    slot->motion = nullptr;
}

// The channels let go of their motions before the player drops them all. The time becomes unknown,
// so the next update does not count the pause as a step.
void skeleton_sequence::stop_all() {
    for (uint32_t i = 0; i < count_; ++i)
        stop_channel(&records_[i]);
    last_time_ = 0xFFFFFFFFu;
    player_->stop_all();
}

// ---- queries ----------------------------------------------------------------------------------

bool skeleton_sequence::motion_time_span(const str_shared& name, float t0, float t1, float& out) const {
    const uint16_t id = motion_id(name);
    const skeleton* s = owner_ ? owner_->get_skeleton() : nullptr;
    const motion* m = s && id != 0xFFFF ? s->get_motion(id) : nullptr;
    if (!m) return false;
    const float v = m->speed != 0.0f ? m->speed : 1.0f;
    out = m->length() / v * (t1 - t0);
    return true;
}

// Gives the root movement between two fractions of one motion: q leads from the first sample's
// rotation to the second's, and t is the position difference turned by the first rotation. When it
// returns false, q and t are untouched.
bool skeleton_sequence::motion_root_delta(const str_shared& name, float t0, float t1, quatf& q,
                                          vec4f& t) const {
    const uint16_t id = motion_id(name);
    const skeleton* s = owner_ ? owner_->get_skeleton() : nullptr;
    const motion* m = s && id != 0xFFFF ? s->get_motion(id) : nullptr;
    if (!m || !(m->flags & motion_flag_root)) return false;
    const float len = m->length();
    quatf q0, q1;
    vec4f p0, p1;
    sample_motion_root(q0, p0, len * t0, m->looped(), false, *m);
    sample_motion_root(q1, p1, len * t1, m->looped(), false, *m);
    q = quat_mul(q1, quat_conj(q0));
    const quatf v{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z, 0.0f};
    const quatf r = quat_mul(quat_mul(q0, v), quat_conj(q0));
    t = {r.x, r.y, r.z, 0.0f};
    return true;
}

// Weighs each corner's time by its grid weight, using the plain values without a channel's
// overrides. Corners without a motion are skipped and the sum is not rescaled; false means that
// none contributed or that the sequence is a delta.
bool skeleton_sequence::sequence_time_span(uint32_t sequence, float t0, float t1, const param_values& values,
                                           float& out) {
    out = 0.0f;
    if (!set_ || sequence >= set_->sequences.size() || set_->sequences[sequence].delta) return false;
    motion_blend_list list;
    float d = 0.0f;
    grid_blend(set_->sequences[sequence], values, nullptr, list, d);
    bool any = false;
    for (uint32_t i = 0; i < list.count; ++i) {
        float span = 0.0f;
        if (std::fabs(list.e[i].weight) < 1e-7f || !motion_time_span(list.e[i].name, t0, t1, span)) continue;
        out += span * list.e[i].weight;
        any = true;
    }
    return any;
}

bool skeleton_sequence::sequence_root_delta(uint32_t sequence, float t0, float t1, const param_values& values,
                                            quatf& q, vec4f& t) {
    q = {0.0f, 0.0f, 0.0f, 1.0f};
    t = {0.0f, 0.0f, 0.0f, 0.0f};
    if (!set_ || sequence >= set_->sequences.size() || set_->sequences[sequence].delta) return false;
    motion_blend_list list;
    float d = 0.0f;
    grid_blend(set_->sequences[sequence], values, nullptr, list, d);
    bool any = false;
    for (uint32_t i = 0; i < list.count; ++i) {
        const float w = list.e[i].weight;
        quatf dq;
        vec4f dp;
        if (std::fabs(w) < 1e-7f || !motion_root_delta(list.e[i].name, t0, t1, dq, dp)) continue;
        // Raising each rotation to its corner's weight before multiplying blends the turns: 0.5
        // adds about half the angle. The power is a series, so the product is brought back to unit
        // length.
        q = seq_quat_normalised(quat_mul(seq_quat_power(dq, w), q));
        t = {t.x + w * dp.x, t.y + w * dp.y, t.z + w * dp.z, t.w + w * dp.w};
        any = true;
    }
    return any;
}

// Divides t by the playing time of the span to make it a rate, while q stays the rotation over the
// whole span. A span below 1e-7 is refused before the division.
bool skeleton_sequence::sequence_root_velocity(uint32_t sequence, float t0, float t1,
                                               const param_values& values, quatf& q, vec4f& t) {
    t = {0.0f, 0.0f, 0.0f, 0.0f};
    float span = 0.0f;
    if (!sequence_time_span(sequence, t0, t1, values, span) || !(span >= 1e-7f)) return false;
    if (!sequence_root_delta(sequence, t0, t1, values, q, t)) return false;
    t = {t.x / span, t.y / span, t.z / span, t.w / span};
    return true;
}

// Gives 0 when the sequence does not use the parameter; if several axes use it, the last one
// decides.
float skeleton_sequence::max_param_key(uint32_t param, uint32_t sequence) const {
    if (!set_ || sequence >= set_->sequences.size()) return 0.0f;
    const sequence_record& r = set_->sequences[sequence];
    for (uint32_t j = r.params.size(); j-- > 0;) {
        if (r.params[j].param_index != param) continue;
        float best = -3.4028235e38f;
        for (float k : r.params[j].keys)
            if (k > best) best = k;
        return best;
    }
    return 0.0f;
}

// Tries the keys from last to first and takes the first that puts a named motion at full weight,
// within 0.001, with the other parameters as scratch holds them. scratch is cleared on return.
bool skeleton_sequence::full_weight_key(uint32_t param, uint32_t axis, param_values& scratch,
                                        const sequence_record& r, float& out) const {
    const u_vector<float>& keys = r.params[axis].keys;
    for (uint32_t i = keys.size(); i-- > 0;) {
        if (param >= scratch.size()) break;
        scratch[param].reset();
        scratch[param].set_fp32(keys[i]);
        motion_blend_list list;
        float d = 0.0f;
        grid_blend(r, scratch, nullptr, list, d);
        for (uint32_t e = 0; e < list.count; ++e)
            if (!list.e[e].name.empty() && std::fabs(list.e[e].weight - 1.0f) < 0.001f) {
                out = keys[i];
                scratch.clear();
                return true;
            }
    }
    scratch.clear();
    return false;
}

bool skeleton_sequence::param_full_weight_key(uint32_t param, const param_values& values, uint32_t sequence,
                                              float& out) {
    if (!set_ || sequence >= set_->sequences.size()) return false;
    const sequence_record& r = set_->sequences[sequence];
    uint32_t axis = none;
    for (uint32_t j = 0; j < r.params.size() && axis == none; ++j)
        if (r.params[j].param_index == param) axis = j;
    if (axis == none) return false;
    // With several axes the answer depends on the other parameters, so they are copied, and the
    // copy is lengthened if param lies past their end. With a single axis key i belongs to motion
    // i and no blending is needed.
    if (r.params.size() > 1) {
        param_values scratch;
        if (!scratch.resize(values.size() > param ? values.size() : param + 1)) return false;
        for (uint32_t i = 0; i < values.size(); ++i)
            scratch[i] = values[i];
        return full_weight_key(param, axis, scratch, r, out);
    }
    const u_vector<float>& keys = r.params[0].keys;
    for (uint32_t i = keys.size(); i-- > 0;)
        if (i < r.motions.size() && !r.motions[i].empty()) {
            out = keys[i];
            return true;
        }
    return false;
}

// Delta and looped channels do not count, nor do motions weighing less than 0.1. The result is in
// motion time, without the playing speed.
float skeleton_sequence::longest_remaining_time() const {
    float longest = 0.0f;
    for (uint32_t i = 0; i < count_; ++i) {
        const seq_blend& b = records_[i];
        if (b.state == seq_free || (b.flags & (seq_delta | seq_looped))) continue;
        for (const motion_slot& slot : b.slots) {
            // A copy, because seq_live_motion may clear the pointer and this method is const.
            motion_slot probe = slot;
            const playing_motion* p = seq_live_motion(*player_, probe);
            if (!p || p->weight < 0.1f) continue;
            const float left = p->length - p->time_current;
            if (left > longest) longest = left;
        }
    }
    return longest;
}

bool skeleton_sequence::root_delta(quatf& q, vec3f& t, uint32_t& flags) {
    flags = 0;
    return player_->root_delta_of(root_set::sequence, q, t);
}

// ---- saved state ------------------------------------------------------------------------------

bool skeleton_sequence::load_state(archive_stream& ar) {
    return io_state(ar);
}

void skeleton_sequence::save_state(archive_stream& ar) {
    io_state(ar);
}

namespace {

constexpr uint32_t seq_time_unknown = 0xFFFFFFFFu;
constexpr uint32_t seq_time_now = 0xFFFFFFFEu;

} // namespace

// Works in a fixed order: player, sequence set, time, records. The player comes first because a
// slot is stored as a channel and a part, which lead back to a motion only once the player holds
// its motions again.
bool skeleton_sequence::io_state(archive_stream& ar) {
    const bool writing = ar.is_writer();
    const uint32_t now = anim_clock();
    // The player's own delegates come back from the owner's state; a reread here would clear them.
    struct kept_call {
        uint32_t channel;
        uint16_t m_id;
        delegate callback, on_stop;
        uint64_t data;
    };
    kept_call kept[simple_skeleton::max_playing];
    uint32_t kept_count = 0;
    if (!writing)
        for (uint32_t i = 0; i < player_->playing_count(); ++i) {
            const playing_motion* p = player_->playing_at(i);
            kept[kept_count++] = {p->channel, p->m_id, p->callback, p->callback_on_stop, p->callback_data};
        }
    if (!player_->io_state(ar, now, false)) return false;
    if (!writing)
        for (uint32_t i = 0; i < player_->playing_count() && i < kept_count; ++i) {
            playing_motion* p = player_->playing_at(i);
            // Motions of sequences are passed over, because their callbacks are attached again
            // further down.
            if (p->channel != kept[i].channel || p->m_id != kept[i].m_id || (p->flags & pm_sequence))
                continue;
            if (p->callback.empty()) p->callback = kept[i].callback, p->callback_data = kept[i].data;
            if (p->callback_on_stop.empty()) p->callback_on_stop = kept[i].on_stop;
        }
    if (set_ && !set_->io_state(ar)) return false;
    // An empty set is passed through, so the archive has a set's data at this place even when
    // there is none.
    if (!set_) {
        sequence_set empty;
        if (!empty.io_state(ar)) return false;
    }
    uint32_t saved = seq_time_unknown;
    // The time is stored as an age, so it fits a different clock on load: 4980 at a clock of 5000
    // is saved as 20 and, read back at 900, becomes 880.
    if (writing)
        saved = last_time_ == seq_time_unknown ? seq_time_unknown
                                               : (now > last_time_ ? now - last_time_ : seq_time_now);
    io(ar, "_update_state_last_time", saved);
    if (!writing)
        last_time_ =
            saved == seq_time_unknown ? seq_time_unknown : (saved == seq_time_now ? now : now - saved);
    uint32_t n = count_;
    io(ar, "_seq_blends", n);
    if (ar.failed()) return false;
    if (!writing && n > channel_count) {
        log_printf("! skeleton_sequence: %u channels refused", n);
        ar.fail("too many sequence channels");
        return false;
    }
    for (uint32_t i = 0; i < n && !ar.failed(); ++i) {
        seq_blend& b = records_[i];
        uint8_t state = uint8_t(b.state);
        io(ar, "state", state);
        if (state == seq_free) {
            if (!writing) stop_channel(&b);
            continue;
        }
        if (!writing && state > seq_fading_out) {
            ar.fail("bad sequence channel state");
            return false;
        }
        str_shared name;
        if (writing && set_ && b.seq_idx < set_->sequences.size()) name = set_->sequences[b.seq_idx].name;
        // The sequence is stored by its name and not its index, so the order within the set may
        // change between save and load.
        io(ar, "seq_idx", io_crc(name));
        if (!writing) {
            // Stopped while its old state still stands, as stop_channel ignores a free record.
            stop_channel(&b);
            b.state = state;
            b.seq_idx = set_ && !name.empty() ? set_->find(name) : none;
        }
        // A record cut short is dropped whole: nothing half read plays.
        do {
            io(ar, "channel", b.channel);
            io(ar, "part_id", b.part_id);
            io(ar, "amount", b.amount);
            io(ar, "progress", b.progress);
            io(ar, "accrue", b.accrue);
            io(ar, "falloff", b.falloff);
            io(ar, "speed", b.speed);
            io(ar, "weight", b.weight);
            callback_ref::io(ar, 0, b.callback);
            io(ar, "callback_offset", b.callback_offset);
            uint32_t slots = b.slots.size();
            io(ar, "motion_blends", slots);
            if (ar.failed()) break;
            // Slots are fixed at creation: stored ones past them are read and dropped.
            for (uint32_t k = 0; k < slots && !ar.failed(); ++k) {
                motion_slot scratch;
                motion_slot& s = k < b.slots.size() ? b.slots[k] : scratch;
                bool has = writing && seq_live_motion(*player_, s) != nullptr;
                uint16_t part = has ? s.motion->p_id : uint16_t(0);
                uint32_t channel = s.channel;
                io(ar, "has_blend", has);
                io(ar, "part_id", part);
                io(ar, "channel", channel);
                if (writing || k >= b.slots.size()) continue;
                if (channel != s.channel) {
                    // Another set's layout: the slot's channel is its own, what it held is not.
                    s.motion = nullptr;
                    continue;
                }
                s.motion = has ? player_->find_motion_on_channel(channel, part) : nullptr;
                if (!s.motion && has)
                    for (uint32_t m = 0; m < player_->playing_count() && !s.motion; ++m)
                        if (playing_motion* p = player_->playing_at(m);
                            p->channel == channel && p->p_id == part)
                            s.motion = p;
            }
            uint32_t overrides = b.overrides.size();
            io(ar, "param_values", overrides);
            if (ar.failed()) break;
            // When loading, more than 65535 overrides or a failed allocation send the values into
            // scratch, which keeps the archive in step.
            const bool keep = writing || (overrides <= 0xFFFF && b.overrides.resize(overrides));
            for (uint32_t k = 0; k < overrides && !ar.failed(); ++k) {
                param_override scratch;
                param_override& o = keep ? b.overrides[k] : scratch;
                bool use = o.use_value != 0;
                io(ar, "use_value", use);
                io(ar, "value", o.value);
                o.use_value = use ? 1 : 0;
            }
            if (!writing && !keep) b.overrides.clear();
            io(ar, "flags", b.flags);
            if (ar.failed()) break;
        } while (false);
        if (ar.failed()) {
            if (!writing) stop_channel(&b);
            return false;
        }
        // What follows is for loading only. The result of attach_callbacks is ignored there, so a
        // load does not itself call a looped channel's callback.
        if (writing) continue;
        // The set has no such sequence. The record was still read to its end, so the next one
        // starts at the right place.
        if (b.seq_idx == none) {
            stop_channel(&b);
            continue;
        }
        // The player's callbacks of the corners are not saved: they are attached again.
        for (motion_slot& s : b.slots)
            if (seq_live_motion(*player_, s) && s.motion->callback.empty())
                attach_callbacks(s, (b.flags & seq_delta) != 0, (b.flags & seq_looped) != 0);
    }
    return !ar.failed();
}
