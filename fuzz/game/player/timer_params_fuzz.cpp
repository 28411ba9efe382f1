// The wrist timers' blocks (the digital face's, the dial's and the wrist light's) come from class
// records a modder edits: whatever their bytes, reading stops at the first value it cannot take,
// never reads outside the record, and a block read again from its own writing comes back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/object/param_reader.h"
#include "game/player/timers/timer_faces.h"
#include "game/player/timers/timer_light.h"

namespace {

void read_all(const uint8_t* bytes, uint32_t size, timer_display_params& d, timer_dial_params& a,
              timer_light_params& l) {
    ref_ptr<archive_stream> r = archive_reader_create({}, size ? bytes : nullptr, size);
    if (!r) return;
    param_reader reader(r, "PLAYER_TIMER");
    timer_display_params::load(d, reader, 1);
    timer_dial_params::load(a, reader, 1);
    timer_light_params::load(l, reader, 1);
}

// No name and an empty one are written alike.
bool same(const str_shared& a, const str_shared& b) {
    return a.empty() ? b.empty() : a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the record's bytes is caught.
    std::vector<uint8_t> record(data, data + size);
    timer_display_params d;
    timer_dial_params a;
    timer_light_params l;
    read_all(record.data(), uint32_t(record.size()), d, a, l);

    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized));
    if (!w) return 0;
    d.save(*w);
    a.save(*w);
    l.save(*w);
    w->finish();
    timer_display_params d2;
    timer_dial_params a2;
    timer_light_params l2;
    read_all(out->bytes(), uint32_t(out->content_length()), d2, a2, l2);
    if (d2.color != d.color || d2.color_vs != d.color_vs || !same(d2.light_bone, d.light_bone) ||
        !same(a2.snd_adj, a.snd_adj) || l2.light_scurve != l.light_scurve)
        std::abort();
    return 0;
}
