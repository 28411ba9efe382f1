/*
 * Checks which driver calls stereo_convergence makes, and in what order, by giving it a recording
 * driver and comparing the lists of call names. Each test first sets the global separation option
 * for its scope, then builds the driver and the object that refers to it, so they are torn down in
 * the opposite order. The tests then follow the state from one update to the next and across a
 * release, clearing the recorded calls wherever only the later ones matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "urender/effects/stereo_convergence.h"
#include "urender/settings/render_options.h"

using namespace plat::gpu_vendor;

namespace {

// A driver that records its calls and answers as told.
struct fake_nvapi final : nvapi {
    std::vector<std::string> calls;
    nv_status init = nv_ok, create = nv_ok, query = nv_ok;
    uint8_t active = 1;
    float convergence = -1.0f;
    // A made-up non-null address: the fake hands it out but never reads through it.
    stereo_object* handle = reinterpret_cast<stereo_object*>(0x10);

    nv_status initialize() override {
        calls.push_back("init");
        return init;
    }
    nv_status stereo_create_handle(void*, stereo_handle* out) override {
        calls.push_back("create");
        *out = create == nv_ok ? handle : nullptr;
        return create;
    }
    nv_status stereo_activate(stereo_handle) override {
        calls.push_back("activate");
        return nv_ok;
    }
    nv_status stereo_is_activated(stereo_handle, uint8_t* out) override {
        calls.push_back("query");
        // A failed query leaves the caller's value untouched, so the caller cannot take an answer
        // from it.
        if (query == nv_ok) *out = active;
        return query;
    }
    nv_status stereo_set_convergence(stereo_handle, float c) override {
        calls.push_back("convergence");
        convergence = c;
        return nv_ok;
    }
    nv_status stereo_destroy_handle(stereo_handle) override {
        calls.push_back("destroy");
        return nv_ok;
    }
};

// The member initialiser reads the global before the constructor body overwrites it, so the
// destructor can put the old value back and later tests do not inherit this one's setting.
struct auto_separation {
    int32_t old = r_dbg_stereo_auto_separation;
    explicit auto_separation(int32_t v) { r_dbg_stereo_auto_separation = v; }
    ~auto_separation() { r_dbg_stereo_auto_separation = old; }
};

using calls = std::vector<std::string>;

} // namespace

// With the option at 0 not even the initialisation is called, on the first update or on a repeated
// one.
TEST(stereo_convergence, switchedOffMakesNoDriverCall) {
    auto_separation off(0);
    fake_nvapi api;
    stereo_convergence s(api);
    EXPECT_EQ(s.update(1, nullptr, nullptr), 0);
    EXPECT_EQ(s.update(1, nullptr, nullptr), 0);
    EXPECT_TRUE(api.calls.empty());
}

// The list is not cleared between the two updates, so a single "init" at the end proves that the
// failed state of -1 outlasts the release.
TEST(stereo_convergence, aFailedInitialisationIsNotTriedAgainAlsoAfterARelease) {
    auto_separation on(1);
    fake_nvapi api;
    api.init = nv_library_not_found;
    stereo_convergence s(api);
    EXPECT_EQ(s.update(1, nullptr, nullptr), 0);
    EXPECT_EQ(s.state(), -1);
    s.release();
    EXPECT_EQ(s.update(1, nullptr, nullptr), 0);
    EXPECT_EQ(api.calls, calls{"init"});
    // The platform's own interface has no driver.
    stereo_convergence system(system_nvapi());
    EXPECT_EQ(system.update(1, nullptr, nullptr), 0);
    EXPECT_EQ(system.state(), -1);
}

TEST(stereo_convergence, handleAtApiLevelsOneAndTwoThenQueryAndConvergenceEveryFrame) {
    auto_separation on(1);
    // Levels 0 and 3 lie just outside the accepted range: the driver is initialised, but no handle
    // is made and update answers 0.
    const struct {
        int32_t api;
        bool handle;
    } rows[] = {{0, false}, {1, true}, {2, true}, {3, false}};
    for (const auto& r : rows) {
        fake_nvapi api;
        stereo_convergence s(api);
        const uint8_t first = s.update(r.api, nullptr, nullptr);
        EXPECT_EQ(s.has_handle(), r.handle) << r.api;
        EXPECT_EQ(first, r.handle ? 1 : 0) << r.api;
        if (!r.handle) {
            EXPECT_EQ(api.calls, calls{"init"});
            continue;
        }
        EXPECT_EQ(api.calls, (calls{"init", "create", "activate", "query", "convergence"}));
        EXPECT_FLOAT_EQ(api.convergence, 0.1821481f) << "no level";
        const float level = 0.5f;
        api.calls.clear();
        // The handle is kept from the first update, so only the two per-frame calls remain, and
        // the level passed in replaces the default.
        EXPECT_EQ(s.update(r.api, nullptr, &level), 1);
        EXPECT_EQ(api.calls, (calls{"query", "convergence"}));
        EXPECT_FLOAT_EQ(api.convergence, 0.5f);
        // A failed query answers 0 but still sets the convergence; the release allows a new start.
        api.query = nv_error;
        api.calls.clear();
        EXPECT_EQ(s.update(r.api, nullptr, &level), 0);
        EXPECT_EQ(api.calls, (calls{"query", "convergence"}));
        s.release();
        EXPECT_EQ(s.state(), 0);
        EXPECT_EQ(api.calls.back(), "destroy");
    }
}

// The driver's "not active" answer outlasts the release. The second start makes a new handle but
// leaves out "activate", which a first start places between "create" and "query".
TEST(stereo_convergence, anInactiveAnswerKeepsTheNextHandleInactive) {
    auto_separation on(1);
    fake_nvapi api;
    api.active = 0;
    stereo_convergence s(api);
    EXPECT_EQ(s.update(1, nullptr, nullptr), 0);
    s.release();
    api.calls.clear();
    s.update(1, nullptr, nullptr);
    EXPECT_EQ(api.calls, (calls{"init", "create", "query", "convergence"}));
}
