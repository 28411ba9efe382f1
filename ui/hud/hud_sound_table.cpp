/*
 * Fills the sound table from an archive, writes it back, and starts or queries its sounds through
 * a hud_sound_world. Loading hands each stored name to the world's find, so a play has only to
 * pick an alternative, claim its busy word and restart it. The adapter for the running game
 * answers from the level, the owner object and the sound manager. Concurrent plays share the seed
 * and the busy words; the arrays carry no lock, so loading must be over before plays begin.
 */
#include "ui/hud/hud_sound_table.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "game/level/igame_level.h"
#include "game/entity/uobject/uobject.h"
#include "sound/manager/sound_manager.h"

const hud_sound_names& hud_sound_names::get() {
    static spin_lock lock;
    // Set after the last name is assigned, so under the lock a non-null pointer means the full set
    // is ready.
    static hud_sound_names* names = nullptr;
    lock_guard<spin_lock> g(lock);
    if (!names) {
        static hud_sound_names n;
        n.default_ = str_shared("default"), n.take_object = str_shared("take_object");
        n.change_weapon = str_shared("change_weapon"), n.take_ammo_default = str_shared("take_ammo_default");
        n.take_ammo_money = str_shared("take_ammo_money"), n.filter = str_shared("filter");
        n.grenade = str_shared("grenade"), n.knife = str_shared("knife"), n.medkit = str_shared("medkit");
        n.arrow = str_shared("arrow"), n.lamp_on = str_shared("lamp_on"), n.lamp_off = str_shared("lamp_off");
        n.hit = str_shared("hit"), n.attach_hit = str_shared("attach_hit"),
        n.friend_hit = str_shared("friend_hit");
        n.cant_use = str_shared("cant_use");
        names = &n;
    }
    return *names;
}

namespace {

class game_sound_world final : public hud_sound_world {
  public:
    uint32_t level_state() override {
        // The level's own state counter arrives with the level; a level runs while the engine does.
        return g_level ? 5u : 0u;
    }
    bool is_player(const weak_ref& owner) override {
        // The test for an empty link keeps an ownerless request from matching a level whose player
        // entity is null.
        return g_level && !owner.empty() && owner.get<uobject>() == g_level->player_entity();
    }
    // Position is the translation row of the owner's world matrix. The bone comes back empty and
    // relative false; on a false return the outputs are left untouched.
    bool owner_sound(const weak_ref& owner, str_shared& bone, vec3f& position, bool& relative) override {
        uobject* o = owner.get<uobject>();
        if (!o || !o->is_alive()) return false;
        bone = str_shared();
        position = vec3f{o->world.m[3][0], o->world.m[3][1], o->world.m[3][2]};
        relative = false;
        return true;
    }
    void find(sound_ref& out, const str_shared& name) override { sound_find(out, name); }
    void play(sound_ref& ref, const sound_params& params, const weak_ref& owner) override {
        if (g_sound) g_sound->play(ref, params, 0, owner);
    }
};

} // namespace

hud_sound_world& hud_sound_game_world() {
    static game_sound_world w;
    return w;
}

bool hud_sound_table::load(archive_stream& ar, hud_sound_world& world) {
    uint32_t count = 0;
    return io_array(ar, 0, "sounds", "rec_%04d", count, [&](archive_stream& rec, uint32_t) {
        hud_sound_entry e;
        bool ok = io(rec, "sound_id", e.sound_id);
        uint32_t n = 0;
        // Stands left of "&& ok" so the alternatives are read even when the id failed.
        ok = io_array(rec, 0, "sub_sounds", "rec_%04d", n,
                      [&](archive_stream& sub, uint32_t) {
                          str_shared name;
                          const bool fine = io(sub, "sound", io_tagged(archive_string_kind::sound, name));
                          hud_sub_sound s;
                          // A record without a name skips find but is still appended, so it keeps
                          // its place among the alternatives.
                          if (!name.empty()) world.find(s.sound, name);
                          // An alternative that cannot be appended is dropped.
                          e.sub_sounds.push_back(static_cast<hud_sub_sound&&>(s));
                          return fine;
                      }) &&
             ok;
        // Appended even when a read failed, so a false result can leave the table partly filled.
        entries.push_back(static_cast<hud_sound_entry&&>(e));
        return ok;
    });
}

void hud_sound_table::save(archive_stream& ar) const {
    uint32_t count = entries.size();
    io_array(ar, 0, "sounds", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        str_shared id = entries[i].sound_id;
        io(rec, "sound_id", id);
        uint32_t n = entries[i].sub_sounds.size();
        io_array(rec, 0, "sub_sounds", "rec_%04d", n, [&](archive_stream& sub, uint32_t k) {
            str_shared name = entries[i].sub_sounds[k].sound.name;
            io(sub, "sound", io_tagged(archive_string_kind::sound, name));
            return true;
        });
        return true;
    });
}

// The first entry with the id decides, even when it has no alternatives; a later duplicate is not
// reached. The pointer goes into the table's own array and lasts while that array is not changed.
hud_sub_sound* hud_sound_table::pick(const str_shared& id) {
    for (hud_sound_entry& e : entries) {
        if (!(e.sound_id == id)) continue;
        const uint32_t n = e.sub_sounds.size();
        if (n == 0) return nullptr;
        if (n == 1) return &e.sub_sounds[0];
        int32_t s = seed.load(std::memory_order_relaxed);
        // Stepped in unsigned arithmetic, where wrapping is defined. From seed 1 the new state is
        // 2745024; its upper bits give 41, and with three alternatives 41 % 3 picks index 2.
        s = int32_t(uint32_t(s) * 214013u + 2531011u);
        seed.store(s, std::memory_order_relaxed);
        const uint32_t r = (uint32_t(s) >> 16) & 0x7FFFu;
        return &e.sub_sounds[r % n];
    }
    return nullptr;
}

void hud_sound_table::play(const str_shared& id, float volume, const weak_ref& owner, uint8_t at_object,
                           hud_sound_world& world) {
    if (world.level_state() < 5) return;
    const bool player = world.is_player(owner);
    const bool positional = at_object && !player;
    hud_sub_sound* s = pick(id);
    if (!s) return;
    int32_t free_word = 0;
    // Acquire pairs with the release store at the end, so the next holder sees this restart
    // finished. The strong form fails only when the word is really taken, so no request is lost to
    // a spurious failure.
    if (!s->busy.compare_exchange_strong(free_word, -1, std::memory_order_acquire)) return;
    s->sound.cancel();
    sound_params p;
    str_shared bone;
    vec3f at{};
    bool relative = false;
    // The player's own sounds skip the owner lookup. An owner that is not alive lands here too, so
    // at_object has no effect for it.
    if (player || !world.owner_sound(owner, bone, at, relative)) {
        p.flags = 0x26;
        p.name = str_shared("");
        world.play(s->sound, p, weak_ref());
    } else if (positional) {
        p.flags = 0x824;
        p.name = bone;
        p.position = at;
        world.play(s->sound, p, owner);
    } else {
        p.flags = 0x24 | (relative ? 0x02u : 0u);
        p.name = bone;
        world.play(s->sound, p, owner);
    }
    // Set before the busy word is let go, so no other play can restart the alternative in between.
    s->sound.set_volume(volume);
    s->busy.store(0, std::memory_order_release);
}

// Unlike pick, this looks through each entry with the id. Finished sounds are dropped first, so
// one that has ended does not count as playing.
bool hud_sound_table::is_playing(const str_shared& id) {
    for (hud_sound_entry& e : entries) {
        if (!(e.sound_id == id)) continue;
        for (hud_sub_sound& s : e.sub_sounds) {
            s.sound.drop_finished();
            if (s.sound.sound) return true;
        }
    }
    return false;
}
