// The level's characters as the speech manager sees them: every living human with speech groups
// within the asked box becomes a speaker whose lines play at its head and follow it.
#pragma once

#include "core/containers/u_vector.h"
#include "sound/speech/speech_manager.h"

class level_speakers final : public speech::actor_source {
  public:
    level_speakers() = default;
    level_speakers(const level_speakers&) = delete;
    level_speakers& operator=(const level_speakers&) = delete;
    ~level_speakers() { clear(); }

    void speakers_in_box(const vec3f& centre, const vec3f& half, u_vector<speech::actor*>& out) override;
    // The character's speaker, made on first ask; null for none or when memory runs out.
    speech::actor* speaker_of(class human* h);
    // The manager that may hold a request of a speaker: told before the speaker goes.
    void set_manager(speech::manager* m) { manager_ = m; }
    // The level goes: every speaker's line stops and the speakers with it.
    void clear();
    uint32_t known() const { return known_.size(); }

  private:
    u_vector<speech::actor*> known_;
    speech::manager* manager_ = nullptr;
};
