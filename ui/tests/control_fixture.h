// What the controls' suites set up alike: a screen, the controls' environment and a menu; a string
// table of the first 128 characters holding each suite's own texts; and menu files spelt with the
// base keys, compiled, read and written back.
#pragma once

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"
#include "tools/contentc/typed_data.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/text/stable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace control_test {

inline ui_display screen(uint32_t w, uint32_t h) {
    ui_display d;
    d.width = w, d.height = h;
    return d;
}

// Installed for its lifetime; the characters are the table's so that every text lays out.
struct table_scope {
    stable* table = stable::create();
    stable* saved = g_stable;
    explicit table_scope(std::initializer_list<std::pair<const char*, const char*>> texts = {}) {
        for (uint16_t i = 0; i < 128; ++i)
            table->chars().push_back(i);
        table->index_chars();
        for (const auto& t : texts)
            add(t.first, t.second);
        g_stable = table;
    }
    ~table_scope() {
        g_stable = saved;
        stable::destroy(table);
    }
    table_scope(const table_scope&) = delete;
    table_scope& operator=(const table_scope&) = delete;
    void add(const char* key, const char* text) { table->set(str_shared(key), str_shared(text)); }
};

// The suites add their controls and tables after these, so the environment outlives them.
struct control_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    test_env env;
    test_menu menu;
    void SetUp() override { renderer.shown = screen(1024, 768); }
};

// The base keys of one record, then the class's own.
inline std::string base_keys(const char* name, int x, int y, int w, int h, const char* more = "",
                             uint32_t flags = 0, const char* group = "") {
    return std::string("name : stringz = \"") + name +
           "\"\ntab_index : u8 = 1\nvisible : bool = true\nflags : u32 = " + std::to_string(flags) +
           "\nposition_x : s32 = " + std::to_string(x) + "\nposition_y : s32 = " + std::to_string(y) +
           "\nsize_x : s32 = " + std::to_string(w) + "\nsize_y : s32 = " + std::to_string(h) +
           "\nlayer : u8 = 0\nh_alignment : u8 = 0\nv_alignment : u8 = 0\nstyle : u32 = 0\n"
           "command : stringz = \"\"\nlevel_menu_event : s32 = 0\ncolor_scheme : u8 = 3\n"
           "align_screen : u8 = 0\ngroup_name : choose = \"" +
           group + "\"\n" + more;
}

inline std::vector<uint8_t> compile(const std::string& body) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data("data \"scripts\\\\menu.bin\" sized {\n" + body + "}\n",
                                            "fixture", true, files, err))
        << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

struct reader {
    std::vector<uint8_t> bytes;
    ref_ptr<archive_stream> ar;
    explicit reader(const std::string& body) : bytes(compile(body)) {
        ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    }
    archive_stream& operator*() { return *ar; }
};

// What a control writes, read back.
template <class T> ref_ptr<archive_stream> round_trip(const T& c, storage_ref& out) {
    out = storage_ref(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    c.save(*w);
    w->finish();
    return archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
}

} // namespace control_test
