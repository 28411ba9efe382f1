// Writes the seed inputs of the LZ4 sequence fuzz target: valid sequences of one and two blocks and
// a few broken ones, in the target's input form (u32 announced size, packed bytes).
#include "core/compression/lz4_wrappers.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"

namespace {

std::vector<uint8_t> text(size_t n) {
    std::vector<uint8_t> v;
    const char* w = "content\\scripts\\weapons\\pistol.bin 0.25 ";
    for (size_t i = 0; v.size() < n; ++i)
        v.push_back(uint8_t(w[i % std::strlen(w)] + (i % 97 == 0 ? 1 : 0)));
    return v;
}

std::vector<uint8_t> sequence(const std::vector<uint8_t>& data, uint32_t block) {
    std::vector<char> input(data.begin(), data.end());
    lz4_stream* s = lz4_stream_create(input.data());
    std::vector<uint8_t> out(4);
    uint32_t n = uint32_t(data.size());
    std::memcpy(out.data(), &n, 4);
    for (size_t pos = 0; pos < data.size(); pos += block) {
        uint32_t len = uint32_t(std::min<size_t>(block, data.size() - pos));
        std::vector<uint8_t> b(lz4_block_bound_framed(len));
        uint32_t packed = lz4_stream_compress_continue(s, input.data() + pos, b.data(), len);
        out.insert(out.end(), b.begin(), b.begin() + packed);
    }
    lz4_stream_free(s);
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    auto one = sequence(text(300), 300);
    auto two = sequence(text(5000), 4096); // the second block refers back into the first
    auto cut = two;
    cut.resize(cut.size() - 3);
    auto wrong_size = one;
    wrong_size[0] += 1;
    return seed_file::write(dir, "one_block", one) && seed_file::write(dir, "two_blocks", two) &&
           seed_file::write(dir, "truncated", cut) && seed_file::write(dir, "wrong_size", wrong_size);
}

} // namespace

static const seed_file::registration registered_seeds({"lz4_sequence", {"corpus folder"}, &write_seeds});
