// The replicated states of the final layer: the bytes each kind sends for a known entity, and what a
// reader makes of them again.
#include "game/tests/scoped_net_clock.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/object/net_final.h"
#include "game/object/net_interpolator.h"

namespace {

// An entity with every value a replicated state reads, set by the test.
struct net_probe : uobject {
    static constexpr const char* class_name = "net_probe";
    using base_class = uobject;
    float pitch = 0.0f, luminosity = 1.0f, health = 0.0f, progress = 0.0f;
    uint32_t words[2] = {0, 0};
    uint16_t packed = 0;
    uint8_t inventory = 0;
    uint16_t got_packed = 0;
    uint8_t got_inventory = 0;
    vec3f got_at{0, 0, 0};
    int received = 0;

    float net_pitch() const { return pitch; }
    void brain_net_words(uint32_t& w0, uint32_t& w1) const {
        w0 = words[0];
        w1 = words[1];
    }
    float get_luminosity() const { return luminosity; }
    uint16_t net_packed_word() const { return packed; }
    uint8_t net_inventory_byte() const { return inventory; }
    float net_progress() const { return progress; }
    void net_received_player_state(uint16_t word, uint8_t byte, const vec3f& at) {
        got_at = at;
        got_packed = word;
        got_inventory = byte;
        ++received;
    }
};

template <net_kind K> using probe_of = net_final<net_probe, K, 0>;

template <class P> void place(P& p) {
    // Turned a quarter to the left, pitched down, at (3, 1.5, -2).
    p.world = matrix::identity();
    const float c = std::cos(1.0f), s = std::sin(1.0f);
    p.world.m[0][0] = c, p.world.m[0][2] = -s;
    p.world.m[2][0] = s, p.world.m[2][2] = c;
    p.world.m[3][0] = 3.0f, p.world.m[3][1] = 1.5f, p.world.m[3][2] = -2.0f;
    p.pitch = -0.4f;
    p.luminosity = 2.5f;
    p.health = 0.75f;
    p.progress = 0.3f;
    p.words[0] = 0x01020304u, p.words[1] = 0xA0B0C0D0u;
    p.packed = 0xBEEF;
    p.inventory = 0x5A;
}

// The archive's bytes: its flags byte, then what the entity wrote.
template <class P> std::string written(P& p, const vec3f& origin) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(out.get(), archive_stream::flag_unsized);
    p.write_net_state(*w, origin);
    w->finish();
    return std::string(reinterpret_cast<const char*>(out->bytes()), size_t(out->content_length()));
}

template <class P> std::string sent(P& p, const vec3f& origin) {
    const std::string bytes = written(p, origin);
    std::string hex;
    char b[4];
    for (size_t i = 1; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", uint8_t(bytes[i]));
        hex += b;
    }
    return hex;
}

uint32_t g_now = 5000;
uint32_t fake_clock() {
    return g_now;
}

// Today's bytes for the placed entity, kind by kind, relative to (1, 1, 1).
TEST(net_final_state, eachKindSendsTheBytesItAlwaysHas) {
    const vec3f origin{1.0f, 1.0f, 1.0f};
    probe_of<net_kind::position> pos;
    probe_of<net_kind::item> item;
    probe_of<net_kind::actor> actor;
    probe_of<net_kind::player> player;
    probe_of<net_kind::progress> progress;
    probe_of<net_kind::mine> mine;
    place(pos), place(item), place(actor), place(player), place(progress), place(mine);
    EXPECT_EQ(sent(pos, origin), "0040003800c2");
    EXPECT_EQ(sent(item, origin), "0040003800c2");
    EXPECT_EQ(sent(actor, origin), "0040003800c2a85f04030201d0c0b0a0");
    EXPECT_EQ(sent(player, origin), "0040003800c2a85f40bfefbe5a");
    EXPECT_EQ(sent(progress, origin), "4d");
    EXPECT_EQ(sent(mine, origin), "0040003800c2a8");
}

// Out-of-range and not-a-number values go to their bounds on the way out.
TEST(net_final_state, valuesOutsideTheirRangesGoToTheirBounds) {
    struct clamp_case {
        const char* what;
        float pitch, luminosity, health, progress;
        const char* player;
        const char* progress_bytes;
    };
    for (const clamp_case& c :
         {clamp_case{"above", 9.0f, 50.0f, 3.0f, 2.0f, "0042003e00c0a8ffffffefbe5a", "ff"},
          clamp_case{"below", -9.0f, -1.0f, -1.0f, -1.0f, "0042003e00c0a8000000efbe5a", "00"},
          clamp_case{"not a number", NAN, NAN, NAN, NAN, "0042003e00c0a8000000efbe5a", "00"}}) {
        probe_of<net_kind::player> player;
        probe_of<net_kind::progress> progress;
        place(player), place(progress);
        player.pitch = c.pitch, player.luminosity = c.luminosity, player.health = c.health;
        progress.progress = c.progress;
        EXPECT_EQ(sent(player, vec3f{0, 0, 0}), c.player) << c.what;
        EXPECT_EQ(sent(progress, vec3f{0, 0, 0}), c.progress_bytes) << c.what;
    }
}

// A reader files what a writer sent: the decoded state reaches the interpolator and the player's
// packed word and inventory byte reach the player.
TEST(net_final_state, whatIsSentReadsBackIntoTheHistory) {
    scoped_net_clock clock(&fake_clock);
    const vec3f origin{1.0f, 1.0f, 1.0f};
    probe_of<net_kind::player> from, to;
    place(from);
    const std::string bytes = written(from, origin);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    ref_ptr<archive_stream> r = archive_reader_create({}, data, uint32_t(bytes.size()));
    ASSERT_TRUE(to.read_net_state(*r, origin, 40));
    EXPECT_EQ(r->bytes_left(0), 0u);
    EXPECT_EQ(to.received, 1);
    EXPECT_EQ(to.got_packed, 0xBEEF);
    EXPECT_EQ(to.got_inventory, 0x5A);
    // The player hears where the sample puts it, within the position's quantum.
    EXPECT_NEAR(to.got_at.x, from.world.m[3][0], 0.01f);
    EXPECT_NEAR(to.got_at.y, from.world.m[3][1], 0.01f);
    EXPECT_NEAR(to.got_at.z, from.world.m[3][2], 0.01f);
    ASSERT_NE(to.net_interp, nullptr);
    ASSERT_EQ(to.net_interp->kind(), interp_kind::player);
    ASSERT_EQ(to.net_interp->sample_count(), 1u);
    EXPECT_EQ(to.net_interp->sample_time(0), 5000u - 40u);
    // The values as clients have always decoded them, bit for bit.
    const net_interp::player_state& got =
        static_cast<net_interpolator_of<net_interp::player_state>*>(to.net_interp)->sample_state(0);
    const float expected[] = {0x1.8p+1f,      0x1.8p+0f,     -0x1p+1f,      0x1.ff18b8p-1f,
                              -0x1.9a451p-2f, 0x1.4130fp+1f, 0x1.7fc0c6p-1f};
    const float values[] = {got.actor.position[0], got.actor.position[1], got.actor.position[2],
                            got.actor.heading,     got.actor.pitch,       got.extra[0],
                            got.extra[1]};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(values[i], expected[i]) << "value " << i;

    // A state cut short files nothing and tells the player nothing.
    probe_of<net_kind::player> cut;
    ref_ptr<archive_stream> short_r = archive_reader_create({}, data, uint32_t(bytes.size() - 1));
    EXPECT_FALSE(cut.read_net_state(*short_r, origin, 40));
    EXPECT_EQ(cut.received, 0);
    EXPECT_EQ(cut.net_interp, nullptr);
}

} // namespace
