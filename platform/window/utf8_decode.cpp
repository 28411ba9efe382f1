#include "platform/window/utf8_decode.h"

namespace plat::window {

size_t utf8_next(const char* s, size_t n, uint32_t* cp) {
    *cp = utf8_invalid;
    if (n == 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned lead = p[0];
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    size_t len;
    uint32_t value;
    // The second byte's range depends on the lead: that is where overlong forms, surrogates and
    // values past U+10FFFF are excluded.
    unsigned lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        value = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 1; // continuation byte without a lead, C0, C1, F5..FF
    }
    for (size_t i = 1; i < len; ++i) {
        if (i >= n) return i; // truncated: the lead and what followed it are dropped
        const unsigned c = p[i];
        if (c < lo || c > hi) return i; // resume at the byte that broke the sequence
        lo = 0x80;
        hi = 0xBF;
        value = (value << 6) | (c & 0x3F);
    }
    *cp = value;
    return len;
}

size_t utf8_decode(const char* s, size_t n, uint32_t* out, size_t cap) {
    size_t count = 0;
    while (n > 0 && count < cap) {
        uint32_t cp;
        const size_t used = utf8_next(s, n, &cp);
        s += used;
        n -= used;
        if (cp != utf8_invalid) out[count++] = cp;
    }
    return count;
}

} // namespace plat::window
