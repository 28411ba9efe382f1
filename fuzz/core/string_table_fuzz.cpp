// A language's string table comes with the content, which a modder may replace: whatever its bytes,
// the reader stays inside them, hands over at most the characters they hold, and every key and text
// it gives lies inside the file, keys never empty.
#include <cstdint>
#include <vector>

#include "ui/text/stable_file.h"

namespace {

struct checking_sink final : stable_file_sink {
    const char* begin;
    const char* end;
    uint32_t characters = 0;
    bool character(uint16_t) override {
        ++characters;
        return true;
    }
    bool pair(const char* key, uint32_t key_length, const char* text, uint32_t text_length) override {
        if (key_length == 0 || key < begin || key + key_length > end || text < begin ||
            text + text_length > end)
            __builtin_trap();
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // A copy of exactly the bytes, so a read past them is caught.
    std::vector<uint8_t> file(data, data + size);
    checking_sink sink;
    sink.begin = reinterpret_cast<const char*>(file.data());
    sink.end = sink.begin + file.size();
    stable_file_read(file.data(), uint32_t(file.size()), sink);
    if (sink.characters > size / 2) __builtin_trap();
    return 0;
}
