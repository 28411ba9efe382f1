/*
 * Builds small graphs as archive records, loads them into a path-finding block and checks which
 * edge outputs fire. record() writes a graph and returns a reader over it; the fixture loads that
 * into a block inside a script and links a counting sink to each output. An input pin is then
 * invoked by name, the signal runs through the block into the sinks, and fired() turns their
 * counts back into edge names and clears them. load() has to come first, because it creates the
 * sinks and brings in the vertices whose pins the tests use. Other tests call the exact search
 * directly, or check refused records and byte-for-byte saving without the fixture.
 */
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "testing/log_recorder.h"
#include "vs/blocks/graph_path_action.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Bit i of edges joins this vertex to vertex i: in the ring below, "b" has 0b0100, bit 2, which is
// "c". Naming an edge on one side is enough; naming it on both still gives one edge.
struct vertex_spec {
    std::string name;
    uint32_t edges;
};

// A record as script files hold it: position, the four lengths, then the vertices.
ref_ptr<archive_stream> record(const std::vector<vertex_spec>& vertices, std::vector<uint8_t> lengths,
                               storage_ref& storage, uint8_t flags = archive_stream::flag_unsized,
                               int32_t claimed_count = -1) {
    // The caller holds the storage, which keeps the bytes alive while the returned reader is in
    // use.
    storage = storage_ref(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), flags));
    vs_block::save_default_pos(*w);
    const char* keys[4] = {"path_length_0", "path_length_1", "path_length_2", "path_length_3"};
    // Missing lengths become 0: {2} is written as 2, 0, 0, 0.
    lengths.resize(4);
    for (uint32_t k = 0; k < 4; ++k)
        io(*w, keys[k], lengths[k]);
    // A negative claim means the true count. The array below is written with the true number
    // either way, so a claim of 2 over one vertex makes a record that contradicts itself.
    uint32_t count = claimed_count < 0 ? uint32_t(vertices.size()) : uint32_t(claimed_count);
    io(*w, "vertices_count", count);
    uint32_t n = uint32_t(vertices.size());
    io_array(*w, 0, "vertices", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        io(rec, "name", str_shared(vertices[i].name.c_str()));
        uint32_t e = vertices[i].edges;
        io(rec, "edges", io_flags(e));
        return true;
    });
    w->finish();
    return archive_reader_create({}, storage->bytes(), storage->content_length());
}

// Four vertices in a ring (a-b-c-d-a) and the chord a-c; edges in order: a - b, a - c, a - d,
// b - c, c - d.
const std::vector<vertex_spec> ring = {{"a", 0b1110}, {"b", 0b0100}, {"c", 0b1000}, {"d", 0}};

// Every vertex joined to every other.
std::vector<vertex_spec> complete(uint32_t n) {
    std::vector<vertex_spec> v;
    // The mask is the low n bits without the vertex's own: for n = 8 and i = 2, 0xFF without 4 is
    // 0xFB. The shift is done in 64 bits because shifting a 32-bit value by 32 is undefined.
    for (uint32_t i = 0; i < n; ++i)
        v.push_back({"v" + std::to_string(i), uint32_t((uint64_t(1) << n) - 1) & ~(1u << i)});
    return v;
}

// The position in the returned list is the pin's index, which load() and fired() use to match
// outputs with sinks.
std::vector<std::string> names(vs_block& b, bool inputs) {
    std::vector<std::string> out;
    auto visit = [](void* user, void*, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
    };
    if (inputs)
        b.enumerate_inputs(visit, &out);
    else
        b.enumerate_outputs(visit, &out);
    return out;
}

// Members are destroyed in reverse order, so the script goes before the storage that its block was
// loaded from.
struct graph_path_fixture : ::testing::Test {
    storage_ref storage;
    vs_container script{nullptr};
    graph_path_action* g = new graph_path_action;
    test_support::log_recorder log;
    std::vector<vs_test::fan_block*> sinks; // one per output, fired count in hits[0]

    void SetUp() override {
        script.name = "menu_paths";
        // The block under test is added first and so has index 0, the source index that load()
        // puts in its links.
        ASSERT_TRUE(script.add_block(g));
    }
    // Call it once per test: a second call would append more sinks behind the first ones, and
    // sinks[i] would no longer stand for output i.
    void load(const std::vector<vertex_spec>& v, std::vector<uint8_t> lengths) {
        auto r = record(v, lengths, storage);
        g->load_props(*r, 1);
        ASSERT_FALSE(r->failed());
        // A sink on every output.
        const uint32_t outputs = uint32_t(names(*g, false).size());
        for (uint32_t i = 0; i < outputs; ++i) {
            auto* s = new vs_test::fan_block;
            ASSERT_TRUE(script.add_block(s));
            sinks.push_back(s);
            // Links output i of block 0 to input 0 of the sink just added, whose index is
            // block_count() - 1. That input is the one counted in hits[0].
            script.make_link({0, int16_t(i), int16_t(script.block_count() - 1), 0}, 0);
        }
    }
    void input(const char* name) {
        struct find {
            const char* name;
            delegate* d;
        } f{name, nullptr};
        g->enumerate_inputs(
            [](void* user, void* pin, const char* n) {
                auto* f = static_cast<find*>(user);
                // The scan doesn't stop at a match, so the last pin of that name wins. A vertex
                // named "reset" would hide the fixed pin, since vertex pins come later.
                if (std::string(n) == f->name) f->d = static_cast<delegate*>(pin);
            },
            &f);
        ASSERT_NE(f.d, nullptr) << name;
        f.d->invoke();
    }
    // Names come in output order, not in the order of firing, and an output hit twice is listed
    // twice. Counts are zeroed at the end, so each call reports what happened since the one
    // before.
    std::vector<std::string> fired() {
        std::vector<std::string> out;
        const std::vector<std::string> n = names(*g, false);
        for (size_t i = 0; i < sinks.size(); ++i)
            for (int k = 0; k < sinks[i]->hits[0]; ++k)
                out.push_back(n[i]);
        for (auto* s : sinks)
            s->hits[0] = 0;
        return out;
    }
};

// Output 0 is "failed", so edge i sits at output i + 1; the inputs of the vertices follow the five
// fixed ones, which puts "a" at 5. There is no "b - d", as neither mask has that bit.
TEST_F(graph_path_fixture, pinsNameTheVerticesAndTheEdgesLowerIndexFirst) {
    load(ring, {2});
    EXPECT_EQ(names(*g, true),
              (std::vector<std::string>{"activate path #0", "activate path #1", "activate path #2",
                                        "activate path #3", "reset", "a", "b", "c", "d"}));
    EXPECT_EQ(names(*g, false),
              (std::vector<std::string>{"failed", "a - b", "a - c", "a - d", "b - c", "c - d"}));
}

TEST_F(graph_path_fixture, anExactPathFiresItsEdgesInEdgeOrderAndTwoPathsShareTheDraws) {
    load(ring, {2});
    int via_a = 0, via_c = 0;
    for (int run = 0; run < 400; ++run) {
        // Chosen ends outlast an activation, as the next test relies on, so each run resets before
        // it picks them again: first the start, then the end.
        input("reset");
        input("b");
        input("d");
        log.clear();
        input("activate path #0");
        const std::vector<std::string> f = fired();
        if (f == std::vector<std::string>{"a - b", "a - d"}) {
            ++via_a;
            EXPECT_EQ(log.lines(), (std::vector<std::string>{"Path: 0", "Signal: a - b", "Signal: a - d"}));
        } else {
            ASSERT_EQ(f, (std::vector<std::string>{"b - c", "c - d"}));
            ++via_c;
        }
    }
    // An even draw gives about 200 of 400 with a standard deviation of 10, so 140 lies six
    // deviations below and a fair choice practically never fails here.
    EXPECT_GT(via_a, 140);
    EXPECT_GT(via_c, 140);
}

// Path #1 asks for 9 edges, but a simple path over four vertices has at most 3. Both two-edge
// routes are shortest, and the one through "a" uses the lower edge indexes. Five equal results in
// a row would come from an even draw only once in 32 times.
TEST_F(graph_path_fixture, aLengthNoSimplePathHasFallsBackToTheFirstShortestInEdgeOrder) {
    load(ring, {0, 9});
    input("b");
    input("d");
    for (int run = 0; run < 5; ++run) {
        input("activate path #1");
        EXPECT_EQ(fired(), (std::vector<std::string>{"a - b", "a - d"}));
    }
}

TEST_F(graph_path_fixture, nothingOrFailedWhenThePathCannotBeAsked) {
    load(ring, {2, 0});
    input("activate path #0"); // no start, no end
    input("c");
    input("activate path #0"); // no end
    EXPECT_TRUE(fired().empty());
    EXPECT_TRUE(log.lines().empty());
    // The second press of "c" makes it the end as well as the start, so both ends are now set. The
    // next activation is silent because of its length of 0, not for want of an end.
    input("c");
    input("activate path #1"); // length 0
    EXPECT_TRUE(fired().empty());
    // The start is visited and cannot be reached again.
    input("activate path #0");
    EXPECT_EQ(fired(), std::vector<std::string>{"failed"});
    // The log is not cleared in this test, so a single line also shows that the earlier
    // activations wrote nothing.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Path: 0"});
}

TEST_F(graph_path_fixture, theFallbackBudgetIsAtMostEightEdges) {
    // A line of ten vertices: the ends are nine edges apart.
    std::vector<vertex_spec> line;
    // Vertex i carries bit i + 1 and the last one carries none, giving nine edges in a row.
    for (uint32_t i = 0; i < 10; ++i)
        line.push_back({"p" + std::to_string(i), i < 9 ? 1u << (i + 1) : 0u});
    // A length of 20 can't be met by any path here, so both activations go to the fallback: p0 to
    // p8 needs 8 edges and succeeds, p0 to p9 needs 9 and fails.
    load(line, {20});
    input("p0");
    input("p8");
    input("activate path #0");
    EXPECT_EQ(fired().size(), 8u);
    input("reset");
    input("p0");
    input("p9");
    input("activate path #0");
    EXPECT_EQ(fired(), std::vector<std::string>{"failed"});
}

TEST_F(graph_path_fixture, collectingStopsAtThirtyTwoPaths) {
    load(complete(8), {});
    // 8 * 7 / 2 = 28, though each edge is named by both of its vertices. The results below hold
    // one bit per edge index, and 28 fits in 32 bits.
    ASSERT_EQ(g->edge_count(), 28u);
    struct count_case {
        uint32_t length;
        uint32_t found;
    };
    // From v0 to v1 over 2 of the 6 others: 30 paths; over 3: 120, of which 32 are kept.
    for (const count_case c : {count_case{1, 1}, count_case{3, 30}, count_case{4, 32}}) {
        u_vector<uint32_t> results;
        // The last argument is the mask of visited vertices, with the bit of the start, v0,
        // already set.
        g->graph_path_exact(0, 1, c.length, 0, 0, results, 1u);
        EXPECT_EQ(results.size(), c.found) << c.length;
        for (uint32_t m : results)
            EXPECT_EQ(__builtin_popcount(m), int(c.length));
    }
}

// Every simple path of exactly c edges, in the block's order (edges by index at each step), up to
// 32: the search without any pruning, to hold the block's pruned one against.
void plain_paths(const graph_path_action& g, uint32_t current, uint32_t target, uint32_t c, uint32_t used,
                 uint32_t visited, std::vector<uint32_t>& out) {
    // The caller must set the start's bit in visited. Edge indexes are used as shifts into 32-bit
    // masks, so the graph may have at most 32 edges; the one in the next test has 18.
    if (c == 0 || out.size() >= 32) return;
    for (uint32_t i = 0; i < g.edge_count() && out.size() < 32; ++i) {
        const auto& e = g.edge_at(i);
        if ((e.a != current && e.b != current) || ((used >> i) & 1u)) continue;
        const uint32_t w = e.a == current ? e.b : e.a;
        if ((visited >> w) & 1u) continue;
        // Reaching the target ends the walk there: it counts if this was the last edge allowed,
        // and is dropped otherwise, so no path runs through the target.
        if (w == target) {
            if (c == 1) out.push_back(used | (1u << i));
        } else {
            // Both masks are passed by value, so nothing has to be undone when the walk steps
            // back.
            plain_paths(g, w, target, c - 1, used | (1u << i), visited | (1u << w), out);
        }
    }
}

TEST_F(graph_path_fixture, theExactSearchFindsWhatAnUnprunedWalkFindsInItsOrder) {
    // Twelve vertices: a ring, chords three apart and a spur (v11 hangs on v10 alone), so some
    // lengths have no path, some many, and the longest pass the search's kept distance levels.
    std::vector<vertex_spec> v;
    for (uint32_t i = 0; i < 12; ++i)
        v.push_back({"v" + std::to_string(i), 0});
    // Stores the edge on the lower vertex alone, whichever order the ends come in: join(10, 0)
    // sets bit 10 of v0.
    auto join = [&v](uint32_t a, uint32_t b) { v[a < b ? a : b].edges |= 1u << (a < b ? b : a); };
    for (uint32_t i = 0; i < 11; ++i)
        join(i, (i + 1) % 11);
    // Six chords, from the even vertices; the last two wrap round the ring of eleven, 8 to 0 and
    // 10 to 2.
    for (uint32_t i = 0; i < 11; i += 2)
        join(i, (i + 3) % 11);
    join(10, 11);
    load(v, {});
    struct ends_case {
        uint32_t from, to;
    };
    // Two of the pairs put the spur at an end, one as the target and one as the start. Twelve
    // vertices allow at most 11 edges in a simple path, so length 12 must find nothing on either
    // side.
    for (const ends_case e : {ends_case{0, 5}, ends_case{3, 11}, ends_case{11, 0}, ends_case{4, 5}})
        for (uint32_t length = 1; length <= 12; ++length) {
            u_vector<uint32_t> found;
            g->graph_path_exact(e.from, e.to, length, 0, 0, found, 1u << e.from);
            std::vector<uint32_t> expected;
            plain_paths(*g, e.from, e.to, length, 0, 1u << e.from, expected);
            // The lists are compared in order, so with more than 32 paths both searches must also
            // keep the same ones.
            EXPECT_EQ(std::vector<uint32_t>(found.begin(), found.end()), expected)
                << e.from << " to " << e.to << " in " << length;
        }
}

TEST(graph_path, countsAboveThirtyTwoAreRefusedWithALineNamingTheScript) {
    register_script_blocks();
    struct bad_case {
        const char* name;
        std::vector<vertex_spec> vertices;
        int32_t claimed;
        const char* line;
    };
    std::vector<vertex_spec> many(33, vertex_spec{"x", 0});
    const bad_case cases[] = {
        {"33 vertices", many, -1, "at most 32"},
        {"count beyond the list", {{"a", 0}}, 2, "lists 1 vertices of 2"},
    };
    for (const bad_case& c : cases) {
        test_support::log_recorder log;
        vs_container script(nullptr);
        script.name = "broken_paths";
        auto* g = new graph_path_action;
        // The block joins the named script before it loads, since the expected message carries the
        // script's name.
        ASSERT_TRUE(script.add_block(g));
        storage_ref storage;
        auto r = record(c.vertices, {1}, storage, archive_stream::flag_unsized, c.claimed);
        g->load_props(*r, 1);
        EXPECT_TRUE(r->failed()) << c.name;
        // A refused record leaves the block empty, not with the vertices read so far.
        EXPECT_EQ(g->vertex_count(), 0u) << c.name;
        EXPECT_EQ(g->edge_count(), 0u) << c.name;
        size_t named = 0;
        for (const std::string& l : log.lines())
            named += l.find("broken_paths") != std::string::npos && l.find(c.line) != std::string::npos;
        // Exactly one line must carry both the script's name and the reason; a repeated message
        // fails too.
        EXPECT_EQ(named, 1u) << c.name;
    }
}

TEST(graph_path, edgeNamesAreCutAt259CharactersAndPropsRoundTrip) {
    const std::string long_name(300, 'q');
    for (const bool keyed : {false, true}) {
        const uint8_t flags = archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0);
        storage_ref storage;
        // This block belongs to no script, so loading and saving have to work without one.
        graph_path_action g;
        // Both masks name the edge, as a rebuild leaves them.
        auto r = record({{long_name, 2}, {"b", 1}}, {1, 2, 3, 4}, storage, flags);
        g.load_props(*r, 1);
        ASSERT_FALSE(r->failed());
        // Vertex 0 has mask 2 and vertex 1 has mask 1, both naming the same pair, which must give
        // one edge and not two.
        ASSERT_EQ(g.edge_count(), 1u);
        // The full name, 300 + 3 + 1 = 304 characters, is over the limit, so the cut falls inside
        // the first vertex's name. The vertex's own name must stay whole, or the saved bytes below
        // would differ.
        EXPECT_EQ(std::string(g.edge_at(0).name.c_str()).size(), graph_path_action::max_edge_name);

        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> w(archive_writer_create(out.get(), flags));
        g.save_props(*w);
        w->finish();
        // The writer uses the same flags as the record, so the bytes can match exactly, in keyed
        // and unkeyed form alike.
        EXPECT_EQ(std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length()),
                  std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length()));
    }
}

} // namespace
