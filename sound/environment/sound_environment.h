// The listener's acoustic surroundings: the reverb presets ("sound_effects" of sounds.bin) and the
// echo presets ("echos"), and the environment of two slots that the sound zone around the listener
// selects by name and level. A slot blends its level towards the selected one (rising 1 a second,
// falling a quarter of that) and stops once it reaches 0; the reverb slot drives the reverb
// processor (its decay `new_time` and level `new_level`) and the distance-dependent reverb send of
// the positional channels. The echo preset's delays, feedback and filters are kept and written
// back; only its gains are computed (echo_gains).
//
// Threads: select and update on the sound update's thread; the mix reads the reverb slot's
// applied level and processing flag (single words) and runs process_bus under the update lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "sound/environment/reverb_processor.h"

class archive_stream;

struct reverb_preset : ref_object {
    str_shared name;
    float wet_dry_mix = 0.0f;
    uint32_t reflections_delay = 0;
    uint8_t reverb_delay = 0, rear_delay = 0, position_left = 0, position_right = 0;
    uint8_t position_matrix_left = 0, position_matrix_right = 0, early_diffusion = 0, late_diffusion = 0;
    uint8_t low_eq_gain = 0, low_eq_cutoff = 0, high_eq_gain = 0, high_eq_cutoff = 0;
    float room_filter_freq = 0.0f, room_filter_main = 0.0f, room_filter_hf = 0.0f;
    float reflections_gain = 0.0f, reverb_gain = 0.0f, decay_time = 0.0f, density = 0.0f;
    float room_size = 0.0f;
    float min_distance = 0.0f, critical_distance = 1.0f, max_distance = 0.0f, min_reverb = 0.0f;
    float new_time = 0.0f, new_level = 0.0f;

    // Reads or writes the record by the archive's direction; false when it failed.
    bool io(archive_stream& ar);
};

struct echo_preset : ref_object {
    struct listener_part {
        float level = 0.0f, min_distance = 0.0f, max_distance = 0.0f, min_echo = 0.0f, max_echo = 0.0f;
        float base_distance = 0.0f;
        uint16_t delay[4] = {};
        float feedback = 0.0f, fbc[3] = {}, lpf_cutoff = 0.0f, lpf_q = 0.0f, hpf_cutoff = 0.0f, hpf_q = 0.0f;
    };
    struct source_part {
        float level = 0.0f, min_distance = 0.0f, max_distance = 0.0f, min_echo = 0.0f, max_echo = 0.0f;
        uint16_t delay[3] = {};
        float feedback = 0.0f, tap_gain[3] = {}, lpf_cutoff = 0.0f, lpf_q = 0.0f, hpf_cutoff = 0.0f,
              hpf_q = 0.0f;
    };
    str_shared name;
    listener_part listener;
    source_part source;

    bool io(archive_stream& ar);
};

class sound_environment;

class environment_slot {
  public:
    enum kind_t : uint32_t { reverb_kind = 0, echo_kind = 1 };
    environment_slot(sound_environment& owner, uint32_t kind) : owner_(owner), kind_(kind) {}
    virtual ~environment_slot() = default;

    // The preset of that name at that level: a new one starts the slot and its level blends there;
    // an unknown one fades the level to 0. The same name again, or no name where none is set, does
    // nothing.
    void select(const str_shared& name, float level);
    // The blend by dt seconds, then apply; at 0 the slot stops.
    void update(float dt);

    virtual void apply(float level) { (void)level; }
    virtual void start() { active = true; }
    virtual void stop() { active = false; }

    uint32_t kind() const { return kind_; }
    const ref_counted* preset_object() const { return preset_.get(); }
    const reverb_preset* reverb() const;
    const echo_preset* echo() const;

    float level = 0.0f;
    float target = 0.0f;
    bool active = false;

  protected:
    sound_environment& owner_;
    uint32_t kind_;
    ref_ptr<ref_counted> preset_;
};

class reverb_slot final : public environment_slot {
  public:
    explicit reverb_slot(sound_environment& owner) : environment_slot(owner, reverb_kind) {}
    void apply(float level) override { applied_level.store(level, std::memory_order_relaxed); }
    // Active; the processor configured and processing when the preset's decay time is above 0.
    void start() override;
    void stop() override;

    std::atomic<float> applied_level{0.0f};
    std::atomic<bool> processing{false};
    reverb_processor processor;
};

class sound_environment {
  public:
    sound_environment();

    // The library's presets, each sorted by the identity of its interned name.
    bool add_reverb(reverb_preset* p);
    bool add_echo(echo_preset* p);
    void clear_presets();
    // Kind 0 reverb, 1 echo; null for another kind or an unknown name.
    const ref_counted* find_preset(uint32_t kind, const str_shared& name) const;
    uint32_t reverb_count() const { return reverbs_.size(); }
    uint32_t echo_count() const { return echoes_.size(); }
    const reverb_preset* reverb_at(uint32_t i) const {
        return i < reverbs_.size() ? reverbs_[i].get() : nullptr;
    }
    const echo_preset* echo_at(uint32_t i) const { return i < echoes_.size() ? echoes_[i].get() : nullptr; }

    void select(const str_shared& reverb, float reverb_level, const str_shared& echo, float echo_level);
    void update(float dt);

    // A positional channel's reverb send at distance d with its preset's factor (0 without a preset).
    float reverb_send(float distance, float factor) const;
    // Four wall echo gains and the source's, of a source at `direction` (listener frame: x right, z
    // ahead) and distance d with the channel's factor; false (nothing written) without an echo preset.
    bool echo_gains(const vec3f& direction, float distance, float factor, float walls[4],
                    float* source) const;
    // The reverb over a bus of two planes, then its applied level; false (bus untouched) while the
    // reverb does not process.
    bool process_bus(float* planes, uint32_t frames);

    reverb_slot reverb;
    environment_slot echo;

  private:
    u_vector<ref_ptr<reverb_preset>> reverbs_;
    u_vector<ref_ptr<echo_preset>> echoes_;
};
