// Hits as records: quantisation, the record a hit makes, the server's check and merge against
// pending hits, and the hits rebuilt at their due time, over a small world of entities by id.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "game/session/net/net_events.h"
#include "game/session/net/net_hit.h"
#include "physics/world/hit_desc.h"

namespace {

// The friends list runs one way: it holds the initiators this entity counts as friendly when it is
// the target, and friendly() doesn't look at the initiator's own list.
struct world_entity {
    bool alive = true;
    float pos[3] = {0, 0, 0};
    std::vector<uint16_t> friends;
};

// Stands in for the game world. The hit code's questions are answered from two maps, and apply()
// records each rebuilt hit instead of acting on it, so a test can inspect what a record turned
// into.
struct small_world final : net_hit_world {
    std::map<uint16_t, world_entity> entities;
    std::map<uint8_t, int32_t> peers;
    struct applied {
        uint16_t target, initiator;
        hit_desc hit;
    };
    std::vector<applied> hits;
    bool exists(uint16_t id) override { return entities.count(id) != 0; }
    // exists() has to come first: operator[] on the map would otherwise insert a default entity,
    // alive by default, for an unknown id.
    bool alive(uint16_t id) override { return exists(id) && entities[id].alive; }
    bool takes_bones(uint16_t, uint16_t, uint16_t) override { return true; }
    bool friendly(uint16_t target, uint16_t initiator) override {
        if (!exists(target)) return false;
        for (uint16_t f : entities[target].friends)
            if (f == initiator) return true;
        return false;
    }
    // Ids 10 to 19 are item users, so 10, 11 and 12 are and 50 is not; the friendly fire test
    // depends on that split.
    bool item_user(uint16_t id) override { return id >= 10 && id < 20; }
    // The count() guard keeps a lookup from adding the peer to the map with player 0; an unknown
    // peer gives -1.
    int32_t peer_player(uint8_t peer) override { return peers.count(peer) ? peers[peer] : -1; }
    uint8_t peer_of(uint16_t id) override {
        // The map is keyed by peer, so finding the peer of an entity means a walk through the
        // values. An entity that belongs to no peer falls through to no_peer.
        for (auto& [p, e] : peers)
            if (e == id) return p;
        return net_hit_rec::no_peer;
    }
    bool position(uint16_t id, float out[3]) override {
        if (!exists(id)) return false;
        std::memcpy(out, entities[id].pos, 12);
        return true;
    }
    void apply(uint16_t target, uint16_t initiator, hit_desc& h) override {
        // The hit is stored by value, so what the caller does with h afterwards does not alter the
        // recorded one.
        hits.push_back({target, initiator, h});
    }
};

// Both fields map 0 to 100 onto their whole range, 16 bits for power and 10 for impulse. 50 gives
// 32767.5 and 511.5, which round up to 32768 and 512; 0.0005 gives about 0.33 and rounds to 0.
TEST(net_hit_records, powerAndImpulseTravelClampedAndRounded) {
    struct {
        float in;
        uint16_t power, impulse;
    } const rows[] = {
        {100, 65535, 1023}, {150, 65535, 1023}, {-3, 0, 0}, {50, 32768, 512}, {0.0005f, 0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(net_hit_rec::pack_power(r.in), r.power) << r.in;
        EXPECT_EQ(net_hit_rec::pack_impulse(r.in), r.impulse) << r.in;
    }
    EXPECT_FLOAT_EQ(net_hit_rec::unpack_power(65535), 100.0f);
    EXPECT_FLOAT_EQ(net_hit_rec::unpack_impulse(1023), 100.0f);
    // A power this small comes back as 0, under the 0.001 limit at which the check drops a hit.
    EXPECT_LT(net_hit_rec::unpack_power(net_hit_rec::pack_power(0.0005f)), 0.001f);
}

struct hits : ::testing::Test {
    // Entity 10 belongs to no peer and 11 is peer 1's player. Entity 50 stands 4 units along x
    // while the others stay at the origin, so a direction towards it is not zero.
    void SetUp() override {
        w.entities[10] = {}; // a player
        w.entities[11] = {};
        w.entities[50] = {};
        w.entities[50].pos[0] = 4;
        w.peers[1] = 11;
    }
    std::vector<uint8_t> make(uint16_t target, uint16_t initiator, float power, bool kill = false,
                              uint16_t bone = 0xFFFF, uint16_t flags = 0) {
        hit_desc h;
        h.power = power;
        h.impulse = 150;
        h.bone = bone;
        h.flags = flags;
        h.material = 5;
        h.type = 1;
        h.attribute = 63;
        h.value = 250;
        h.point[0] = h.point[1] = h.point[2] = 1;
        // 30 bytes is the size of the longest kind checked here, the positioned one. The record is
        // written first and the vector then cut to the length the writer returned, 14 or 30.
        std::vector<uint8_t> r(30);
        r.resize(net_hit_record(r.data(), target, initiator, h, kill, 0, w));
        return r;
    }
    // Checks a record as the server does and logs what it accepts.
    int submit(std::vector<uint8_t> r, uint8_t from_peer = net_hit_rec::no_peer, bool friendly_fire = true) {
        // The result is 0 for a hit accepted as new, 1 for one dropped and 2 for one merged into a
        // pending record. The check may fill in the initiator, so it works on this function's own
        // copy of the bytes and has to run before the push.
        const int v = net_hit_check(log, 0, r.data(), 0, from_peer, friendly_fire, w);
        // Pushed on 0 alone: after a 2 the pending record in the log already holds this hit, and a
        // push would count it twice.
        if (v == 0)
            log.push(net_rec::queue_type(net_rec::kind(net_rec::read_u16(r.data()))), r.data(), r.size(), 0);
        return v;
    }
    small_world w;
    net_event_log log;
};

TEST_F(hits, aHitMakesTheRecordItsKindAsks) {
    const std::vector<uint8_t> r = make(50, 10, 100);
    ASSERT_EQ(r.size(), 14u);
    EXPECT_EQ(net_rec::kind(net_rec::read_u16(r.data())), 1);
    EXPECT_EQ(net_rec::read_u16(r.data() + 2), 10);
    EXPECT_EQ(net_rec::read_u16(r.data() + 4), 50);
    EXPECT_EQ(net_rec::read_u16(r.data() + 6) & 127, 127) << "bone 0xFFFF travels as 127";
    EXPECT_EQ((net_rec::read_u16(r.data() + 6) >> 7) & 127, 127) << "no second bone";
    EXPECT_EQ(net_rec::read_u16(r.data() + 10), 65535);
    EXPECT_EQ(net_rec::read_u16(r.data() + 12) & 1023, 1023);
    EXPECT_EQ((net_rec::read_u16(r.data() + 12) >> 10) & 31, 31) << "entity 10 is no peer's player";
    // Byte 13 is the upper half of the word at 12, so word bits 10 to 14 are bits 2 to 6 here.
    EXPECT_EQ(make(50, 11, 100)[13] >> 2 & 31, 1) << "entity 11 is peer 1's";

    struct {
        bool kill;
        uint16_t flags;
        uint8_t kind;
        size_t size;
        uint16_t power, impulse;
    } const kinds[] = {
        {false, 0, 1, 14, 65535, 1023},
        {true, 0, 2, 14, 0, 0},
        {false, hit_flag_positioned, 3, 30, 65535, 1023},
        {true, hit_flag_positioned, 4, 30, 0, 1023},
    };
    // A plain kill sends neither power nor impulse, while a positioned kill still sends its
    // impulse. The positioned kinds are 16 bytes longer.
    for (const auto& k : kinds) {
        const std::vector<uint8_t> x = make(50, 10, 100, k.kill, 3, k.flags);
        EXPECT_EQ(x.size(), k.size);
        EXPECT_EQ(net_rec::kind(net_rec::read_u16(x.data())), k.kind);
        EXPECT_EQ(net_rec::read_u16(x.data() + 10), k.power) << int(k.kind);
        EXPECT_EQ(net_rec::read_u16(x.data() + 12) & 1023, k.impulse) << int(k.kind);
    }
}

TEST_F(hits, theCheckDropsWhatCannotCountAndMergesHitsOfOneInitiatorOnOneBone) {
    EXPECT_EQ(submit(make(60, 10, 50)), 1) << "no such target";
    EXPECT_EQ(submit(make(50, 10, 0.0005f)), 1) << "reads back below 0.001";
    EXPECT_EQ(submit(make(50, 10, 30, false, 2)), 0);
    EXPECT_EQ(submit(make(50, 10, 20, false, 2)), 2) << "same initiator, target and bone";
    ASSERT_EQ(log.size(), 1u);
    // The merge adds powers, 30 + 20 = 50. One quantisation step is about 0.0015, so the tolerance
    // of 0.01 covers the rounding of both hits.
    EXPECT_NEAR(net_hit_rec::unpack_power(net_rec::read_u16(log[0].record.data() + 10)), 50.0f, 0.01f);
    EXPECT_EQ(submit(make(50, 11, 10, false, 2)), 0) << "another initiator";
    EXPECT_EQ(log.size(), 2u);

    // A second bone: the pending hit takes it and, rebuilt, halves both hits.
    EXPECT_EQ(submit(make(50, 10, 10, false, 4)), 2);
    EXPECT_EQ((net_rec::read_u16(log[0].record.data() + 6) >> 7) & 127, 4);
    // The third hit raised the pending power to 30 + 20 + 10 = 60. One record with two bones is
    // rebuilt as two hits, each with half of that.
    ASSERT_EQ(net_hit_apply(log[0].record.data(), log[0].record.size(), w), 2u);
    ASSERT_EQ(w.hits.size(), 2u);
    EXPECT_EQ(w.hits[0].hit.bone, 2);
    EXPECT_EQ(w.hits[1].hit.bone, 4);
    EXPECT_NEAR(w.hits[0].hit.power, 30.0f, 0.01f);
    EXPECT_NEAR(w.hits[1].hit.power, 30.0f, 0.01f);
}

TEST_F(hits, aKillTurnsThePendingHitIntoAKillAndStopsLaterOnes) {
    ASSERT_EQ(submit(make(50, 10, 40)), 0);
    EXPECT_EQ(submit(make(50, 10, 0, true)), 2);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(net_rec::kind(net_rec::read_u16(log[0].record.data())), 2);
    // The log entry keeps a kind of its own beside the record bytes, so turning a hit into a kill
    // has to change both.
    EXPECT_EQ(log[0].kind(), 2);
    EXPECT_EQ(net_rec::read_u16(log[0].record.data() + 10), 0) << "power 0";
    EXPECT_EQ(submit(make(50, 11, 40)), 1) << "the target is being killed";
    // A kill of entity 11 voids its pending hit that needs it alive.
    ASSERT_EQ(submit(make(10, 11, 40, false, 0xFFFF, 0x200)), 0);
    // No hit on 11 is pending, so this kill is a new record at index 2. The hit 11 made on 10 sits
    // at index 1, behind the kill of 50.
    EXPECT_EQ(submit(make(11, 10, 0, true)), 0);
    // Voiding overwrites the target with 0xFFFF and leaves the record in place, so the log's
    // indices do not shift.
    EXPECT_EQ(net_rec::read_u16(log[1].record.data() + 4), 0xFFFF);
    EXPECT_EQ(net_hit_apply(log[1].record.data(), log[1].record.size(), w), 0u) << "voided";
}

TEST_F(hits, friendlyFireAndThePeerTheServerKnowsDecideWhoHit) {
    w.entities[12] = {};
    w.entities[12].friends = {10};
    EXPECT_EQ(submit(make(12, 10, 40), net_hit_rec::no_peer, false), 1) << "\"net_friendly_fire\" 0";
    // Entity 12 lists 10 as a friend, and both ids lie in 10 to 19. With entity 50 as the target
    // below, the same friendship drops the hit even with friendly fire on.
    EXPECT_EQ(submit(make(12, 10, 40), net_hit_rec::no_peer, true), 0) << "two item users, fire allowed";
    w.entities[50].friends = {10};
    EXPECT_EQ(submit(make(50, 10, 40), net_hit_rec::no_peer, true), 1) << "the target is no item user";

    // Peer 1 claims entity 10's hit: the server puts peer 1's player in.
    log.clear(nullptr);
    // The record names 0xFFFF as its initiator; the check replaces it with the entity listed for
    // the sending peer, 11.
    std::vector<uint8_t> r = make(50, 0xFFFF, 40);
    ASSERT_EQ(submit(r, 1), 0);
    ASSERT_EQ(net_hit_apply(log[0].record.data(), log[0].record.size(), w), 1u);
    EXPECT_EQ(w.hits.back().initiator, 11);
    EXPECT_EQ(w.hits.back().hit.bone, 0xFFFF) << "127 is applied as no bone";
    // make() sent attribute 63, which is rebuilt as 0xFFFF, just as bone 127 is.
    EXPECT_EQ(w.hits.back().hit.attribute, 0xFFFF);
    EXPECT_EQ(w.hits.back().hit.material, 5);
    EXPECT_TRUE(w.hits.back().hit.flags & hit_flag_damage_gate);
    EXPECT_NE(w.hits.back().hit.direction, 0) << "from the initiator towards the target";
}

TEST_F(hits, aPositionedHitCarriesItsPointAndValue) {
    std::vector<uint8_t> r = make(50, 10, 40, false, 1, hit_flag_positioned);
    ASSERT_EQ(submit(r), 0);
    ASSERT_EQ(net_hit_apply(log[0].record.data(), log[0].record.size(), w), 1u);
    const hit_desc& h = w.hits.back().hit;
    EXPECT_EQ(h.point[0], 1.0f);
    EXPECT_EQ(h.value, 250);
    EXPECT_TRUE(h.flags & hit_flag_positioned);
    // 14 bytes are enough for a plain hit, but this record's kind needs 30, so nothing is rebuilt
    // from it.
    EXPECT_EQ(net_hit_apply(r.data(), 14, w), 0u) << "a positioned record cut short";
}

} // namespace
