/*
 * Checks how a model name becomes the path of its physics file and how the bytes of such a file
 * are read into a holder. The path test runs a table of names through a fresh buffer each. The
 * load test writes a small description of two parameters to memory, swaps or cuts its bytes as the
 * row asks, and compares the return value, the holder's contents and the log with the row.
 */
#include "physics/descriptions/physics_model_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "physics/descriptions/desc_sdk.h"
#include "physics/tests/desc_test_support.h"
#include "testing/log_recorder.h"

namespace {

struct path_case {
    const char* model;
    const char* path;
};

TEST(physics_model_path, shouldCutTheNameAtItsLastPoint) {
    const std::string long_name(400, 'x');
    const path_case cases[] = {
        {"barrel.model", "content\\meshes\\barrel.pbi33x"},
        {"props\\barrel", "content\\meshes\\props\\barrel.pbi33x"},
        {"props\\a.b.ogf", "content\\meshes\\props\\a.b.pbi33x"},
        {"", "content\\meshes\\.pbi33x"},
        {long_name.c_str(), nullptr},
    };
    for (const path_case& c : cases) {
        char out[physics_path_chars];
        // The buffer starts full of '#', so a result that was not written or not terminated cannot
        // pass for the expected path.
        std::memset(out, '#', sizeof(out));
        EXPECT_EQ(make_physics_model_path(c.model, out, physics_model_extension), out);
        if (c.path) {
            EXPECT_STREQ(out, c.path) << c.model;
        } else {
            // The 400-character name must leave physics_path_chars - 1 characters, the most the
            // buffer holds beside its terminator.
            EXPECT_EQ(std::strlen(out), physics_path_chars - 1);
        }
    }
}

desc_test::bytes model_bytes(bool swapped) {
    NX_SDK_DESC d;
    d.params.add(new desc_param{3, 0.5f});
    d.params.add(new desc_param{4, -2.0f});
    return desc_test::write_desc(d, swapped);
}

struct load_case {
    const char* what;
    const char* path;
    uint32_t kind;
    int data; // 0 none, 1 machine order, 2 byte-reversed, 3 cut short
    bool loads;
    uint32_t params; // read into the holder
    bool logged;
};

TEST(load_physics_description, shouldReadOrRefuseByExtensionKindAndData) {
    const load_case cases[] = {
        {"editor format", "content\\meshes\\a.pml2", desc_kind_binary_swapped, 0, true, 0, false},
        {"scene format", "content\\meshes\\a.dae", desc_kind_binary_swapped, 0, true, 0, false},
        {"capitals are a file", "content\\meshes\\a.PML2", desc_kind_binary_swapped, 0, false, 0, false},
        {"machine order", "content\\meshes\\a.pbi33x", desc_kind_binary_swapped, 1, true, 2, false},
        {"byte-reversed", "content\\meshes\\a.pbi33x", desc_kind_binary_swapped, 2, true, 2, false},
        {"text stream does not read", "content\\meshes\\a.pbi33x", desc_kind_text, 1, false, 0, false},
        {"cut short", "content\\meshes\\a.pbi33x", desc_kind_binary_swapped, 3, false, 0, true},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.what);
        desc_test::bytes b = model_bytes(c.data == 2);
        // Three bytes off the end leave the beginning whole; the row still wants no parameters, so
        // a partial read must not stay in the holder.
        if (c.data == 3) b.resize(b.size() - 3);
        desc_memory_block block{b.data(), uint32_t(b.size())};
        NX_SDK_HOLDER holder;
        test_support::log_recorder log;
        EXPECT_EQ(load_physics_description(c.path, holder, c.kind, c.data ? &block : nullptr), c.loads);
        // The description must exist even after a refused load, and the ASSERT stops the row
        // before the reads through it below.
        ASSERT_NE(holder.desc(), nullptr);
        EXPECT_EQ(holder.desc()->params.size(), c.params);
        if (c.params) {
            EXPECT_EQ(holder.desc()->params[1]->value, -2.0f);
        }
        // The line is looked for in every row, so the rows with logged false prove its absence: a
        // missing block or a text kind fails silently.
        const std::string line =
            std::string("!![PhysX] physics model file [") + c.path + "] is damaged, model left empty";
        EXPECT_EQ(log.has_line(line), c.logged);
    }
}

} // namespace
