// A physical entity's dynamic state and an animation request's record come from the user's saves:
// any bytes must load or be refused without reading outside the input. A loaded state never adds
// proximity records, and a loaded request's stages are plain flags.
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

#include <cstdint>
#include <vector>

#include "fuzz/physical_state_ops.h"

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    if (size < 2 || size > (1u << 16)) return 0;
    std::vector<uint8_t> in(data + 1, data + size);
    ref_ptr<archive_stream> ar = archive_reader_create({}, in.data(), uint32_t(in.size()));
    if (!ar) return 0;
    ar->mute_failures();
    if (data[0] == 0) {
        physical_state_fuzz::scene s;
        if (s.e.load_state(*ar, 0) && s.e.proximity.size() != 2) __builtin_trap();
        if (s.e.entity_user.saved_id() != 0xFFFF) __builtin_trap(); // no manager: nobody uses it
        s.e.destroy();
    } else {
        anim_request_view* none = nullptr;
        uobject_request r(&none, nullptr);
        if (r.io_state(*ar) && (r.begin0_reached > 1 || r.begin1_reached > 1 || r.end_reached > 1))
            __builtin_trap();
    }
    return 0;
}
