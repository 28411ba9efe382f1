// Writes the seed inputs of the archive reader fuzz target: archives made by the engine's own
// writer in each flag combination, each behind the script that reads its values back.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/archive_reader_ops.h"
#include "fuzz/seed_file.h"

namespace {

// Makes the write whose value the same script byte reads back in the target, so both sides must
// agree on key and type for each operation. An operation without a case here writes nothing.
void write_op(archive_stream* a, uint8_t op) {
    const uint64_t k = archive_fuzz::key_of(op) & 0xFFFFFFFFull; // a writer has one stream
    switch (op % archive_fuzz::op_count) {
    case 0:
        a->write_bool(k, "b", true);
        break;
    case 2:
        a->write_u8(k, "u8", 200);
        break;
    case 3:
        a->write_u16(k, "u16", 0x1234);
        break;
    case 4:
        a->write_u32(k, "u32", 0xDEADBEEF);
        break;
    case 8:
        a->write_vec4f(k, "v4", {1, 2, 3, 4});
        break;
    case 10:
        a->write_pose(k, "pose", matrix::identity());
        break;
    case 12:
        a->write_stringz(k, "s", "content\\scripts\\gamedata.bin");
        break;
    case 14:
        // The kind comes from the script byte modulo the number of kinds, so it stays in the
        // enum's range.
        a->write_tagged_string(k, "t", archive_string_kind(op % uint32_t(archive_string_kind::count)),
                               str_shared("texture_a"));
        break;
    case 15:
        // The doubled comma leaves an empty field between two and three.
        a->write_stringz(k, "c", "one,two,,three");
        break;
    case 17:
        a->write_entity_link(k, "l", 17);
        break;
    case 18: {
        const uint8_t b[6] = {1, 2, 3, 4, 5, 6};
        a->write_u8_array(k, "u8a", b, 6);
        break;
    }
    case 20: {
        u_vector<uint32_t> d;
        d.push_back(1);
        d.push_back(2);
        a->write_u32_array(k, "u32a", d);
        break;
    }
    case 23: {
        u_vector<str_shared> v;
        v.push_back(str_shared("x"));
        v.push_back(str_shared("yy"));
        a->write_str_array16(k, "sa", v);
        break;
    }
    case 27: {
        // The loop runs until next() gives null, and each element gets its one string under the
        // same key k.
        ref_ptr<archive_array> arr = a->open_inline_array(k, "inl", nullptr, 3);
        while (archive_stream* e = arr->next())
            e->write_stringz(k, "s", "element");
        break;
    }
    }
}

std::vector<uint8_t> seed(uint8_t flags, const std::vector<uint8_t>& script) {
    storage_ref storage(memory_writer::create());
    {
        // The inner scope drops this reference to the writer before the storage's bytes are copied
        // below.
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        for (uint8_t op : script)
            write_op(w.get(), op);
    }
    std::vector<uint8_t> out;
    // The target takes this byte as the script length and looks for the archive right behind the
    // script. With the 16 operations used here, the archive starts at byte 17. One byte limits a
    // script to 255 operations.
    out.push_back(uint8_t(script.size()));
    out.insert(out.end(), script.begin(), script.end());
    out.insert(out.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    const std::vector<uint8_t> script = {0, 2, 3, 4, 8, 10, 12, 14, 15, 17, 18, 20, 23, 27, 12 | 0x20, 4};
    const uint8_t flag_sets[] = {0x10, 0x14, 0x30, 0x11, 0x15, 0x34};
    bool ok = true;
    for (uint8_t flags : flag_sets) {
        char name[32];
        std::snprintf(name, sizeof(name), "flags_%02x", flags);
        // The write stands before ok, so one failed file doesn't keep the others from being
        // written, yet the result still reports it.
        ok = seed_file::write(dir, name, seed(flags, script)) && ok;
    }
    // A truncated one, so the short-read paths start covered.
    std::vector<uint8_t> cut = seed(0x14, script);
    // The cut takes bytes from the archive's end only; the length byte and the script in front
    // stay whole.
    cut.resize(cut.size() - 7);
    return seed_file::write(dir, "truncated", cut) && ok;
}

} // namespace

static const seed_file::registration registered_seeds({"archive_reader", {"corpus folder"}, &write_seeds});
