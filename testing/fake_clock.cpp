/*
 * Keeps the living clocks as a stack linked through older_, so they must go newest first for
 * counter() to read a living one.
 */
#include "testing/fake_clock.h"

namespace test_support {

namespace {

std::atomic<fake_clock*> newest{nullptr};

} // namespace

fake_clock::fake_clock(uint64_t frequency, uint64_t start)
    : frequency_(frequency), ticks_(start), older_(newest.exchange(this)) {}

fake_clock::~fake_clock() {
    newest.store(older_);
}

uint64_t fake_clock::counter() {
    const fake_clock* c = newest.load();
    return c ? c->now() : 0;
}

} // namespace test_support
