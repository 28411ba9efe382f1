/*
 * Compiles text blocks into named byte bodies and packs a list of such tracks into one binary
 * file. Blocks go through compile_one, which reads the header and leaves the body to
 * write_braced_body.
 */
#include "tools/contentc/animation/camera_tracks.h"

#include <algorithm>
#include <cstring>

#include "core/crc/crc32.h"

namespace content {

namespace {

uint32_t name_crc(const std::string& s) {
    return crc32(s.data(), s.size());
}

bool compile_one(token_stream& ts, bool keyed, camera_track_source& t, error& err) {
    t.line = ts.line();
    ts.next(); // "track"
    if (ts.peek().kind != token::text) return ts.fail(err, "track takes the track's quoted name");
    t.name = ts.next().value;
    // The packed file ends each name with a zero byte, so a zero inside one would cut it short.
    if (t.name.empty() || t.name.find('\0') != std::string::npos)
        return ts.fail_at(err, t.line, "a track needs a name without zero characters");
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after the name");
    ts.next();
    return write_braced_body(ts, keyed, t.bytes, err);
}

} // namespace

bool compile_camera_tracks(const std::string& source, const std::string& file, bool keyed,
                           std::vector<camera_track_source>& out, error& err) {
    return compile_blocks(
        source, file, "track", "a track block ('track \"<name>\" {')", "track", out, err,
        [keyed](token_stream& ts, camera_track_source& t, error& e) { return compile_one(ts, keyed, t, e); },
        [](const camera_track_source& a, const camera_track_source& b) { return a.name == b.name; });
}

std::vector<uint8_t> anims_file(std::vector<camera_track_source> tracks) {
    // Entries are ordered by name checksum, and the stable sort keeps equal checksums in the order
    // given. The list is a copy, so the caller's order stays.
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const camera_track_source& a, const camera_track_source& b) {
                         return name_crc(a.name) < name_crc(b.name);
                     });
    std::vector<uint8_t> out;
    put_u32(out, 1);
    put_u32(out, uint32_t(tracks.size()));
    for (size_t i = 0; i < tracks.size(); ++i) {
        const camera_track_source& t = tracks[i];
        // The index is the position after sorting, not the place in the source.
        put_u32(out, uint32_t(i));
        // The size covers the name, its zero and the body: "cam" with 10 bytes gives 3 + 1 + 10 =
        // 14.
        put_u32(out, uint32_t(t.name.size() + 1 + t.bytes.size()));
        out.insert(out.end(), t.name.begin(), t.name.end());
        out.push_back(0);
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
    return out;
}

} // namespace content
