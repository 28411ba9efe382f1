// gameplay_sound_schemes: one owner's player of sound schemes. Each play waits a random start
// delay, plays the scheme's sound, keeps its slot for the rest of the sound plus a random pause,
// and obeys priorities and masks: a new sound replaces the playing ones it shares a mask bit with.
// Slots come from pages of 16 kept while the player lives, so plays allocate nothing after warm-up.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"
#include "sound/manager/sound_placement.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_schemes.h"

class sound_manager;

struct sound_scheme_instance {
    enum : uint32_t {
        non_positional = 1,
        option1 = 2,
        option2 = 4,
        must_stop = 8,
        started = 16,
    };
    ref_ptr<sound_scheme_entry> scheme;
    sound_ref sound;
    // What the AI hears of the play while it sounds (null before it starts and for no owner).
    ref_ptr<sound_placement> params;
    vec3f hearing{0.0f, 0.0f, 0.0f};
    bool with_hearing = false;
    uint32_t start_time = 0;
    uint32_t stop_time = 0;
    float volume = 1.0f;
    uint32_t flags = 0;
    sound_scheme_instance* next_free = nullptr;
};

class gameplay_sound_schemes {
  public:
    explicit gameplay_sound_schemes(sound_manager* sounds) : sounds_(sounds) {}
    // Set while nothing plays.
    void set_sound_manager(sound_manager* sounds) { sounds_ = sounds; }
    gameplay_sound_schemes(const gameplay_sound_schemes&) = delete;
    gameplay_sound_schemes& operator=(const gameplay_sound_schemes&) = delete;
    virtual ~gameplay_sound_schemes();

    virtual void set_owner(const weak_ref& owner) { owner_ = owner; }
    virtual void frame();
    // Where a positional sound is; false for none (the sound stays where it is). This kind asks
    // the owner entity; without a live owner there is no position.
    virtual bool sound_position(vec3f& out, bool starting);
    // The game clock in ms.
    virtual uint32_t now_ms() const;

    // Stops every play and takes the entries of the named set; an unknown set is logged and the
    // entries stay.
    void choose_set(const str_shared& name);
    // False when no entry has the name. hearing (null: none) goes with what the AI hears of the
    // play (see sound_anchor). Whether the last play took a slot (the entry may be held off by
    // what already plays) is kept for the logs.
    bool play(const str_shared& name, bool non_positional, bool opt1, bool opt2, float volume,
              const vec3f* hearing = nullptr);
    bool last_play_started() const { return last_play_started_; }
    // The start time of the play, 0 when refused.
    uint32_t start(sound_scheme_entry* e, bool non_positional, bool opt1, bool opt2, uint8_t force_out,
                   float volume, const vec3f* hearing = nullptr);
    bool stop_scheme(const sound_scheme_entry* e, bool fade, float fade_time);
    void stop_all();
    bool is_playing(const str_shared& name);
    // One of the active sounds is a breath ("breath_0" .. "breath_4"); held under the list's lock
    // only for the walk.
    bool breath_playing();
    int32_t playing_count();
    void set_blocked_mask(uint32_t mask);
    void stop_masked(uint32_t mask);
    sound_scheme_entry* find_entry(const str_shared& name) const;

    uint32_t scheme_count() const { return schemes_.size(); }
    uint32_t active_count() const { return active_.size(); }
    sound_scheme_instance* active(uint32_t i) const { return active_[i]; }
    uint32_t page_count() const { return pages_.size(); }
    uint32_t blocked_mask() const { return blocked_mask_; }

    // A random time between two bounds in seconds, as ms.
    static uint32_t random_time(float min_s, float max_s);

  protected:
    sound_manager* sounds_;
    weak_ref owner_;

  private:
    bool admits(const sound_scheme_entry& e, uint8_t force) const;
    void play_slot(sound_scheme_instance& s, const vec3f* position, uint32_t now);
    void stop_slot(sound_scheme_instance& s, float seconds, uint32_t now);
    void release_slot(sound_scheme_instance* s);
    void stop_masked_locked(uint32_t mask);
    sound_scheme_instance* take_slot();

    ref_ptr<sound_scheme_set> scheme_set_;
    spin_lock list_lock_;
    u_vector<sound_scheme_entry*> schemes_;
    u_vector<sound_scheme_instance*> active_;
    spin_lock pool_lock_;
    sound_scheme_instance* free_list_ = nullptr;
    u_small_vector<sound_scheme_instance*, 16> pages_;
    uint32_t blocked_mask_ = 0;
    bool last_play_started_ = false;
};
