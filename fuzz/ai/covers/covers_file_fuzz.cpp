// A level's covers file comes with the level a modder builds, the covers' owner states with saved
// games. Whatever the bytes: every list is read or refused without reading outside the input;
// what was read is installed, binds its links and sorts its moves; written again by the manager's
// own writer it reads back whole with the same lists; owner states read back free when no owner
// lives. The same bytes read as a combat covers file and as a cover types chunk are taken or refused
// whole, and the combat covers' queries stay inside their tables.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai/covers/cover_manager.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/covers_file_ops.h"

namespace {

// No entity survives in the fuzzer: every owner is gone.
struct no_owners : cover_owner_query {
    kind owner_kind(const weak_ref& owner) const override { return owner.is_alive() ? lasting : gone; }
};

// The broken rule on the way out, for the report.
#define check(rule)                                                                                          \
    do {                                                                                                     \
        if (!(rule)) {                                                                                       \
            std::fprintf(stderr, "covers_file: broken: %s\n", #rule);                                        \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

void whole(const std::vector<uint8_t>& bytes, bool keyed) {
    cover_manager m;
    m.load_covers(bytes.data(), uint32_t(bytes.size()));
    for (uint32_t i = 0; i < m.count(); ++i)
        check(cover_table_find(uint16_t(i)) == m.record(uint16_t(i)));
    check(cover_table_find(uint16_t(m.count())) == nullptr || m.count() == 0);
    m.resolve_links();
    check(m.move_links_sorted() && m.path_links_resolved());
    for (uint32_t i = 1; i < m.move_links().size(); ++i) {
        const ucover_link& a = m.move_links()[i - 1].from;
        const ucover_link& b = m.move_links()[i].from;
        check((a.valid ? a.id : 0xFFFFu) <= (b.valid ? b.id : 0xFFFFu));
    }
    // A link lives only while the table it was bound through does.
    ucover_link kept;
    for (const cover_path_link& l : m.path_links())
        if (l.from.link.is_alive()) kept = l.from;
    check(!kept.link.is_alive() || m.count() > 0);

    storage_ref out(memory_writer::create());
    check(m.write_covers(out.get(), keyed ? archive_stream::flag_keyed : 0));
    const std::vector<uint8_t> again(out->bytes(), out->bytes() + out->content_length());
    cover_manager back;
    check(back.load_covers(again.data(), uint32_t(again.size())));
    check(!kept.link.is_alive());
    check(back.count() == m.count() && back.names().size() == m.names().size() &&
          back.groups().size() == m.groups().size() && back.move_links().size() == m.move_links().size() &&
          back.path_links().size() == m.path_links().size() &&
          back.dist_coefs().size() == m.dist_coefs().size() &&
          back.dist_infos().size() == m.dist_infos().size());
    for (uint32_t i = 0; i < m.count(); ++i) {
        const cover_record& a = *m.record(uint16_t(i));
        const cover_record& b = *back.record(uint16_t(i));
        check(a.id == b.id && a.radius == b.radius && a.direction == b.direction && a.group0 == b.group0 &&
              a.dist_in_dir == b.dist_in_dir);
    }
    // The same bytes as the level's combat covers: whatever they say, the queries stay in bounds.
    m.load_combat_covers(bytes.data(), uint32_t(bytes.size()));
    check(m.combat_cells().size() == m.combat_covers().size());
    for (uint32_t i = 0; i < m.combat_covers().size() && i < 8; ++i) {
        float straight = 0.0f, estimate = 0.0f;
        m.path_distance(i, uint32_t(m.combat_covers().size()) - 1 - i, straight, estimate);
        const combat_cover_cell& c = m.combat_cells()[i];
        weak_ref cover;
        const combat_cover* cc = nullptr;
        m.find_combat_cover_near({c.x, c.y, c.z}, 3.0f, 1.0f, cover, cc);
        check(!cc || (cc >= m.combat_covers().begin() && cc < m.combat_covers().end()));
        m.combat_cover_of(m.record(uint16_t(i)), cc);
    }
    // And as a cover types chunk: every type a cover may name lies in the table.
    if (ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()))) {
        ar->mute_failures();
        m.read_types(*ar);
        const u_vector<cover_choice>& inner = m.inner_type_choices();
        check(inner.empty() || inner[inner.size() - 1].text == nullptr);
        for (uint32_t i = 0; i < m.count(); ++i) {
            const cover_type* t = m.type_of(*m.record(uint16_t(i)));
            check(!t || (t >= m.types().begin() && t < m.types().end()));
        }
    }
    m.clear();
    check(m.count() == 0 && m.move_links().empty() && m.groups().empty());
}

void states(const std::vector<uint8_t>& bytes) {
    cover_manager m;
    check(m.reserve_covers(covers_file_fuzz::state_covers));
    for (uint32_t i = 0; i < covers_file_fuzz::state_covers; ++i)
        m.add_cover();
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!ar) return;
    ar->mute_failures();
    const no_owners q;
    m.load_state(*ar, 1000, q);
    for (uint32_t i = 0; i < m.count(); ++i) {
        const cover_record& r = *m.record(uint16_t(i));
        check(!r.owner.is_alive() && r.lock_count == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // An exact-size copy, so a read past the file's bytes is caught.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] == covers_file_fuzz::owner_state)
        states(bytes);
    else
        whole(bytes, (data[0] & 0x80) != 0);
    return 0;
}
