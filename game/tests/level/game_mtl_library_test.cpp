// The surface materials library as the game reads it from a keyed "materials.bin": the pair table's
// layout, the effect sets, and what it does with entries it cannot place.
#include "core/archive/archive_stream.h"
#include "animation/data/material_lookup.h"
#include "game/level/game_mtl_library.h"
#include "testing/log_recorder.h"
#include "testing/sound_library_fixture.h"
#include "tools/contentc/typed_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts matching lines, not matches: a line that holds the part twice still adds one. The tests
// use this to show that a problem is reported once and not once per record.
uint32_t count_containing(const test_support::log_recorder& log, const std::string& part) {
    uint32_t n = 0;
    for (const std::string& l : log.lines())
        n += l.find(part) != std::string::npos;
    return n;
}

// Quotes are for string lists. Frame numbers go in bare, so {"1", "2"} gives [1, 2] with quote
// false and ["1", "2"] with it true. An empty vector gives [], which the melee and step records
// rely on.
std::string quoted_list(const std::vector<std::string>& v, bool quote) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? ", " : "") + (quote ? "\"" + v[i] + "\"" : v[i]);
    return s + "]";
}

// Writes the fields without braces, so the same text can sit straight in a pair or desc, or inside
// a named section such as walk or back_effect.
std::string effect(const std::vector<std::string>& particles, const std::string& sound) {
    return "particles : str_array16 = " + quoted_list(particles, true) + "\nsounds : sound = \"" + sound +
           "\"\n";
}

// Frames are numbers passed as text, because the list is written unquoted into a u16 vector.
std::string marks(const std::vector<std::string>& frames, float size = 0.1f, bool aligned = true) {
    return "marks : tex_frame, u_vector<u16> = " + quoted_list(frames, false) +
           "\nmarks_size : fp32 = " + std::to_string(size) +
           "\naligned : bool = " + (aligned ? "true" : "false") + "\n";
}

// With no particle list given, the tag becomes the single particle, and the sound is "snd_" plus
// the tag. A test can then tell from a loaded record alone which file entry it came from. An empty
// list therefore can't ask for a pair without particles.
std::string pair(const std::string& a, const std::string& b, const std::string& tag,
                 const std::vector<std::string>& particles = {}) {
    return "{\nmtl0 : stringz = \"" + a + "\"\nmtl1 : stringz = \"" + b + "\"\n" +
           effect(particles.empty() ? std::vector<std::string>{tag} : particles, "snd_" + tag) +
           marks({"3"}) + "}\n";
}

// Materials are kept as names and written out by text(), while the other four members hold array
// elements already rendered by pair() and set(). A material's position in the vector is the index
// the tests expect the library to give it.
struct mtl_file {
    std::vector<std::string> materials;
    std::string pairs, bullets, melees, steps;

    std::string text() const {
        std::string s =
            "data \"scripts\\\\materials.bin\" {\ncommon : section {\n"
            "marks_texture : texture, str_shared = \"fx\\\\marks\"\nmarks_frame_width : u16 = 32\n"
            "marks_frame_height : u16 = 16\n}\nmaterials : array \"rec_%04d\" {\n";
        // Friction is the position plus one, so each record carries a value of its own: the
        // material at index 2 must read back 3. The other numbers are the same in each record.
        for (size_t i = 0; i < materials.size(); ++i)
            s += "{\nname : name = \"" + materials[i] + "\"\nph_friction : fp32 = " + std::to_string(i + 1) +
                 "\nph_damping : fp32 = 1\nph_spring : fp32 = 1\ncl_dmg_factor : fp32 = 0.5\n"
                 "vs_transp_factor : fp32 = 0\n}\n";
        // A member left empty still writes its array, with no elements, so a test can fill in just
        // the sections it is about.
        return s + "}\npairs : array \"rec_%04d\" {\n" + pairs + "}\nbullets : array \"rec_%04d\" {\n" +
               bullets + "}\nmelees : array \"rec_%04d\" {\n" + melees + "}\nsteps : array \"rec_%04d\" {\n" +
               steps + "}\n}\n";
    }
};

// The descs text goes in as it is, several descs simply joined together. An empty string gives a
// named set with no descs, as "buck" has below.
std::string set(const std::string& name, const std::string& descs) {
    return "{\nname : name = \"" + name + "\"\ndescs : array \"rec_%04d\" {\n" + descs + "}\n}\n";
}

// The names are built from the id, "hit_" for the entry side and "exit_" for the back, and the
// frame lists differ too ({1, 2} against {7}). Mixing up the two sides while reading would show in
// the checks.
std::string bullet_desc(const std::string& id, bool penetrable) {
    std::string s = "{\nid : stringz = \"" + id +
                    "\"\nai_sound_type : u32 = 5\nshoot_factor : fp32 = 0.5\n"
                    "shoot_dist : fp32 = 0.25\npenetrable : bool = " +
                    std::string(penetrable ? "true" : "false") + "\n" + effect({"hit_" + id}, "hit_" + id) +
                    marks({"1", "2"});
    // The two back sections are in the data only when the flag is true, so the reader has to
    // decide by penetrable whether to expect them. Writing them regardless would shift what comes
    // after.
    if (penetrable)
        s += "back_effect : section {\n" + effect({"exit_" + id}, "exit_" + id) +
             "}\nback_mark : section {\n" + marks({"7"}) + "}\n";
    return s + "}\n";
}

// Particles and frames are empty here, leaving the sound name as the one thing that tells one
// desc's effect from another's.
std::string melee_desc(const std::string& id) {
    return "{\nid : stringz = \"" + id + "\"\n" + effect({}, "blow_" + id) + marks({}) + "}\n";
}

// The two pitches are written in the order given, without sorting, so that a caller can pass them
// reversed and see what the loader makes of it.
std::string step_desc(const std::string& id, float lo, float hi) {
    std::string s = "{\nid : stringz = \"" + id + "\"\nsnd_pitch_min : fp32 = " + std::to_string(lo) +
                    "\nsnd_pitch_max : fp32 = " + std::to_string(hi) + "\n";
    // Each kind of step gets a section of its own with a sound such as "run_wood", so a kind
    // stored under the wrong index would answer with the wrong name.
    for (const char* k : {"walk", "run", "sprint", "crouch", "jump", "landing"})
        s += std::string(k) + " : section {\n" + effect({}, std::string(k) + "_" + id) + "}\n";
    return s + "}\n";
}

std::vector<uint8_t> compile(const mtl_file& f) {
    std::vector<content::typed_data_file> files;
    content::error err;
    // EXPECT is used because the ASSERT macros return without a value and can't stand in a
    // function that returns one. A failed compile is reported here and then yields empty bytes.
    EXPECT_TRUE(content::compile_typed_data(f.text(), "fixture", true, files, err)) << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

// A reader that can't be made counts as a failed load, and the null check has to come before the
// dereference. The stream lives just for this call.
bool load(game_mtl_library& lib, const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> a = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return a && lib.load(*a);
}

// Every unordered pair of three materials, listed out of order, each tagged "<i><j>".
mtl_file three() {
    // Stone is 0, wood 1 and metal 2. The tags put the smaller index first even where the pair
    // names the larger one first: pair("metal", "wood") is tagged "12".
    mtl_file f;
    f.materials = {"stone", "wood", "metal"};
    f.pairs = pair("metal", "wood", "12") + pair("stone", "stone", "00") + pair("metal", "stone", "02") +
              pair("wood", "wood", "11") + pair("metal", "metal", "22") + pair("wood", "stone", "01");
    return f;
}

// Three materials have 3 * 4 / 2 = 6 unordered pairs, and the file supplies all of them, so no
// slot stays empty.
TEST(game_mtl_library, threeMaterialsFillTheSixPairSlotsInOrderAndEitherOrderFindsTheSameRecord) {
    game_mtl_library lib;
    test_support::log_recorder log;
    ASSERT_TRUE(load(lib, compile(three())));
    // No line naming the file means that nothing was skipped or cut during the load.
    EXPECT_FALSE(log.contains("materials.bin"));
    EXPECT_EQ(lib.material_count(), 3u);
    EXPECT_EQ(lib.pair_slots(), 6u);
    EXPECT_EQ(lib.pair_materials(), 3);
    EXPECT_STREQ(lib.marks_texture().c_str(), "fx\\marks");
    EXPECT_EQ(lib.marks_frame_width(), 32u);
    EXPECT_EQ(lib.marks_frame_height(), 16u);
    EXPECT_FLOAT_EQ(lib.material_at(2)->ph_friction, 3.0f);
    EXPECT_FLOAT_EQ(lib.material_at(2)->cl_dmg_factor, 0.5f);

    // The slots run along the rows of the upper triangle: row 0 takes 0 to 2, row 1 takes 3 and 4,
    // row 2 takes 5. For (1, 2) that is the 3 slots of row 0 plus an offset of 2 - 1, which gives
    // 4.
    const struct {
        uint16_t a, b;
        uint64_t slot;
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {1, 1, 3}, {1, 2, 4}, {2, 2, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
        EXPECT_EQ(game_mtl_library::pair_slot(c.a, c.b, 3), c.slot);
        EXPECT_EQ(game_mtl_library::pair_slot(c.b, c.a, 3), c.slot);
        const game_mtl_pair* p = lib.pair(c.a, c.b);
        ASSERT_NE(p, nullptr);
        // The pointers are compared, not the contents: both orders must reach one record, not two
        // equal copies.
        EXPECT_EQ(p, lib.pair(c.b, c.a));
        // The tag is rebuilt from the indices, so a record stored by its place in the file would
        // fail here: the first pair in the file is "12", but slot 0 must hold "00".
        const std::string tag = std::to_string(c.a) + std::to_string(c.b);
        ASSERT_EQ(p->effect.particle_count, 1u);
        EXPECT_EQ(p->effect.particles[0].c_str(), tag);
        EXPECT_EQ(p->effect.sound.name.c_str(), "snd_" + tag);
        // The file names metal before stone for the pair (0, 2), yet lower must be stone. The
        // loader sorts the two ends by index whatever order they were written in.
        EXPECT_EQ(p->lower->index, c.a);
        EXPECT_EQ(p->higher->index, c.b);
        ASSERT_EQ(p->marks.frame_count, 1u);
        EXPECT_EQ(p->marks.frames[0], 3u);
        EXPECT_TRUE(p->marks.aligned);
    }
    // Out of the table laid out for three materials.
    EXPECT_EQ(lib.pair(3, 0), nullptr);
    EXPECT_EQ(lib.pair(0, game_mtl_none), nullptr);
    EXPECT_EQ(lib.pair(game_mtl_none, game_mtl_none), nullptr);
}

TEST(game_mtl_library, pairsThatNameNoMaterialOrFallPastAShortTableAreSkippedAndTheRestLoad) {
    mtl_file f;
    f.materials = {"stone", "wood", "metal"};
    // Three pairs laid out for three materials: (2, 2) would be slot 5, past the table.
    f.pairs = pair("stone", "glass", "xx") + pair("metal", "metal", "22") + pair("wood", "stone", "01");
    f.melees = set("fist", melee_desc("metal") + melee_desc("wood") + melee_desc("stone"));
    game_mtl_library lib;
    test_support::log_recorder log;
    // Skipped entries are no failure: the load still answers true and reports them in the log.
    EXPECT_TRUE(load(lib, compile(f)));
    // The table is as long as the number of pairs in the file, counting those that end up skipped.
    // Slots 0 to 2 therefore exist, although three materials would need six.
    EXPECT_EQ(lib.pair_slots(), 3u);
    EXPECT_EQ(lib.pair(2, 2), nullptr);
    // Slot 0 is inside the table but no entry filled it, and an empty slot answers null just as
    // one past the end does. Callers must check for null in both cases.
    EXPECT_EQ(lib.pair(0, 0), nullptr);
    ASSERT_NE(lib.pair(1, 0), nullptr);
    EXPECT_STREQ(lib.pair(1, 0)->effect.particles[0].c_str(), "01");
    // The two are the pair naming glass and the metal pair past the table, gathered into a single
    // line.
    EXPECT_EQ(count_containing(log, "materials.bin: 2 pairs or descs name no material"), 1u);
    // What followed the skipped pairs was read in its place.
    ASSERT_EQ(lib.melees().size(), 1u);
    // The melees come after the pairs in the file. Had a skipped pair's remaining fields been left
    // unread, this set would be garbled. The descs were written metal, wood, stone, so finding
    // wood at 1 also shows they were placed by material index.
    EXPECT_EQ(lib.melees()[0].descs[1].material, lib.material_at(1));
}

TEST(game_mtl_library, effectSetsHoldOneDescPerMaterialInMaterialOrder) {
    mtl_file f = three();
    // Descs in file order metal, stone; wood has none. A desc naming no material is passed over.
    f.bullets =
        set("9mm", bullet_desc("metal", true) + bullet_desc("glass", true) + bullet_desc("stone", false)) +
        set("buck", "") + set("9mm", bullet_desc("wood", false));
    f.melees = set("fist", melee_desc("wood") + melee_desc("stone") + melee_desc("metal"));
    // The wood pitches are passed with the larger first, on purpose; the checks further down
    // expect them swapped into 0.8 and 1.2.
    f.steps = set("boots", step_desc("wood", 1.2f, 0.8f) + step_desc("metal", 0.9f, 1.1f) +
                               step_desc("stone", 1.0f, 1.0f));
    game_mtl_library lib;
    ASSERT_TRUE(load(lib, compile(f)));

    ASSERT_EQ(lib.bullets().size(), 3u);
    const mtl_effect_set<bullet_mtl_desc>& b = lib.bullets()[0];
    EXPECT_STREQ(b.name.c_str(), "9mm");
    // The size is the number of descs in the file, the unknown glass included. That is why metal,
    // with index 2, has a slot although just two descs could be placed.
    ASSERT_EQ(b.descs.size(), 3u);
    const bullet_mtl_desc& metal = b.descs[2];
    EXPECT_EQ(metal.material, lib.material_at(2));
    EXPECT_TRUE(metal.penetrable);
    EXPECT_EQ(metal.ai_sound_type, 5u);
    EXPECT_FLOAT_EQ(metal.shoot_dist, 0.25f);
    EXPECT_STREQ(metal.effect.particles[0].c_str(), "hit_metal");
    EXPECT_EQ(metal.marks.frame_count, 2u);
    EXPECT_STREQ(metal.back_effect.sound.name.c_str(), "exit_metal");
    ASSERT_EQ(metal.back_marks.frame_count, 1u);
    EXPECT_EQ(metal.back_marks.frames[0], 7u);
    const bullet_mtl_desc& stone = b.descs[0];
    EXPECT_EQ(stone.material, lib.material_at(0));
    EXPECT_FALSE(stone.penetrable);
    // The file has no back sections for this desc, so its back effect and marks must keep their
    // empty state.
    EXPECT_TRUE(stone.back_effect.sound.name.is_null());
    EXPECT_EQ(stone.back_effect.particle_count, 0u);
    EXPECT_EQ(stone.back_marks.frame_count, 0u);
    // The slot the file left empty: nothing to play.
    EXPECT_EQ(b.descs[1].material, nullptr);
    EXPECT_EQ(b.descs[1].effect.particle_count, 0u);
    EXPECT_TRUE(b.descs[1].effect.sound.name.is_null());

    // A desc whose material is past the set's own count has no slot.
    ASSERT_EQ(lib.bullets()[2].descs.size(), 1u);
    EXPECT_EQ(lib.bullets()[2].descs[0].material, nullptr);

    const step_mtl_desc& wood = lib.steps()[0].descs[1];
    // Written as 1.2 and 0.8, read as 0.8 and 1.2: the loader orders the range, so a user of the
    // record can rely on min not exceeding max.
    EXPECT_FLOAT_EQ(wood.snd_pitch_min, 0.8f);
    EXPECT_FLOAT_EQ(wood.snd_pitch_max, 1.2f);
    EXPECT_STREQ(wood.effects[uint32_t(step_kind::walk)].sound.name.c_str(), "walk_wood");
    EXPECT_STREQ(wood.effects[uint32_t(step_kind::landing)].sound.name.c_str(), "landing_wood");
    EXPECT_FLOAT_EQ(lib.steps()[0].descs[2].snd_pitch_min, 0.9f);
    EXPECT_EQ(lib.melees()[0].descs[0].material, lib.material_at(0));
    EXPECT_STREQ(lib.melees()[0].descs[2].effect.sound.name.c_str(), "blow_metal");

    // Two sets are named "9mm", at 0 and 2, and the search answers the first. Each list is
    // searched on its own, so "fist" is found among the melees and not among the bullets.
    const struct {
        const char* name;
        mtl_set_list list;
        uint16_t index;
    } finds[] = {{"9mm", mtl_set_list::bullets, 0},
                 {"buck", mtl_set_list::bullets, 1},
                 {"fist", mtl_set_list::melees, 0},
                 {"boots", mtl_set_list::steps, 0},
                 {"fist", mtl_set_list::bullets, game_mtl_none},
                 {"sandals", mtl_set_list::steps, game_mtl_none}};
    for (const auto& c : finds)
        EXPECT_EQ(lib.find_effect_set(str_shared(c.name), c.list), c.index) << c.name;
}

// Read with the sound library there, an effect's sound is bound to the library's item, which a
// play needs; a name the library lacks keeps the name alone, as a read without sounds does.
TEST(game_mtl_library, effectSoundsAreBoundToTheSoundLibrarysItemsItHolds) {
    mtl_file f = three();
    f.steps = set("boots", step_desc("wood", 1.0f, 1.0f) + step_desc("metal", 1.0f, 1.0f) +
                               step_desc("stone", 1.0f, 1.0f));
    sound_manager sounds;
    // Just one of the sounds the steps name is put into the library, so a single desc shows both
    // the bound and the unbound case.
    sound_test::library_sound(sounds, "walk_wood");
    // The load reaches the sound library through this global. It is put back before the first
    // ASSERT, since a failing ASSERT leaves the function at once and the global would go on
    // pointing at a destroyed local.
    sound_manager* saved = g_sound;
    g_sound = &sounds;
    game_mtl_library lib;
    const bool loaded = load(lib, compile(f));
    g_sound = saved;
    ASSERT_TRUE(loaded);
    ASSERT_EQ(lib.steps().size(), 1u);
    ASSERT_EQ(lib.steps()[0].descs.size(), 3u);
    const step_mtl_desc& wood = lib.steps()[0].descs[1];
    const sound_ref& walk = wood.effects[uint32_t(step_kind::walk)].sound;
    // The item is checked while the local sound manager is still in scope.
    EXPECT_TRUE(walk.item.is_alive());
    EXPECT_STREQ(walk.name.c_str(), "walk_wood");
    const sound_ref& landing = wood.effects[uint32_t(step_kind::landing)].sound;
    EXPECT_FALSE(landing.item.is_alive());
    EXPECT_STREQ(landing.name.c_str(), "landing_wood") << "the library lacks it: the name stays";
}

// Indices 0 and 2 share the name "stone". The map keeps the later one, so find answers 2, and the
// first can be reached by index but no longer by name.
TEST(game_mtl_library, aDoubledNameKeepsOneMapEntryForTheLaterMaterialAndBothMaterials) {
    mtl_file f;
    f.materials = {"stone", "wood", "stone"};
    game_mtl_library lib;
    ASSERT_TRUE(load(lib, compile(f)));
    EXPECT_EQ(lib.material_count(), 3u);
    EXPECT_EQ(lib.find(str_shared("stone")), 2u);
    EXPECT_EQ(lib.find(str_shared("wood")), 1u);
    EXPECT_STREQ(lib.material_at(0)->name.c_str(), "stone");
    EXPECT_EQ(lib.material_at(0)->index, 0u);
    // The file has no material of this name, and the lookup doesn't supply one of its own: an
    // absent name gives game_mtl_none.
    EXPECT_EQ(lib.find(str_shared("default_object")), game_mtl_none);
}

// One pair carries six particles and ten frames, where a record has room for four and eight. The
// first ones are kept in order and the rest dropped.
TEST(game_mtl_library, longParticleAndFrameListsAreCutToWhatARecordHoldsWithOneLine) {
    mtl_file f;
    f.materials = {"stone"};
    f.pairs = "{\nmtl0 : stringz = \"stone\"\nmtl1 : stringz = \"stone\"\n" +
              effect({"p0", "p1", "p2", "p3", "p4", "p5"}, "s") +
              marks({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) + "}\n";
    f.melees = set("fist", melee_desc("stone"));
    game_mtl_library lib;
    test_support::log_recorder log;
    ASSERT_TRUE(load(lib, compile(f)));
    const game_mtl_pair* p = lib.pair(0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->effect.particle_count, 4u);
    EXPECT_STREQ(p->effect.particles[3].c_str(), "p3");
    EXPECT_EQ(p->marks.frame_count, 8u);
    EXPECT_EQ(p->marks.frames[7], 7u);
    // The count is 2 although there is a single record, because its particle list and its frame
    // list are counted separately.
    EXPECT_EQ(count_containing(log, "materials.bin: 2 effects past 4 particles"), 1u);
    // The melee set follows the cut lists, so reading it correctly shows that the surplus elements
    // were consumed and not left in the stream.
    EXPECT_EQ(lib.melees()[0].descs[0].material, lib.material_at(0));
}

TEST(game_mtl_library, aDamagedFileFailsWithOneLineNamingItAndClearFreesEverything) {
    std::vector<uint8_t> bytes = compile(three());
    // One cut falls a third of the way in, the other takes off just the last five bytes, so that a
    // failure near the end, after nearly everything was read, is covered too.
    for (size_t cut : {bytes.size() / 3, bytes.size() - 5}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
        game_mtl_library lib;
        test_support::log_recorder log;
        EXPECT_FALSE(load(lib, part));
        EXPECT_EQ(count_containing(log, "materials.bin: damaged"), 1u);
        // Checked apart from the line above: that one counts the expected message, this one shows
        // that no second "!" line accompanies it.
        EXPECT_EQ(count_containing(log, "!"), 1u);
        // Clearing has to work after a failed load too, when some of the records may already have
        // been filled.
        lib.clear();
        EXPECT_EQ(lib.material_count(), 0u);
        EXPECT_EQ(lib.pair_slots(), 0u);
        EXPECT_EQ(lib.pair(0, 0), nullptr);
        EXPECT_TRUE(lib.bullets().empty());
        EXPECT_EQ(lib.find(str_shared("stone")), game_mtl_none);
    }
    // A whole file loaded, cleared and loaded again answers as the first time.
    game_mtl_library lib;
    ASSERT_TRUE(load(lib, bytes));
    // The second load must not meet leftovers of the first, such as old map entries or pair slots.
    lib.clear();
    ASSERT_TRUE(load(lib, bytes));
    EXPECT_EQ(lib.find(str_shared("metal")), 2u);
    EXPECT_STREQ(lib.pair(2, 1)->effect.particles[0].c_str(), "12");
}

} // namespace

// The animation data finds bone materials, melees and steps through the game's library, and knows
// none of them once the library is cleared.
TEST(game_mtl_library, theAnimationLooksNamesUpInTheGamesLibrary) {
    mtl_file f = three();
    f.melees = set("fist", melee_desc("wood"));
    f.steps = set("sandals", step_desc("wood", 1.0f, 1.0f)) + set("boots", step_desc("metal", 1.0f, 1.0f));
    // The lookup is global to the process, so the previous one is kept and put back at the end for
    // the tests that follow.
    const game_material_lookup* was = anim_material_lookup();
    anim_set_material_lookup(&game_mtl_library_lookup());
    ASSERT_TRUE(load(g_game_mtl_library, compile(f)));
    // Built after the load on purpose: the expected index of "metal" is asked from the library as
    // this table is made. The sets' indices are their places in the file, so "boots", the second
    // step set, is 1.
    const struct {
        uint16_t (*find)(const str_shared&);
        const char* name;
        uint16_t want;
    } cases[] = {{&anim_find_material, "metal", g_game_mtl_library.find(str_shared("metal"))},
                 {&anim_find_material, "glass", game_mtl_none},
                 {&anim_find_melee, "fist", 0},
                 {&anim_find_step, "boots", 1},
                 {&anim_find_step, "fist", game_mtl_none}};
    // Without this check the "metal" case could pass with both sides answering game_mtl_none.
    EXPECT_NE(g_game_mtl_library.find(str_shared("metal")), game_mtl_none);
    for (const auto& c : cases)
        EXPECT_EQ(c.find(str_shared(c.name)), c.want) << c.name;
    // The lookup stays installed while the library is emptied. The same calls must now find
    // nothing, which shows that the animation side asks the library each time and keeps no
    // answers.
    g_game_mtl_library.clear();
    for (const auto& c : cases)
        EXPECT_EQ(c.find(str_shared(c.name)), game_mtl_none) << c.name;
    anim_set_material_lookup(was);
}
