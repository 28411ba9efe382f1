/*
 * Answers a hit with screen particles and a camera track, chosen from two tables indexed by hit
 * type. load() rebuilds both tables and asks the world to preload the tracks; the two play methods
 * look up the hit's type, pick a slot and hand the effect to the world. Types without a record
 * stay in the tables as undefined sets, which playing and saving pass over. One cooldown time is
 * shared by the camera tracks of all hit types.
 */
#include "ui/hud/combat/hud_hit_effects.h"

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "game/weapons/bullets/hit_desc.h"

#include <cstdio>

namespace {

// Hit types run from 0 to 65534 and slot ids from 0 to 15.
constexpr uint32_t max_sets = 65535, max_slots = 16;

// The tag the hit tracks carry, interned once.
const str_shared& hit_mark_tag() {
    static spin_lock lock;
    static const str_shared* tag = nullptr;
    // Held over the test and the creation, so that two threads calling for the first time cannot
    // both set the tag. The string is static, so the returned reference stays valid after the lock
    // is let go.
    lock_guard<spin_lock> g(lock);
    if (!tag) {
        static const str_shared t("hit_mark");
        tag = &t;
    }
    return *tag;
}

// The set of that hit type, the table grown to it; null (with a line) past the table's limit.
template <class Set> Set* set_for(u_vector<Set>& sets, uint32_t id, const char* table) {
    // The table grows to the id plus one, so the limit bounds what a single record can allocate.
    if (id >= max_sets) {
        log_printf("~ [hud] hit effects: %s record of hit type %u skipped", table, id);
        return nullptr;
    }
    // A record of type 5 in an empty table adds six sets, and 0 to 4 stay undefined until their
    // own records come. Growing may move the sets, so the returned pointer is good only until the
    // next call for the same table.
    while (sets.size() <= id)
        if (!sets.push_back(Set())) return nullptr;
    return &sets[id];
}

} // namespace

bool hud_hit_effects::load(archive_stream& ar, hud_hit_world& world) {
    // Emptied first, so that nothing of an earlier load is left for types the new settings do not
    // name.
    screen_sets.free();
    track_sets.free();
    uint32_t n = 0;
    bool ok = io_array(ar, 0, "hit_screen_particles", "rec_%04d", n, [&](archive_stream& rec, uint32_t) {
        uint32_t id = 0;
        uint8_t type_id = 0;
        bool fine = io(rec, "id", id);
        fine = io(rec, "type_id", type_id) && fine;
        hit_screen_particle_set* set = set_for(screen_sets, id, "screen particle");
        // The whole set is reset before its slots are read: a second record of the same type
        // replaces the first, slots included, instead of mixing with it.
        if (set) *set = hit_screen_particle_set(), set->defined = 1, set->type_id = type_id;
        uint32_t k = 0;
        fine =
            io_array(
                rec, 0, "hit_screen_particles_arr", "rec_%04d", k,
                [&](archive_stream& slot, uint32_t) {
                    uint8_t sid = 0;
                    hit_screen_particle_slot s;
                    int32_t x = 0, y = 0;
                    bool good = io(slot, "id", sid);
                    good =
                        io(slot, "particle", io_tagged(archive_string_kind::particles, s.particle)) && good;
                    good = io(slot, "particle_m", io_tagged(archive_string_kind::particles, s.particle_m)) &&
                           good;
                    good =
                        io(slot, "particle_gm", io_tagged(archive_string_kind::particles, s.particle_gm)) &&
                        good;
                    good = io(slot, "x", x) && good;
                    good = io(slot, "y", y) && good;
                    // Only the low byte, as a signed value.
                    s.x = int8_t(uint8_t(x)), s.y = int8_t(uint8_t(y));
                    // A slot past the limit is told and dropped, but does not make the load fail.
                    if (sid >= max_slots) {
                        log_printf("~ [hud] hit effects: screen particle slot %u skipped", unsigned(sid));
                        return good;
                    }
                    // For a refused hit type the slots are still read, only not kept.
                    if (!set) return good;
                    // The count is the highest id plus one, not the number of records: ids 0 and 3
                    // give 4, with slots 1 and 2 left empty.
                    if (set->slot_count <= sid) set->slot_count = uint16_t(sid + 1);
                    set->slots[sid] = s;
                    return good;
                }) &&
            fine;
        return fine;
    });
    n = 0;
    ok = io_array(ar, 0, "hit_camera_tracks", "rec_%04d", n,
                  [&](archive_stream& rec, uint32_t) {
                      uint32_t id = 0;
                      hit_camera_track_set t;
                      bool fr = false, dh = false, dd = false;
                      bool fine = io(rec, "id", id);
                      fine = io(rec, "force_restart", fr) && fine;
                      fine = io(rec, "depend_from_hit", dh) && fine;
                      fine = io(rec, "depend_from_direction", dd) && fine;
                      fine = io(rec, "cooldown", t.cooldown) && fine;
                      fine = io(rec, "min_hit", t.min_hit) && fine;
                      fine = io(rec, "max_hit", t.max_hit) && fine;
                      fine = io(rec, "min_factor", t.min_factor) && fine;
                      fine = io(rec, "max_factor", t.max_factor) && fine;
                      t.defined = 1, t.force_restart = fr, t.depend_from_hit = dh,
                      t.depend_from_direction = dd;
                      hit_camera_track_set* set = set_for(track_sets, id, "camera track");
                      // Has to come before the slots are read, because the assignment replaces the
                      // slots and their count too.
                      if (set) *set = t;
                      uint32_t k = 0;
                      fine = io_array(rec, 0, "hit_camera_track_arr", "rec_%04d", k,
                                      [&](archive_stream& slot, uint32_t) {
                                          uint8_t sid = 0;
                                          hit_camera_track_slot s;
                                          bool good = io(slot, "id", sid);
                                          good = io(slot, "dmg", s.dmg) && good;
                                          good = io(slot, "count", s.count) && good;
                                          good = io(slot, "track", s.track) && good;
                                          if (sid >= max_slots) {
                                              log_printf("~ [hud] hit effects: camera track slot %u skipped",
                                                         unsigned(sid));
                                              return good;
                                          }
                                          // Slots of a refused set leave here, so their tracks are
                                          // not preloaded either.
                                          if (!set) return good;
                                          if (set->slot_count <= sid) set->slot_count = uint16_t(sid + 1);
                                          set->slots[sid] = s;
                                          // Slots of no variants are never preloaded.
                                          for (uint32_t i = 0; !s.track.empty() && i < s.count; ++i) {
                                              char name[160];
                                              // A track "hit" with a count of 3 preloads "hit_0",
                                              // "hit_1" and "hit_2". play_camera_track() builds
                                              // its names with the same format and buffer size, so
                                              // a long name is cut alike in both places.
                                              std::snprintf(name, sizeof name, "%s_%u", s.track.c_str(), i);
                                              world.precache_track(str_shared(name));
                                          }
                                          return good;
                                      }) &&
                             fine;
                      return fine;
                  }) &&
         ok;
    // A cooldown begun under the old settings must not hold back the new ones.
    next_track_time = 0;
    return ok && !ar.failed();
}

void hud_hit_effects::save(archive_stream& ar) const {
    uint32_t defined = 0;
    for (const hit_screen_particle_set& s : screen_sets)
        defined += s.defined;
    // Maps record numbers to hit types: with types 2 and 7 defined, record 0 is written with id 2
    // and record 1 with id 7.
    u_vector<uint32_t> ids;
    for (uint32_t i = 0; i < screen_sets.size(); ++i)
        if (screen_sets[i].defined) ids.push_back(i);
    io_array(ar, 0, "hit_screen_particles", "rec_%04d", defined, [&](archive_stream& rec, uint32_t n) {
        uint32_t id = ids[n];
        const hit_screen_particle_set& set = screen_sets[id];
        io(rec, "id", id);
        io(rec, "type_id", set.type_id);
        uint32_t k = set.slot_count;
        io_array(rec, 0, "hit_screen_particles_arr", "rec_%04d", k, [&](archive_stream& slot, uint32_t i) {
            const hit_screen_particle_slot& s = set.slots[i];
            str_shared a = s.particle, b = s.particle_m, c = s.particle_gm;
            // The slot's index is its id, and empty slots are written too, so a gap between ids
            // comes back at the same place.
            io(slot, "id", uint8_t(i));
            io(slot, "particle", io_tagged(archive_string_kind::particles, a));
            io(slot, "particle_m", io_tagged(archive_string_kind::particles, b));
            io(slot, "particle_gm", io_tagged(archive_string_kind::particles, c));
            io(slot, "x", int32_t(s.x));
            io(slot, "y", int32_t(s.y));
            return true;
        });
        return true;
    });
    // The list is used again for the second table and must not keep the first one's types.
    ids.clear();
    for (uint32_t i = 0; i < track_sets.size(); ++i)
        if (track_sets[i].defined) ids.push_back(i);
    uint32_t count = ids.size();
    io_array(ar, 0, "hit_camera_tracks", "rec_%04d", count, [&](archive_stream& rec, uint32_t n) {
        uint32_t id = ids[n];
        const hit_camera_track_set& t = track_sets[id];
        io(rec, "id", id);
        io(rec, "force_restart", bool(t.force_restart));
        io(rec, "depend_from_hit", bool(t.depend_from_hit));
        io(rec, "depend_from_direction", bool(t.depend_from_direction));
        io(rec, "cooldown", t.cooldown);
        io(rec, "min_hit", t.min_hit);
        io(rec, "max_hit", t.max_hit);
        io(rec, "min_factor", t.min_factor);
        io(rec, "max_factor", t.max_factor);
        uint32_t k = t.slot_count;
        io_array(rec, 0, "hit_camera_track_arr", "rec_%04d", k, [&](archive_stream& slot, uint32_t i) {
            io(slot, "id", uint8_t(i));
            io(slot, "dmg", t.slots[i].dmg);
            io(slot, "count", t.slots[i].count);
            io(slot, "track", t.slots[i].track);
            return true;
        });
        return true;
    });
}

void hud_hit_effects::play_screen_particles(const hit_desc& hit, bool force, int32_t slot, bool variant,
                                            hud_hit_world& world) {
    const uint32_t t = hit.type;
    // Unless forced, only types whose low byte is 100 to 254 pass: 100 gives 0 and 254 gives 154,
    // while 255 gives 155, 0 gives 156 and 99 wraps to 255.
    if (!force && uint8_t(t - 100u) > 154u) return;
    if (!world.draws_blood(t)) return;
    if (t >= screen_sets.size() || !screen_sets[t].defined) return;
    const hit_screen_particle_set& set = screen_sets[t];
    // -1 stands for slot 1, not slot 0. Any other negative number turns into a huge unsigned one
    // and fails the test below.
    const uint32_t n = slot == -1 ? 1u : uint32_t(slot);
    // Only the slots in use: the caller's number is not trusted past them.
    if (n >= set.slot_count) return;
    const hit_screen_particle_slot& s = set.slots[n];
    // A monster's hit takes particle_gm when the variant is asked for and the set's type_id is not
    // 0, else particle_m; any other initiator takes particle. There is no falling back from an
    // empty name to another one.
    const str_shared& name = world.is_monster(hit.initiator)
                                 ? (variant && set.type_id != 0 ? s.particle_gm : s.particle_m)
                                 : s.particle;
    if (name.empty()) return;
    world.start_particles(name, set.type_id, world.screen_point(float(s.x), float(s.y)));
}

void hud_hit_effects::play_camera_track(const hit_desc& hit, int32_t slot, const weak_ref& owner,
                                        hud_hit_world& world) {
    const uint32_t t = hit.type;
    if (t >= track_sets.size() || !track_sets[t].defined) return;
    const hit_camera_track_set& set = track_sets[t];
    const uint32_t now = world.clock_ms();
    // Tested before the playing track is touched, so during the cooldown even a set with
    // force_restart neither stops nor starts anything.
    if (now < next_track_time) return;
    const str_shared& tag = hit_mark_tag();
    // The tag is the same for all hit types, so a restart also stops a track that another type
    // began.
    if (world.track_playing(tag)) {
        if (!set.force_restart) return;
        world.stop_tracks(tag);
    }
    if (set.slot_count == 0) return;
    uint32_t chosen = 0;
    float weight = 1.0f;
    const float power = hit.power;
    if (set.depend_from_direction) {
        // The caller's number picks the slot here; a negative one becomes huge and is turned away
        // by the range test further down.
        chosen = uint32_t(slot);
        weight = power;
        // With both flags set the weight is the raw power. Otherwise the power is mapped onto the
        // factors: for hits 10 to 50 and factors 0.5 to 1.5, a power of 30 gives 1.0, 5 gives 0.5
        // and 80 gives 1.5.
        if (!set.depend_from_hit) {
            if (power < set.min_hit)
                weight = set.min_factor;
            else if (power > set.max_hit)
                weight = set.max_factor;
            else
                weight =
                    (power - set.min_hit) / (set.max_hit - set.min_hit) * (set.max_factor - set.min_factor) +
                    set.min_factor;
        }
    } else {
        // A set that depends on neither direction nor power has no way to choose a slot, so it
        // plays nothing.
        if (!set.depend_from_hit) return;
        // The held value serves only to find the slot; the weight stays 1 on this path.
        const float p = power < set.min_hit ? set.min_hit : (power > set.max_hit ? set.max_hit : power);
        // The first slot whose threshold is not below the power (thresholds ascending).
        uint32_t lo = 0, hi = set.slot_count;
        // With thresholds 10, 30 and 60, a power of 30 ends at slot 1 and 31 at slot 2, while 61
        // runs past the end and plays nothing. load() stores slots by id and does not sort them,
        // so the settings must give ascending thresholds.
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (set.slots[mid].dmg < p)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo >= set.slot_count) return;
        chosen = lo;
    }
    if (chosen >= set.slot_count) return;
    const hit_camera_track_slot& s = set.slots[chosen];
    // The count must be above 0 before it divides the random number below.
    if (s.count == 0 || s.track.empty()) return;
    const uint32_t v = engine_random_step() % s.count;
    char name[160];
    std::snprintf(name, sizeof name, "%s_%u", s.track.c_str(), v);
    world.start_track(str_shared(name), tag, weight, owner);
    // Summed in 64 bits and held at the largest 32-bit value, since a wrapped sum would lie in the
    // past and end the cooldown at once. Hits that returned earlier start no cooldown.
    const uint64_t until = uint64_t(now) + set.cooldown;
    const uint32_t next = until > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(until);
    if (next > next_track_time) next_track_time = next;
}
