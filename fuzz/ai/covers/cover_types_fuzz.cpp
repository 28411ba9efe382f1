// The cover types come with the game's records a modder may rebuild. Whatever the bytes: the
// tables are read or refused without reading outside the input or writing past a table, the
// inner-type choices end with their two markers, every cover's type lies in the table or is none,
// and the same bytes read again give the same tables.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai/covers/cover_manager.h"
#include "core/archive/archive_stream.h"

namespace {

#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "cover_types: broken: %s\n", #rule);                                        \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

bool read(cover_manager& m, const std::vector<uint8_t>& bytes) {
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!ar) return false;
    ar->mute_failures();
    return m.read_types(*ar);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the file's bytes is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    cover_manager m;
    if (!read(m, bytes)) return 0;
    const u_vector<cover_choice>& inner = m.inner_type_choices();
    const uint32_t n = uint32_t(m.inner_type_names().size());
    check(inner.size() == uint64_t(n) + 2);
    check(inner[n].text && inner[n].text[0] == 0 && inner[n].value == 255);
    check(inner[n + 1].text == nullptr && inner[n + 1].value == 0);
    for (uint32_t i = 0; i < n; ++i)
        check(inner[i].text && inner[i].value == i);
    check(m.type_choices().size() == 1 && m.type_choices()[0].text == nullptr);
    cover_record r;
    for (uint32_t id = 0; id < 256; ++id) {
        r.cover_type = uint8_t(id);
        const cover_type* t = m.type_of(r);
        check(id < m.types().size() ? t == &m.types()[id] : t == nullptr);
    }
    cover_manager again;
    check(read(again, bytes));
    check(again.types().size() == m.types().size() && again.inner_type_names().size() == n &&
          again.link_types().size() == m.link_types().size());
    for (uint32_t i = 0; i < m.types().size(); ++i)
        check(again.types()[i].kind == m.types()[i].kind && again.types()[i].shape == m.types()[i].shape);
    return 0;
}
