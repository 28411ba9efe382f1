// Writes the seed inputs of the description stream fuzz target: streams made by our own writer in
// both byte orders, each behind the script that reads its values back, and a truncated one.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/desc_stream_ops.h"
#include "fuzz/seed_file.h"

namespace {

std::vector<uint8_t> seed(bool swapped, uint8_t stream_pick, const std::vector<uint8_t>& ops) {
    binary_desc_stream w;
    ref_ptr<desc_memory_target> target(desc_memory_target::create());
    w.begin_write(ref_ptr<file_writer>(target.get()), swapped);
    for (uint8_t op : ops)
        desc_fuzz::write_op(w, op);
    std::vector<uint8_t> out;
    out.push_back(uint8_t(ops.size() + 1));
    out.push_back(stream_pick);
    out.insert(out.end(), ops.begin(), ops.end());
    out.insert(out.end(), target->bytes(), target->bytes() + target->length());
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::vector<uint8_t> ops;
    for (uint8_t op = 0; op < desc_fuzz::op_count; ++op)
        ops.push_back(uint8_t(op | 0x40)); // length step 2: 74-byte arrays and texts
    ops.push_back(12);
    ops.push_back(13); // an element skipped by its announced size
    ops.push_back(uint8_t(7 | 0x20));
    bool ok = seed_file::write(dir, "machine_order", seed(false, 0, ops));
    ok = seed_file::write(dir, "reversed", seed(true, 0, ops)) && ok;
    ok = seed_file::write(dir, "plain", seed(false, 1, ops)) && ok;
    std::vector<uint8_t> cut = seed(true, 0, ops);
    cut.resize(cut.size() - 9);
    return seed_file::write(dir, "truncated", cut) && ok;
}

} // namespace

static const seed_file::registration registered_seeds({"desc_stream", {"corpus folder"}, &write_seeds});
