/*
 * Turns the bytes of a localisation file into calls on a sink, and key and text pairs back into
 * such bytes. Reading walks the chunk headers from the first byte twice, once for the characters
 * and once for the strings, so the characters reach the sink before any pair whatever order the
 * chunks have. A sink method that returns false ends the whole reading, not just its own part.
 * Writing checks its counts and lengths before it puts out the first byte.
 */
#include "ui/text/stable_file.h"

#include <cstring>

#include "core/log/log.h"

namespace {

bool put_bytes(u_vector<uint8_t>& out, const void* p, uint32_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i)
        if (!out.push_back(b[i])) return false;
    return true;
}

// Low byte first whatever the machine; find_chunk copies the same four bytes in the machine's own
// order, so the two agree where that is little-endian.
bool put_u32(u_vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return put_bytes(out, b, 4);
}

// The payload of the first chunk of the id: its offset and size (cut to the bytes there are).
// A size past the end is said once per reading (the scans after the first stay quiet).
bool find_chunk(const uint8_t* data, uint32_t size, uint32_t id, uint32_t* at, uint32_t* length,
                const char* name, bool* said) {
    uint32_t pos = 0;
    // pos never passes size, so the unsigned difference cannot wrap; fewer than 8 bytes left
    // cannot hold a header and end the scan.
    while (size - pos >= 8) {
        uint32_t cid = 0, csize = 0;
        std::memcpy(&cid, data + pos, 4);
        std::memcpy(&csize, data + pos + 4, 4);
        pos += 8;
        const uint32_t left = size - pos;
        if (cid == id) {
            *at = pos;
            *length = csize < left ? csize : left;
            // The strings run to the end of the file; only other chunks must fit.
            if (csize > left && id != 2 && name && !*said) {
                *said = true;
                log_printf("! stable_%s.lng: chunk %u says %u bytes, %u are left", name, cid, csize, left);
            }
            return true;
        }
        if (csize > left) {
            if (name && !*said) {
                *said = true;
                log_printf("! stable_%s.lng: chunk %u says %u bytes, %u are left", name, cid, csize, left);
            }
            return false;
        }
        // The check above keeps this within size. Payloads have no padding: after a 1-byte chunk 0
        // the next header starts at offset 9, which is why the fields are read with memcpy.
        pos += csize;
    }
    return false;
}

// A zero-ended string from pos (to the end of the bytes when unended); pos moves past its zero.
uint32_t take_string(const uint8_t* data, uint32_t size, uint32_t& pos) {
    const uint32_t start = pos;
    while (pos < size && data[pos] != 0)
        ++pos;
    const uint32_t n = pos - start;
    if (pos < size) ++pos;
    return n;
}

} // namespace

void stable_file_read(const uint8_t* data, uint32_t size, stable_file_sink& sink, const char* name) {
    if (!data) return;
    uint32_t at = 0, length = 0;
    bool said = false;
    if (find_chunk(data, size, 1, &at, &length, name, &said)) {
        // An odd last byte of the payload is dropped.
        uint32_t units = length / 2;
        if (units > 65535u) {
            if (name) log_printf("! stable_%s.lng: %u characters, the first 65535 are kept", name, units);
            units = 65535u;
        }
        for (uint32_t i = 0; i < units; ++i) {
            uint16_t c = 0;
            std::memcpy(&c, data + at + 2 * i, 2);
            if (!sink.character(c)) return;
        }
    }
    if (!find_chunk(data, size, 2, &at, &length, name, &said)) return;
    // The strings run to the end of the file, not of their chunk.
    uint32_t pos = at;
    while (pos < size) {
        const uint32_t key_at = pos, key_n = take_string(data, size, pos);
        // The loop runs only with a byte left and take_string then moves at least one on, so pos -
        // 1 is a valid index here.
        const bool key_ended = pos <= size && data[pos - 1] == 0;
        const uint32_t text_at = pos;
        uint32_t text_n = take_string(data, size, pos);
        // With no bytes after the key, data[pos - 1] would be the key's own zero; the test of
        // text_at keeps that from passing as an ended text.
        const bool text_ended = text_at < size && data[pos - 1] == 0;
        if (!key_ended || !text_ended) {
            if (name) log_printf("! stable_%s.lng: the last string has no end", name);
            if (!key_ended) return;
        }
        // A lead byte needs its trail: a text ending on one ends before it.
        for (uint32_t i = 0; i < text_n; i += data[text_at + i] >= 224 ? 2 : 1)
            if (data[text_at + i] >= 224 && i + 1 >= text_n) {
                if (name)
                    log_printf("! stable_%s.lng: the text of '%.*s' ends in a lead byte", name, int(key_n),
                               reinterpret_cast<const char*>(data + key_at));
                // For the bytes 65, 230 the walk stops at i = 1, as 230 needs a byte at 2, and the
                // text becomes the single byte 65.
                text_n = i;
                break;
            }
        // The text was already consumed above, so skipping an empty key keeps the following pairs
        // in step.
        if (key_n == 0) continue;
        const char* base = reinterpret_cast<const char*>(data);
        if (!sink.pair(base + key_at, key_n < 65535u ? key_n : 65535u, base + text_at,
                       text_n < 65535u ? text_n : 65535u))
            return;
        // An unended text is still handed over, unlike an unended key, which returns before its
        // pair.
        if (!text_ended) return;
    }
}

bool stable_file_write(const uint16_t* chars, uint32_t char_count, const stable_file_pair* pairs,
                       uint32_t pair_count, u_vector<uint8_t>& out) {
    out.clear();
    uint64_t strings = 0;
    for (uint32_t i = 0; i < pair_count; ++i) {
        const size_t k = pairs[i].key ? std::strlen(pairs[i].key) : 0;
        const size_t t = pairs[i].text ? std::strlen(pairs[i].text) : 0;
        if (k == 0 || k > 65535 || t > 65535) return false;
        // Both terminating zeros count: "ok" with a one-byte text takes 2 + 1 + 2 = 5 bytes. The
        // sum is 64 bits wide so that it cannot wrap before the limit below is tested.
        strings += k + t + 2;
    }
    if (char_count > 65535 || strings > 0x7FFFFFFFu) return false;
    const uint8_t version = 1;
    // From here a refused push_back turns ok false, the rest is skipped, and out is emptied at the
    // end so that no partial file is left.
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
