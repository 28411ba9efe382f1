// hud_sound_table: the HUD's own short sounds by id (a pickup, a weapon change, a refused action,
// a lamp, the three kinds of hit feedback). Each id names alternatives; a play picks one at random
// (the table's own generator), stops it if it still sounds and starts it again, at the listener or
// for a world object. Ids are the interned names of hud_sound_names and compare as shared strings.
//
// Threads: plays come from the game update and the HUD's event handlers. The arrays are fixed
// after load; each alternative's restart runs under its own busy word, and a caller that finds it
// taken drops its request. The seed is a relaxed atomic: concurrent picks may draw alike.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "sound/manager/sound_ref.h"

class archive_stream;

// The process-wide HUD sound ids, in their fixed order, interned once under a lock.
struct hud_sound_names {
    str_shared default_, take_object, change_weapon, take_ammo_default, take_ammo_money, filter, grenade,
        knife, medkit, arrow, lamp_on, lamp_off, hit, attach_hit, friend_hit, cant_use;
    static const hud_sound_names& get();
};

// What the table asks of the world: the level's state and player, an owner's sound bone and
// position, the sound manager's find and play.
class hud_sound_world {
  public:
    virtual uint32_t level_state() = 0;
    virtual bool is_player(const weak_ref& owner) = 0;
    // False when the owner is no live object.
    virtual bool owner_sound(const weak_ref& owner, str_shared& bone, vec3f& position, bool& relative) = 0;
    virtual void find(sound_ref& out, const str_shared& name) = 0;
    virtual void play(sound_ref& ref, const sound_params& params, const weak_ref& owner) = 0;

  protected:
    ~hud_sound_world() = default;
};
hud_sound_world& hud_sound_game_world();

struct hud_sub_sound {
    hud_sub_sound() = default;
    hud_sub_sound(hud_sub_sound&& o) noexcept
        : sound(static_cast<sound_ref&&>(o.sound)), busy(o.busy.load()) {}
    sound_ref sound;
    std::atomic<int32_t> busy{0};
};

struct hud_sound_entry {
    u_vector<hud_sub_sound> sub_sounds;
    str_shared sound_id;
};

class hud_sound_table {
  public:
    // "sounds" records of "sound_id" and "sub_sounds" records of "sound"; appends.
    bool load(archive_stream& ar, hud_sound_world& world);
    void save(archive_stream& ar) const;
    hud_sub_sound* pick(const str_shared& id);
    void play(const str_shared& id, float volume, const weak_ref& owner, uint8_t at_object,
              hud_sound_world& world);
    bool is_playing(const str_shared& id);

    uint32_t size() const { return entries.size(); }
    u_vector<hud_sound_entry> entries;
    std::atomic<int32_t> seed{1};
};
