// Seams: a declaration registers its seam, so the census finds it without a list of its own.
#include "core/seams/seam.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct probe_interface {
    virtual int answer() = 0;

  protected:
    // Protected and non-virtual: nobody can delete an implementation through the interface
    // pointer, so an installed object stays the property of whoever stored it.
    ~probe_interface() = default;
};

struct probe_answer final : probe_interface {
    int answer() override { return 42; }
};

ORVEL_SEAM(probe_interface, g_probe, "test.probe");

const seam_base* find_seam(const char* name) {
    for (const seam_base* s = seam_base::first(); s; s = s->next())
        if (std::strcmp(s->name(), name) == 0) return s;
    return nullptr;
}

} // namespace

TEST(seam, aDeclaredSeamIsInTheCensusAndShowsWhetherItIsInstalled) {
    const seam_base* listed = find_seam("test.probe");
    ASSERT_EQ(listed, &g_probe);
    EXPECT_FALSE(listed->installed());
    EXPECT_FALSE(g_probe);
    probe_answer a;
    // The seam is left pointing at this local, and g_probe outlives the test, so the store of
    // nullptr further down must come before `a` goes out of scope.
    g_probe.store(&a);
    EXPECT_TRUE(listed->installed());
    EXPECT_EQ(g_probe->answer(), 42);
    g_probe.store(nullptr);
    EXPECT_FALSE(listed->installed());
}
