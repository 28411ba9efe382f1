// The faces' speech sounds: each is a sound_ref the sound manager plays as any other sound, so a
// speech without sound data still runs for its length and ends.
#include <new>

#include "animation/facial/facial_controller.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_schemes.h"

namespace {

sound_ref& ref(void* h) {
    return *static_cast<sound_ref*>(h);
}

// Each handle is a heap sound_ref behind a void pointer. create gives null when memory runs out
// and destroy accepts null, but the other methods that take a handle dereference it, so they need
// one that create returned and destroy has not taken yet.
class ref_speech_sounds final : public anim_speech_sounds {
  public:
    void* create() override { return new (std::nothrow) sound_ref; }
    void destroy(void* h) override { delete static_cast<sound_ref*>(h); }
    // The first enabled item of that name with a sound wins, in the set's order. With no sound
    // manager, no such set or no match it returns false and leaves sound as it was.
    bool pick(const str_shared& scheme, const str_shared& item, str_shared& sound) override {
        ref_ptr<sound_scheme_set> set =
            g_sound ? g_sound->find_scheme_set(scheme) : ref_ptr<sound_scheme_set>();
        if (!set) return false;
        for (const ref_ptr<dialog_scheme_item>& i : set->items)
            if (i && i->enabled && i->name == item && !i->sound.empty()) {
                sound = i->sound;
                return true;
            }
        return false;
    }
    bool play(void* h, const str_shared& name, const play_request& r, const weak_ref& owner) override {
        sound_ref& s = ref(h);
        sound_find(s, name);
        if (!g_sound || s.name.empty()) return false;
        sound_params p;
        p.flags = r.flags;
        p.factor = r.parameter;
        p.bus = r.bus;
        p.delay_ms = r.delay_ms;
        p.start_offset_us = r.start_us;
        p.position = {r.position.x, r.position.y, r.position.z};
        return g_sound->play(s, p, r.filter, owner);
    }
    bool playing(void* h) override {
        sound_ref& s = ref(h);
        s.drop_finished();
        return s.is_playing();
    }
    void stop(void* h, float fade) override {
        sound_ref& s = ref(h);
        // A fade of 0.01 seconds or less takes the cancel path, so a zero fade never reaches
        // stop_fade.
        if (fade > 0.01f)
            s.stop_fade(fade);
        else
            s.cancel();
    }
    void set_volume(void* h, float v) override { ref(h).set_volume(v); }
    void set_position(void* h, const vec4f& p) override { ref(h).set_position(p); }
    bool state(void* h, sound_state& out) override {
        sound_ref& s = ref(h);
        // Dropped first, so a sound that has ended reads as none: the call returns false and out
        // keeps its old values.
        s.drop_finished();
        if (!s.sound) return false;
        out.name = s.name;
        out.volume = s.sound->volume;
        out.time = s.sound->played_seconds;
        out.filter = s.sound->filter;
        out.bus = s.sound->params.bus;
        out.flag = (s.sound->params.flags & 0x20u) != 0;
        out.position = {s.sound->position.x, s.sound->position.y, s.sound->position.z};
        return true;
    }
} g_ref_speech_sounds;

// The constructor runs during static initialisation, after that of g_ref_speech_sounds, which is
// defined above it in the same file.
struct install_speech_sounds {
    install_speech_sounds() { anim_set_speech_sounds(&g_ref_speech_sounds); }
} g_install_speech_sounds;

} // namespace
