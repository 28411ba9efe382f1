// The render proxy's visibility record: made through the render front end, kept once, released
// back to it with the object or on request.
#include "game/level/spatial_object.h"
#include "urender/front/crender.h"
#include "urender/scene/visibility_record.h"

#include <gtest/gtest.h>

namespace {

struct counting_render : crender {
    int made = 0, released = 0;
    visibility_record* create_visibility_record() override {
        ++made;
        return crender::create_visibility_record();
    }
    void release_visibility_record(visibility_record* r) override {
        ++released;
        crender::release_visibility_record(r);
    }
};

struct plain_object final : spatial_object {
    void dispose(int) override {}
};

struct render_scope {
    crender* saved = g_render;
    explicit render_scope(crender* r) { g_render = r; }
    ~render_scope() { g_render = saved; }
};

TEST(visibility_record, theFrontEndMakesItOnceAndTakesItBackWithTheObject) {
    counting_render render;
    {
        render_scope scope(&render);
        plain_object o;
        o.create_visibility_record();
        ASSERT_NE(o.visibility, nullptr);
        EXPECT_EQ(o.visibility->distance, 3.4028235e38f) << "unmeasured";
        o.create_visibility_record();
        EXPECT_EQ(render.made, 1) << "the first record is kept";
        o.release_visibility_record();
        EXPECT_EQ(o.visibility, nullptr);
        EXPECT_EQ(render.released, 1);
        o.release_visibility_record();
        EXPECT_EQ(render.released, 1) << "nothing left to release";
        o.create_visibility_record();
    }
    EXPECT_EQ(render.made, 2);
    EXPECT_EQ(render.released, 2) << "the object's end releases its record";
}

TEST(visibility_record, withoutARendererThereIsNone) {
    render_scope scope(nullptr);
    plain_object o;
    o.create_visibility_record();
    EXPECT_EQ(o.visibility, nullptr);
}

} // namespace
