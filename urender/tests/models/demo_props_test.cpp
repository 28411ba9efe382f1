// The yard's props as the content compiler writes them: each loads through the model cache with
// its parts and a first level of detail, without content warnings, and the crate's preset and
// modificator change its body's textures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "animation/tests/model/model_fixture.h"
#include "testing/log_recorder.h"
#include "tools/contentc/model_source.h"
#include "urender/models/mesh_server.h"
#include "urender/models/model_file.h"
#include "urender/models/model_presets.h"
#include "urender/models/visual.h"

namespace demo_props_test_cases {

std::string demo_props() {
    std::ifstream in(std::string(ORVEL_DEMO_SHADERS) + "/../models/yard_props.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(demo_props, yardPropsLoadWithTheirLevelOfDetail) {
    std::vector<content::model_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_models(demo_props(), "yard_props.txt", files, err)) << err.message;
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::pair<std::string, vfx::bytes>> tree;
    for (const content::model_file& f : files)
        tree.push_back({"content\\meshes\\" + f.name + ".model", f.bytes});
    model_fixture::content content(tree);
    mesh_server server;
    server.set_vfs(content.fs.get());
    const struct {
        const char* name;
        uint32_t parts;
    } cases[] = {{"props\\yard_crate", 2}, {"props\\yard_barrel", 1}};
    for (const auto& c : cases) {
        test_support::log_recorder log;
        model_load_request rq;
        rq.name = str_shared(c.name);
        rq.flags = model_use_cache;
        rq.server = &server;
        ref_ptr<visual> m = server.load_model(c.name, nullptr, rq);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(static_cast<hierarchy_model*>(m.get())->child_count(), c.parts);
        EXPECT_EQ(m->lod_count(), 1u);
        EXPECT_LT(m->lod(0)->vertex_count(), m->vertex_count());
        EXPECT_GT(m->radius, 0.0f);
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("!Invalid model"), std::string::npos) << line;
    }
    preset_binding b;
    b.preset_name = str_shared("painted");
    b.modificator_name = str_shared("worn");
    model_load_request rq;
    rq.name = str_shared("props\\yard_crate");
    rq.binding = &b;
    rq.server = &server;
    ref_ptr<visual> worn = server.load_model("props\\yard_crate@painted,worn", nullptr, rq);
    ASSERT_TRUE(worn);
    auto* h = static_cast<hierarchy_model*>(worn.get());
    EXPECT_STREQ(h->child(0)->textures.c_str(), "props\\yard_crate_worn");
    EXPECT_STREQ(h->child(1)->textures.c_str(), "props\\yard_crate") << "the lid has no override";
}

} // namespace demo_props_test_cases
