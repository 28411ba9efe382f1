// The three talk files come with the content, which a mod may replace: the first byte picks the
// file's reader, the rest is the file. Whatever the bytes, the reader reads nothing past them and
// keeps no dialog whose roles or phrase roles the talks could not fill.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/archive/archive_stream.h"
#include "sound/speech/speech_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size); // exact size: a stray read shows
    ref_ptr<archive_stream> r = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!r) return 0;
    r->mute_failures();
    speech::manager m;
    switch (data[0] % 3) {
    case 0:
        m.load_activities(*r);
        break;
    case 1:
        m.load_config(*r);
        break;
    default:
        m.load_dialogs(*r);
        break;
    }
    for (uint32_t i = 0; i < m.scheme.group_count(); ++i) {
        const speech::dialog* d = m.scheme.group(i);
        if (d->roles_count < 1 || d->roles_count > 3) std::abort();
        for (const speech::phrase& p : d->phrases)
            if (p.role >= d->roles_count) std::abort();
        if (d->max_delay < d->min_delay) std::abort();
    }
    for (const speech_transition& t : m.scheme.transitions())
        if (t.max_delay < t.min_delay) std::abort();
    return 0;
}
