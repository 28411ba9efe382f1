#include "game/level/level_speakers.h"

#include <new>

#include "core/refs/ref_counted.h"
#include "game/npc/npc_classes.h"
#include "game/session/entities/entity_manager.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_schemes.h"

namespace {

// A speaker's mouth above its feet.
constexpr float mouth_height = 1.6f;

class human_speaker final : public speech::actor {
  public:
    explicit human_speaker(human* h) { entity.set_object(h); }
    ~human_speaker() override { line.release(); }

    human* who() const { return entity.get<human>(); }
    const str_shared& speech_name() const override {
        static const str_shared none;
        const human* h = who();
        return h ? h->name : none;
    }
    uint32_t allowed_group_count() const override {
        const human* h = who();
        return h ? h->speech_groups.size() : 0;
    }
    const str_shared& allowed_group(uint32_t i) const override { return who()->speech_groups[i]; }
    uint8_t friend_type() const override {
        const human* h = who();
        return h ? h->friend_type : 0;
    }
    float speech_health() const override {
        const human* h = who();
        return h ? h->health : 0.0f;
    }
    vec3f speech_position() const override {
        const human* h = who();
        if (!h) return {0.0f, 0.0f, 0.0f};
        return {h->world.m[3][0], h->world.m[3][1] + mouth_height, h->world.m[3][2]};
    }
    bool play_phrase(const dialog_scheme_item& item) override {
        human* h = who();
        if (!h || !g_sound) return false;
        sound_find(line, item.sound);
        sound_params p;
        p.flags = sound_params::flag_position | sound_params::flag_game_clock;
        p.position = speech_position();
        p.entity = h;
        weak_ref owner;
        owner.set_object(h);
        return g_sound->play(line, p, 0, owner);
    }
    bool phrase_playing() const override { return line.is_playing(); }
    void stop_phrase() override { line.cancel(); }

    weak_ref entity;
    sound_ref line;
};

} // namespace

void level_speakers::speakers_in_box(const vec3f& c, const vec3f& half, u_vector<speech::actor*>& out) {
    // Speakers whose character is gone go first: nobody holds them past this call.
    for (uint32_t i = 0; i < known_.size();) {
        if (static_cast<human_speaker*>(known_[i])->who()) {
            ++i;
            continue;
        }
        delete known_[i];
        known_[i] = known_.back();
        known_.pop_back();
    }
    entity_manager* em = g_entity_manager;
    if (!em) return;
    u_vector32<ref_ptr<uobject>> all;
    em->numbered_entities(all);
    for (const ref_ptr<uobject>& o : all) {
        human* h = uobject_cast<human>(o.get());
        if (!h || h->speech_groups.empty() || !(h->health > 0.0f)) continue;
        const float* p = h->world.m[3];
        if (p[0] < c.x - half.x || p[0] > c.x + half.x || p[1] < c.y - half.y || p[1] > c.y + half.y ||
            p[2] < c.z - half.z || p[2] > c.z + half.z)
            continue;
        speech::actor* a = nullptr;
        for (speech::actor* k : known_)
            if (static_cast<human_speaker*>(k)->who() == h) a = k;
        if (!a) {
            a = new (std::nothrow) human_speaker(h);
            if (!a || !known_.push_back(a)) {
                delete a;
                continue;
            }
        }
        out.push_back(a);
    }
}

void level_speakers::clear() {
    for (speech::actor* a : known_)
        delete a;
    known_.clear();
}
