// A playing sound's saved end callback comes from a saved game: whatever its bytes, it loads as
// none or bound to an object the sources know, never to an address the save names.
#include <cstdint>
#include <vector>

#include "core/archive/archive_stream.h"
#include "fuzz/sound/sound_handle_state_ops.h"
#include "sound/manager/sound_ref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    handle_state_fuzz::install();
    std::vector<uint8_t> bytes(data, data + size); // exact size: a stray read shows
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    r->mute_failures();
    sound_instance s;
    s.load_state(*r);
    const void* t = s.end_delegate.target();
    if (t && t != &handle_state_fuzz::entity && t != &handle_state_fuzz::block) __builtin_trap();
    return 0;
}
