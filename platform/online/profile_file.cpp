#include "platform/online/profile_file.h"

#include "platform/os/byte_reader.h"

#include <cstring>

namespace plat::online {

namespace {

void put_u32(std::string& s, uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
}
void put_u64(std::string& s, uint64_t v) {
    char b[8];
    std::memcpy(b, &v, 8);
    s.append(b, 8);
}
void put_text(std::string& s, const std::string& t) {
    const size_t n = t.size() < max_name_bytes ? t.size() : max_name_bytes;
    put_u32(s, uint32_t(n));
    s.append(t.data(), n);
}

// The profile's bytes, with its length-prefixed texts.
struct reader : byte_reader {
    std::string text() {
        const uint32_t k = u32();
        if (ok() && k > max_name_bytes) fail("a text is longer than a name may be");
        const char* s = reinterpret_cast<const char*>(here());
        if (!skip(k)) return {};
        return std::string(s, k);
    }
};

} // namespace

std::string profile_encode(const profile_data& p) {
    std::string s;
    put_u32(s, profile_magic);
    put_u32(s, profile_version);
    put_u64(s, p.user);
    put_u32(s, uint32_t(p.achievements.size()));
    for (const std::string& a : p.achievements)
        put_text(s, a);
    put_u32(s, uint32_t(p.stats.size()));
    for (const auto& st : p.stats) {
        put_text(s, st.first);
        put_u32(s, uint32_t(st.second));
    }
    put_u32(s, uint32_t(p.boards.size()));
    for (const board& b : p.boards) {
        put_text(s, b.name);
        s += char(b.sort);
        s += char(b.display);
        put_u32(s, uint32_t(b.entries.size()));
        for (const board_entry& e : b.entries) {
            put_u64(s, e.user);
            put_text(s, e.name);
            put_u32(s, uint32_t(e.score));
            const size_t n = e.details.size() < max_details ? e.details.size() : max_details;
            put_u32(s, uint32_t(n));
            for (size_t i = 0; i < n; ++i)
                put_u32(s, uint32_t(e.details[i]));
        }
    }
    return s;
}

uint64_t profile_header_user(const void* data, size_t size) {
    reader r{static_cast<const uint8_t*>(data), data ? size : 0};
    if (r.u32() != profile_magic || r.u32() != profile_version) return 0;
    const uint64_t user = r.u64();
    return r.ok() ? user : 0;
}

std::string user_id_text(uint64_t user) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, user >>= 4)
        text[size_t(i)] = digits[user & 15];
    return text + "\n";
}

uint64_t user_id_parse(const std::string& text) {
    if (text.size() != 17 || text[16] != '\n') return 0;
    uint64_t user = 0;
    for (size_t i = 0; i < 16; ++i) {
        const char c = text[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return 0;
        user = user << 4 | uint64_t(v);
    }
    return user;
}

bool profile_decode(const void* data, size_t size, profile_data* out) {
    *out = profile_data{};
    reader r{{static_cast<const uint8_t*>(data), data ? size : 0}};
    if (r.u32() != profile_magic || r.u32() != profile_version) return false;
    profile_data p;
    p.user = r.u64();
    for (uint32_t i = 0, n = r.count(4); r.ok() && i < n; ++i)
        p.achievements.push_back(r.text());
    for (uint32_t i = 0, n = r.count(8); r.ok() && i < n; ++i) {
        std::string name = r.text();
        const int32_t v = int32_t(r.u32());
        p.stats.emplace_back(std::move(name), v);
    }
    for (uint32_t i = 0, n = r.count(10); r.ok() && i < n; ++i) {
        board b;
        b.name = r.text();
        b.sort = r.u8();
        b.display = r.u8();
        for (uint32_t j = 0, m = r.count(20); r.ok() && j < m; ++j) {
            board_entry e;
            e.user = r.u64();
            e.name = r.text();
            e.score = int32_t(r.u32());
            const uint32_t d = r.count(4);
            if (d > max_details) r.fail("more details than an entry may have");
            for (uint32_t k = 0; r.ok() && k < d; ++k)
                e.details.push_back(int32_t(r.u32()));
            b.entries.push_back(std::move(e));
        }
        p.boards.push_back(std::move(b));
    }
    // Trailing bytes mean the file is not what this version wrote.
    if (!r.ok() || r.left() != 0 || p.user == 0) return false;
    *out = std::move(p);
    return true;
}

} // namespace plat::online
