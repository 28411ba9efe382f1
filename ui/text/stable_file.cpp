#include "ui/text/stable_file.h"

#include <cstring>

namespace {

bool put_bytes(u_vector<uint8_t>& out, const void* p, uint32_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i)
        if (!out.push_back(b[i])) return false;
    return true;
}

bool put_u32(u_vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return put_bytes(out, b, 4);
}

} // namespace

bool stable_file_write(const uint16_t* chars, uint32_t char_count, const stable_file_pair* pairs,
                       uint32_t pair_count, u_vector<uint8_t>& out) {
    out.clear();
    uint64_t strings = 0;
    for (uint32_t i = 0; i < pair_count; ++i) {
        const size_t k = pairs[i].key ? std::strlen(pairs[i].key) : 0;
        const size_t t = pairs[i].text ? std::strlen(pairs[i].text) : 0;
        if (k == 0 || k > 65535 || t > 65535) return false;
        strings += k + t + 2;
    }
    if (char_count > 65535 || strings > 0x7FFFFFFFu) return false;
    const uint8_t version = 1;
    bool ok = put_u32(out, 0) && put_u32(out, 1) && put_bytes(out, &version, 1);
    ok = ok && put_u32(out, 1) && put_u32(out, char_count * 2);
    for (uint32_t i = 0; ok && i < char_count; ++i) {
        const uint8_t b[2] = {uint8_t(chars[i]), uint8_t(chars[i] >> 8)};
        ok = put_bytes(out, b, 2);
    }
    ok = ok && put_u32(out, 2) && put_u32(out, uint32_t(strings));
    for (uint32_t i = 0; ok && i < pair_count; ++i) {
        const char* t = pairs[i].text ? pairs[i].text : "";
        ok = put_bytes(out, pairs[i].key, uint32_t(std::strlen(pairs[i].key)) + 1) &&
             put_bytes(out, t, uint32_t(std::strlen(t)) + 1);
    }
    if (!ok) out.clear();
    return ok;
}
