// net_interpolator: the short history of replicated states an entity keeps, and the state it takes
// 50 ms in the past, blended between the two states around that time or extrapolated for a
// little while past the newest one.
//
// Samples are kept newest first. After each push only the samples younger than 110 ms stay, never
// fewer than the two newest, and never more than 64: a peer may send one entity's states as fast
// as it likes, so the history is capped, the oldest dropped first. At ordinary rates the history
// fits its 10 inline samples and allocates nothing.
//
// A repeated query for the same time answers from the cache. The interpolator takes no lock: it is
// written by the receiver of replicated states and read by its entity's update, on one thread.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/math/vec_types.h"
#include "game/object/game_class_types.h"

// One decoded replicated state (the fields its kind carries; the others stay 0).
struct net_state {
    vec3f position{0, 0, 0};
    float heading = 0, pitch = 0;
    uint32_t brain_words[2] = {0, 0};
    float luminosity = 0, health = 0, value = 0;
    uint16_t packed_word = 0;
    uint8_t inventory_byte = 0;
};

// The kinds of replicated state, each with its own state and blend.
enum class interp_kind : uint8_t { npc, player, claymore, headquarter, item, world_object };
// The kind that carries a class's replicated state (actor: npc, mine: claymore, progress:
// headquarter, position: world object).
interp_kind interp_kind_of(net_kind k);

namespace net_interp {

struct npc_state {
    float position[4];
    float heading; // -pi to pi
    float pitch;   // -pi/2 to pi/2
    uint32_t words[2];
};
struct player_state {
    npc_state actor;
    float extra[2]; // luminosity, health
};
struct claymore_state {
    float position[4];
    float heading;
};
struct progress_state {
    float value; // 0 to 1
};
struct position_state {
    float position[4];
};

// Quantises an angle to 16 bits a turn and wraps it to [-pi, pi).
float quantise_angle(float a);
// a + (b - a) * t along the shorter arc, quantised.
float blend_angle(float a, float b, float t);

} // namespace net_interp

class net_interpolator {
  public:
    static constexpr uint32_t inline_samples = 10;
    static constexpr uint32_t max_samples = 64;
    static constexpr uint32_t keep_ms = 110;
    static constexpr uint32_t delay_ms = 50;
    static constexpr uint32_t window_end_ms = 999;

    virtual ~net_interpolator() = default;
    // On input the buffers hold the caller's values; on true they receive the first
    // min(size, state size) bytes of the start state and the blended state. time 0: the clock
    // minus 50 ms. extrapolated is always written.
    virtual bool interpolate_net_state(void* from_state, void* state, uint32_t size, int& extrapolated,
                                       uint32_t time = 0) = 0;
    // Empties the history back to its inline storage; the cache stays.
    virtual void reset() = 0;
    // Files a decoded state of the entity's kind.
    virtual bool push_net_state(const net_state& s, uint32_t time, uint32_t now) = 0;
    virtual interp_kind kind() const = 0;
    virtual uint32_t state_size() const = 0;
    virtual uint32_t sample_count() const = 0;
    virtual uint32_t sample_time(uint32_t i) const = 0; // i = 0 the newest
    virtual bool samples_inline() const = 0;

    // The session's millisecond clock (the game object installs it); 0 while none is installed.
    static uint32_t clock();
};

// The millisecond clock replicated states are stamped and sampled on.
class net_clock {
  public:
    virtual uint32_t now_ms() = 0;

  protected:
    ~net_clock() = default;
};
// Installs the clock (null: none); answers the one it replaced.
net_clock* net_clock_install(net_clock* c);

template <class State> class net_interpolator_of final : public net_interpolator {
  public:
    using state_type = State;
    struct sample {
        State state;
        uint32_t time;
    };

    explicit net_interpolator_of(interp_kind k) : kind_(k) {}

    bool push_sample(const State& s, uint32_t time, uint32_t now);
    bool interpolate_net_state(void* from_state, void* state, uint32_t size, int& extrapolated,
                               uint32_t time = 0) override;
    void reset() override { samples_.reset(); }
    bool push_net_state(const net_state& s, uint32_t time, uint32_t now) override;
    interp_kind kind() const override { return kind_; }
    uint32_t state_size() const override { return sizeof(State); }
    uint32_t sample_count() const override { return samples_.size(); }
    uint32_t sample_time(uint32_t i) const override { return samples_[i].time; }
    bool samples_inline() const override { return samples_.is_inline(); }
    const State& sample_state(uint32_t i) const { return samples_[i].state; }

  private:
    bool answer(void* from_state, void* state, uint32_t size) const;

    const interp_kind kind_;
    u_small_vector<sample, inline_samples> samples_;
    State from_{};
    uint32_t from_time_ = 0xFFFFFFFFu;
    State blended_{};
    uint32_t last_time_ = 0xFFFFFFFFu;
    uint8_t extrapolated_ = 0;
    uint8_t have_result_ = 0;
};

// The interpolator of a class's kind; null when the heap refuses it.
net_interpolator* make_net_interpolator(net_kind k);
