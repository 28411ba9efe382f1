// Writes the seed inputs of the heap take record fuzz target: a heap's ten counts, then the packed
// records of a plain take, of one at every field's width and of a take larger than the heap, and
// one whose words' spare bits are set.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "game/items/item_classes.h"

namespace {

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    struct seed_case {
        const char* file;
        uint8_t counts[10];
        heap_amounts take;
    };
    const seed_case cases[] = {
        {"plain_take", {0, 240, 2, 0, 0, 0, 0, 1, 0, 0}, {0, 60, 2, 0, 0, 0, 0, 1, 0, 0}},
        {"full_widths",
         {255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
         {7, 1023, 7, 7, 7, 31, 31, 7, 7, 7}},
        {"more_than_held", {1, 60, 0, 1, 0, 0, 3, 0, 0, 1}, {3, 600, 2, 1, 1, 1, 5, 1, 1, 2}},
    };
    bool ok = true;
    for (const seed_case& c : cases) {
        heap_take_event e;
        e.taker = 10;
        e.heap = 213;
        e.amounts = c.take;
        uint8_t r[heap_take_event::size];
        e.pack(r);
        std::vector<uint8_t> bytes(c.counts, c.counts + 10);
        bytes.insert(bytes.end(), r, r + sizeof r);
        ok = ok && seed_file::write(dir, c.file, bytes);
        if (&c == &cases[0]) {
            bytes[10 + 5] |= 0x80;
            bytes[10 + 7] |= 0xF0;
            bytes[10 + 9] |= 0xC0;
            ok = ok && seed_file::write(dir, "spare_bits", bytes);
        }
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"heap_take_event", {"corpus folder"}, &write_seeds});
