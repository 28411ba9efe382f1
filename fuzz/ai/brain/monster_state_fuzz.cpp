// A monster brain's or a watchman's configuration and saved state, its combat task's state and a
// dark child brain's state. Whatever the bytes (the first byte's bits 1 and 2 choose the part, bit
// 3 the watchman, bit 0 the archive form written back): a read never runs past the bytes (the
// sanitizers watch), and what was read saves and reads back alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/monster_state_ops.h"

namespace monster_state_fuzz {
namespace {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "monster_state: broken: %s\n", #rule);                                      \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

} // namespace
} // namespace monster_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace monster_state_fuzz;
    if (size < 2) return 0;
    const uint8_t p = uint8_t((data[0] >> 1) & 3);
    const uint8_t flags = (data[0] & 1) ? archive_stream::flag_keyed : 0;
    auto round_trip = [&](auto& m, auto& m2) {
        child c;
        if (!loaded(m, c, p, data + 1, size - 1)) return;
        const std::vector<uint8_t> once = saved(m, c, p, flags);
        child c2;
        check(loaded(m2, c2, p, once.data(), once.size()));
        check(saved(m2, c2, p, flags) == once);
    };
    if (data[0] & 8) {
        watchman_member w, w2;
        round_trip(w, w2);
    } else {
        pack_member m, m2;
        round_trip(m, m2);
    }
    return 0;
}
