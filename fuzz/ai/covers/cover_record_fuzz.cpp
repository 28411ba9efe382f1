// A level's covers come with the level a modder builds, their owner states with saved games:
// whatever the bytes, each record is read or refused without reading outside the input, its
// transform is finite for any stored direction, and owner states read back as free or held.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ai/covers/cover_table.h"
#include "core/archive/archive_stream.h"

namespace {

// No entity survives in the fuzzer: every owner is gone.
struct no_owners : cover_owner_query {
    kind owner_kind(const weak_ref& owner) const override { return owner.is_alive() ? lasting : gone; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the file's bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    cover_id_pool ids;
    bool told = false;
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
        ar->mute_failures();
        ref_ptr<archive_array> records = ar->open_array(0, "ucovers", "rec_%04d");
        for (uint32_t i = 0; records && i < 64; ++i) {
            archive_stream* rec = records->next();
            if (!rec) break;
            cover_record r;
            if (!r.load(*rec, ids, &told)) break;
            matrix m;
            r.get_transform(m);
            if (!std::isfinite(m.m[0][0] + m.m[1][1] + m.m[2][2])) std::abort();
            if (r.radius_m() < 0.0f || r.radius_m() > 10.0f) std::abort();
        }
    }
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
        ar->mute_failures();
        cover_record r;
        const no_owners q;
        if (r.load_owner_state(*ar, 1000, q) && (r.owner.is_alive() || r.lock_count != 0)) std::abort();
    }
    return 0;
}
