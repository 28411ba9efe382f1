// Script links by pin name: the content compiler stores a named pin at the position the engine's own
// block lists it, and every stored script of the demo links the pins its source names.
#include "core/archive/archive_stream.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "testing/record_lookup_scope.h"
#include "tools/contentc/script_graph.h"
#include "tools/contentc/speech_source.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/vs_block.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> pins(vs_block& b, bool outputs) {
    std::vector<std::string> names;
    auto collect = [](void* user, void*, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name ? name : "");
    };
    if (outputs)
        b.enumerate_outputs(collect, &names);
    else
        b.enumerate_inputs(collect, &names);
    return names;
}

std::string pin_at(vs_block* b, bool outputs, int16_t at) {
    if (!b) return "<no block>";
    const std::vector<std::string> names = pins(*b, outputs);
    return at >= 0 && size_t(at) < names.size() ? names[size_t(at)] : "<no pin " + std::to_string(at) + ">";
}

const char graph_path_script[] = R"(script "t\\walk" {
    block "triggers/auto_save_info" {
        active : bool = true
    }
    block "actions/graph_path" {
        path_length_0 : u8 = 0
        path_length_1 : u8 = 1
        path_length_2 : u8 = 0
        path_length_3 : u8 = 0
        vertices_count : u32 = 3
        vertices : array "rec_%04d" {
            {
                name : stringz = "p"
                edges : flags32 = 0x6
            }
            {
                name : stringz = "q"
                edges : flags32 = 0
            }
            {
                name : stringz = "r"
                edges : flags32 = 0
            }
        }
    }
    link 0 @ 1 @
    link 0 @ 1 @
}
)";

// The script with its four pins in place of the marks, in order.
std::string with_pins(const char* a, const char* b, const char* c, const char* d) {
    std::string text = graph_path_script;
    for (const char* pin : {a, b, c, d})
        text.replace(text.find('@'), 1, pin);
    return text;
}

// Named pins are stored where the block lists them, the vertex inputs after the block's own
// (their number follows the properties): the same bytes as the positions written out.
TEST(script_pin_names, areStoredAtTheBlocksOwnPositions) {
    for (const bool keyed : {false, true}) {
        content::script_options o;
        o.keyed = keyed;
        std::vector<content::script_file> named, numbered;
        content::error err;
        ASSERT_TRUE(content::compile_scripts(
            with_pins("\"new game\"", "\"r\"", "\"chapters\"", "\"activate path #1\""), "named.script", o,
            named, err))
            << err.text();
        ASSERT_TRUE(
            content::compile_scripts(with_pins("1", "7", "2", "1"), "numbered.script", o, numbered, err))
            << err.text();
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0].bytes, numbered[0].bytes) << "keyed " << keyed;
        ASSERT_EQ(named[0].links.size(), 2u);
        EXPECT_EQ(named[0].links[0].input_name, "r");
        EXPECT_EQ(named[0].links[0].link.input, 7);
        EXPECT_EQ(named[0].links[1].output_name, "chapters");
        EXPECT_EQ(named[0].links[1].link.output, 2);
    }
}

// A dialog trigger's phrase pins are named after the dialog the compiler is given: the phrase's
// number (its order in the talk) and role. Without the dialog, or for another dialog's phrase, the
// name is refused with the pins the trigger does list.
TEST(script_pin_names, aDialogTriggersPhrasePinsComeFromTheGivenDialogs) {
    content::speech_dialogs dialogs;
    std::string why;
    ASSERT_TRUE(dialogs.read({"dialog \"talk\" group \"g\" roles 2\n"
                              "phrase \"a\" role 0 item \"a\"\n"
                              "phrase \"b\" role 1 item \"b\" order 5\n"
                              "dialog \"other\" group \"g\" roles 1\n"
                              "phrase \"c\" role 0 item \"c\"\n"},
                             {"talk.txt"}, why))
        << why;
    const auto source = [](const char* pin) {
        return std::string("script \"talk\" {\n block \"triggers/dialog start\" {\n  active : bool = true\n"
                           "  dialog : stringz = \"talk\"\n }\n link 0 \"") +
               pin + "\" 0 \"deactivate\"\n}\n";
    };
    const struct {
        const char* pin;
        bool with_dialogs;
        int16_t output;      // -1: refused
        const char* refusal; // part of the message
    } cases[] = {
        {"Phrase 0 role 0", true, 0, ""},
        {"Phrase 5 role 1", true, 1, ""},
        {"End of dialog", true, 2, ""},
        {"Phrase 1 role 1", true, -1,
         "its outputs: \"Phrase 0 role 0\", \"Phrase 5 role 1\", \"End of dialog\""},
        {"Phrase 0 role 0", false, -1, "its outputs: \"End of dialog\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pin) + (c.with_dialogs ? " with the dialogs" : " without"));
        content::script_options o;
        o.keyed = true;
        o.dialogs = c.with_dialogs ? &dialogs : nullptr;
        std::vector<content::script_file> out;
        content::error err;
        const bool made = content::compile_scripts(source(c.pin), "talk.script", o, out, err);
        EXPECT_EQ(vs_get_dialog_lookup(), nullptr) << "the compiler's dialogs stay installed";
        if (c.output < 0) {
            EXPECT_FALSE(made);
            EXPECT_NE(err.message.find(c.refusal), std::string::npos) << err.message;
            continue;
        }
        ASSERT_TRUE(made) << err.text();
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].links.size(), 1u);
        EXPECT_EQ(out[0].links[0].link.output, c.output);
    }
}

// The demo's talk, as the build gives it to the compiler for the scripts' dialog triggers.
bool read_demo_dialogs(content::speech_dialogs& dialogs, std::string& why) {
    std::vector<std::string> texts, names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ORVEL_DEMO_SOURCES) + "/speech")) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        texts.push_back(text.str());
        names.push_back(entry.path().string());
    }
    return dialogs.read(texts, names, why);
}

// Every script of the demo's sources, as the build packed it: each stored link's source and target
// block are the source's, and the pins at its stored positions carry the names the source gives
// them (the demo names every pin), so a block whose pin list shifts, or a writer or reader that
// counts pins otherwise, fails here.
TEST(demo_scripts, everyStoredLinkJoinsThePinsItsSourceNames) {
    register_script_blocks();
    const std::string packed_root = std::string(ORVEL_DEMO_PACKED) + "/";
    vfs tree(packed_root.c_str());
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    static config_records* records = nullptr;
    config_records packed(&tree);
    records = &packed;
    const test_support::record_lookup_scope lookup([](const char* path) {
        std::string lowered = path;
        return records ? records->open(lowered.data()) : ref_ptr<memory_reader>();
    });

    content::speech_dialogs dialogs;
    std::string why;
    ASSERT_TRUE(read_demo_dialogs(dialogs, why)) << why;
    // The stored dialog triggers list their phrase pins as the level's dialogs give them.
    struct installed {
        explicit installed(vs_dialog_lookup* l) { vs_set_dialog_lookup(l); }
        ~installed() { vs_set_dialog_lookup(nullptr); }
    } installed_dialogs(&dialogs);
    uint32_t scripts = 0, links = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ORVEL_DEMO_SOURCES) + "/scripts")) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        content::script_options o;
        o.keyed = true;
        o.dialogs = &dialogs;
        std::vector<content::script_file> sources;
        content::error err;
        ASSERT_TRUE(content::compile_scripts(text.str(), entry.path().string(), o, sources, err))
            << err.text();
        for (const content::script_file& s : sources) {
            SCOPED_TRACE(s.name);
            ++scripts;
            vs_container stored(nullptr);
            ASSERT_TRUE(stored.load_script_file(s.name.c_str(), false, true)) << "not in the packed tree";
            const u_vector<vs_link>& got = stored.pending_links();
            ASSERT_EQ(got.size(), s.links.size());
            for (uint32_t i = 0; i < got.size(); ++i) {
                const content::script_link& want = s.links[i];
                SCOPED_TRACE("link on line " + std::to_string(want.line));
                ++links;
                EXPECT_FALSE(want.output_name.empty() || want.input_name.empty())
                    << "the demo names its pins";
                EXPECT_EQ(got[i].source, want.link.source);
                EXPECT_EQ(got[i].target, want.link.target);
                auto block = [&](int16_t at) {
                    return at >= 0 && uint32_t(at) < stored.block_count() ? stored.block_at(uint32_t(at))
                                                                          : nullptr;
                };
                EXPECT_EQ(pin_at(block(got[i].source), true, got[i].output), want.output_name);
                EXPECT_EQ(pin_at(block(got[i].target), false, got[i].input), want.input_name);
            }
        }
    }
    records = nullptr;
    EXPECT_GE(scripts, 3u);
    EXPECT_GE(links, 13u);
}

} // namespace
