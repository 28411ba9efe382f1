// Around the replication records: the spawn and item-list readers against short or lying packets,
// quantisers, slot bits, half offsets and attachment-tree ids.
#include "game/session/net/event_records.h"
#include "game/session/net/net_session.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/shell/cengine.h"
#include "game/tests/recording_transport.h"
#include "game/tests/test_entity.h"

namespace {

// Lets a row's initializer list become a vector, so rows of different lengths can share one struct
// type.
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) {
    return std::vector<uint8_t>(b);
}

TEST(event_records, theReadersTakeOnlyWhatThePacketHolds) {
    // u64 with bit 47 set, u32, then 16 more bytes: a 30-byte record.
    std::vector<uint8_t> p = {1, 2, 3, 4, 5, 0x80, 0, 0, 9, 9, 9, 9};
    // Brings the packet to 28 bytes. With the two header bytes in front the record is 30 long, and
    // its last byte, out[29], is the final value pushed here, 15.
    for (uint8_t i = 0; i < 16; ++i)
        p.push_back(i);
    // One byte short fails in the extra 16 bytes, while 11 bytes already fail in the first 12.
    // 0x12 is 2 with bit 4 set as well, and it is refused along with 5 and 0 although the packet
    // is whole. A refused record must leave out empty.
    const struct {
        uint16_t header;
        size_t size;
        bool ok;
        uint32_t length;
    } cases[] = {{2, p.size(), true, 30},    {2, p.size() - 1, false, 0}, {2, 11, false, 0},
                 {0x12, p.size(), false, 0}, {5, p.size(), false, 0},     {0, p.size(), false, 0}};
    for (const auto& c : cases) {
        net_msg::reader r(p.data(), c.size);
        u_vector32<uint8_t> out;
        EXPECT_EQ(read_spawn_record(c.header, r, out), c.ok) << c.header << " " << c.size;
        EXPECT_EQ(out.size(), c.length);
        if (c.ok) {
            EXPECT_EQ(out[0], uint8_t(c.header));
            // The packet's bytes follow the two-byte header, so offset 2 holds p[0].
            EXPECT_EQ(out[2], 1u);
            EXPECT_EQ(out[29], 15u);
            EXPECT_TRUE(r.done());
        }
    }
    // Without bit 47 the record is the 14 bytes alone.
    p[5] = 0;
    net_msg::reader shorter(p.data(), 12);
    u_vector32<uint8_t> out;
    EXPECT_TRUE(read_spawn_record(3, shorter, out));
    EXPECT_EQ(out.size(), 14u);

    // Each list is a four-byte count and then eight bytes per item. A count of 2 over eight bytes
    // is refused without keeping the one item that is there, and 0xFFFFFFFF must fail on the
    // missing data. A count of 0 is a good, empty list, unlike a count that is itself cut short.
    const struct {
        std::vector<uint8_t> in;
        bool ok;
        uint32_t n;
    } lists[] = {{bytes({1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), true, 1},
                 {bytes({2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), false, 0},
                 {bytes({0xFF, 0xFF, 0xFF, 0xFF}), false, 0},
                 {bytes({0, 0, 0, 0}), true, 0},
                 {bytes({1, 0}), false, 0}};
    for (const auto& c : lists) {
        net_msg::reader r(c.in.data(), c.in.size());
        u_vector<uint64_t> items;
        EXPECT_EQ(read_item_list(r, items), c.ok) << c.in.size();
        EXPECT_EQ(items.size(), c.n);
    }
}

TEST(event_records, percentagesQuantiseClamped) {
    // The input is clamped to 0 to 100 before scaling, and halves round up: 50 gives 32767.5 and
    // so 32768 in 16 bits, and 511.5 and so 512 in 10 bits.
    const struct {
        float x;
        uint16_t p16, p10;
    } cases[] = {{150, 65535, 1023}, {-5, 0, 0}, {50, 32768, 512}, {100, 65535, 1023}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(quantise_percent16(c.x, false), c.p16) << c.x;
        EXPECT_EQ(quantise_percent10(c.x, false, false), c.p10) << c.x;
    }
    // The second argument forces the result to 0 in both widths; for the 10-bit one, a true third
    // argument lifts that again.
    EXPECT_EQ(quantise_percent16(50, true), 0u);
    EXPECT_EQ(quantise_percent10(50, true, false), 0u);
    EXPECT_EQ(quantise_percent10(50, true, true), 512u);
}

TEST(event_records, slotHelpersPackTheirBits) {
    // Bits 16 to 20 of the flags land in bits 0 to 4, the low four bits of value in 5 to 8 and
    // those of type in 9 to 12. The last row sets every input bit and gets 13 bits back, so
    // nothing spills into a neighbour.
    const struct {
        uint32_t flags;
        uint8_t value, type;
        uint32_t want;
    } words[] = {{0x7u << 16, 0, 0, 0x7u},
                 {0x3u << 19, 0, 0, 0x18u},
                 {0, 15, 0, 0x1E0u},
                 {0, 0, 15, 0x1E00u},
                 {0xFFFFFFFFu, 0xFF, 0xFF, 0x1FFFu}};
    for (const auto& c : words)
        EXPECT_EQ(slot_info_word(c.flags, c.value, c.type), c.want) << std::hex << c.flags;
    EXPECT_EQ(client_flag_byte(0x01000000u, 4), 4u) << "only the low 24 bits count";
    // 0x10 lies within the low 24 bits and adds bit 0 to the 4; 0x01000000 is bit 24 and adds
    // nothing.
    EXPECT_EQ(client_flag_byte(0x10u, 4), 5u);

    // A slot's player ids: a new one pushes the current one back unless it is the previous one.
    net_session::player_slot h;
    h.set_entity(5);
    EXPECT_EQ(h.entity_id, 5);
    EXPECT_EQ(h.previous_ids[0], -1);
    h.set_entity(6);
    h.set_entity(7);
    EXPECT_EQ(h.entity_id, 7);
    EXPECT_EQ(h.previous_ids[0], 6);
    EXPECT_EQ(h.previous_ids[1], 5);
    // The first -1 moves 7 to the front with 6 behind it. Taking 7 again and dropping it must
    // leave that pair alone: pushing the -1 or a second 7 would move the 6 out of index 1.
    h.set_entity(-1);
    h.set_entity(7);
    h.set_entity(-1);
    EXPECT_EQ(h.previous_ids[0], 7) << "the previous one again does not push";
    EXPECT_EQ(h.previous_ids[1], 6);

    u_vector32<uint8_t> out;
    net_msg::writer w(out);
    // What is written is the first vector minus the second, (2, 0, 0.5), as three half floats of
    // two bytes each.
    write_half_offset(w, {3, 2, 1.5f}, {1, 2, 1});
    ASSERT_EQ(out.size(), 6u);
    net_msg::reader r(out.begin(), out.size());
    EXPECT_EQ(r.u16(), 0x4000u); // 2.0
    EXPECT_EQ(r.u16(), 0x0000u);
    EXPECT_EQ(r.u16(), 0x3800u); // 0.5
}

TEST(event_records, subtreeIdsSkipTheEntityWithoutAnId) {
    test_entity root, child, grandchild, second;
    // 0xFFFF stands for having no id. The walk skips such an entity but still goes down to its
    // children, and a tree that yields no ids still counts as a success.
    root.id = 0xFFFF;
    child.id = 7;
    grandchild.id = 9;
    second.id = 8;
    u_vector<uint16_t> ids;
    ASSERT_TRUE(collect_subtree_ids(&root, ids));
    ASSERT_EQ(ids.size(), 0u);
    weak_ref r;
    r.set_object(&child);
    root.children.push_back(r);
    ASSERT_TRUE(collect_subtree_ids(&root, ids));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], 7u);
    r.set_object(&grandchild);
    child.children.push_back(r);
    r.set_object(&second);
    root.children.push_back(r);
    // Emptied so that the three ids counted below come from this call alone.
    ids.clear();
    ASSERT_TRUE(collect_subtree_ids(&root, ids));
    ASSERT_EQ(ids.size(), 3u);
    // The order is depth first: 9, the child of 7, comes before 8, the sibling of 7. Going level
    // by level would give 7, 8, 9.
    EXPECT_EQ(ids[0], 7u);
    EXPECT_EQ(ids[1], 9u);
    EXPECT_EQ(ids[2], 8u);
    // Unlinks the tree while all four entities exist; as locals they are destroyed in reverse
    // order, so the children would go before the parents that list them.
    root.children.clear();
    child.children.clear();
}

} // namespace

namespace {

// Gives two independent answers: for itself it wants exactly (3, 4), while for a child it looks at
// the first number alone, so (3, 5) can pass only by way of a parent.
struct accepting : test_entity {
    bool itself = false, for_child = false;
    bool net_accepts(uint32_t a, uint32_t b) const override { return itself && a == 3 && b == 4; }
    bool net_accepts_for_child(uint32_t a, uint32_t) const override { return for_child && a == 3; }
};

// The entity takes the event itself, or the first ancestor that takes it for its children does.
TEST(event_records, anEventIsAcceptedByItsSubjectOrAnAncestorForIt) {
    accepting root, middle, leaf;
    middle.parent.set_object(&root);
    leaf.parent.set_object(&middle);
    EXPECT_FALSE(subject_accepts(nullptr, 3, 4));
    EXPECT_FALSE(subject_accepts(&leaf, 3, 4)) << "nobody takes it";
    root.for_child = true;
    EXPECT_TRUE(subject_accepts(&leaf, 3, 4)) << "two parents up";
    // The root's for_child is still set here, which shows that the flag is not asked when the root
    // is itself the subject.
    EXPECT_FALSE(subject_accepts(&root, 3, 4)) << "the root has nobody above it";
    root.for_child = false;
    leaf.itself = true;
    EXPECT_TRUE(subject_accepts(&leaf, 3, 4));
    EXPECT_FALSE(subject_accepts(&leaf, 3, 5));
    middle.for_child = true;
    EXPECT_TRUE(subject_accepts(&leaf, 3, 5)) << "its own test refused, the parent's took it";
}

struct slot_synch_probe : test_entity {
    float get_net_priority() const override { return 2.0f; }
};

// A slot's per-slot arrays grow with zeroes and empty again; the host runs a call over the synch
// entities for one slot, which is marked only while the call runs; a session without a host runs
// nothing.
TEST(event_records, slotArraysGrowAndTheHostRunsOverItsSynchEntitiesForASlot) {
    test_support::recording_transport transport;
    net_session s;
    s.set_transport(&transport);
    // The network mode is global, so it is kept here and put back at the end for the tests that
    // follow. With 2, open makes this session the host.
    const uint8_t saved = g_engine.network;
    g_engine.network = 2;
    ASSERT_TRUE(s.open(nullptr));
    ASSERT_TRUE(s.is_hosting());
    // The second argument is an index, not a size: reaching index 3 takes four elements.
    ASSERT_TRUE(s.ensure_slot_arrays(0, 3));
    EXPECT_EQ(s.slots()[0].slot_words.size(), 4u);
    EXPECT_EQ(s.slots()[0].slot_bytes.size(), 4u);
    EXPECT_EQ(s.slots()[0].slot_words[3], 0u);
    ASSERT_TRUE(s.ensure_slot_arrays(0, 1));
    EXPECT_EQ(s.slots()[0].slot_words.size(), 4u) << "never shrinks";
    // The slot count is one past the last valid slot, so the call is refused.
    EXPECT_FALSE(s.ensure_slot_arrays(uint32_t(s.slots().size()), 0));
    s.clear_slot_arrays(0);
    EXPECT_TRUE(s.slots()[0].slot_words.empty() && s.slots()[0].slot_bytes.empty());

    slot_synch_probe a, b;
    a.id = 5;
    b.id = 9;
    for (slot_synch_probe* e : {&a, &b}) {
        e->state_flags |= uobject_replicated;
        ASSERT_TRUE(s.synch.add_synch_entity(e, true, 10));
    }
    std::vector<std::pair<uint16_t, uint32_t>> seen;
    // The slot is read inside the callback because it goes back to no_slot once the call returns;
    // each pair therefore shows which slot was marked while that entity was handled.
    EXPECT_TRUE(s.for_each_as_host([&](uint16_t id) { seen.emplace_back(id, s.current_host_slot()); }, 1));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<uint16_t, uint32_t>(5, 1)));
    EXPECT_EQ(seen[1], (std::pair<uint16_t, uint32_t>(9, 1)));
    EXPECT_EQ(s.current_host_slot(), net_session::no_slot);
    // The probes were declared after the session and are destroyed before it, so they are taken
    // out of its list while they still exist.
    s.synch.clear_synch_entities();
    s.reset(0);
    g_engine.network = 0;
    net_session offline;
    ASSERT_TRUE(offline.open(nullptr));
    // The callback would empty seen, so the two entries still there afterwards prove that it never
    // ran.
    EXPECT_FALSE(offline.for_each_as_host([&](uint16_t) { seen.clear(); }, 0));
    EXPECT_EQ(seen.size(), 2u);
    offline.reset(0);
    g_engine.network = saved;
}

} // namespace
