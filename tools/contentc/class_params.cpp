/*
 * Compiles 'record' blocks into class records: a header of up to three ids, then a body that the
 * typed archive writer turns into the record's bytes. compile_blocks gets two callbacks, one that
 * reads a block through compile_one and one that tells whether two records share their three ids.
 * The path functions print the same three ids, so records that differ in one of them get different
 * paths.
 */
#include "tools/contentc/class_params.h"

#include <cstdio>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"

namespace content {

// The 0x form is taken from bare words alone: 0x1F gives 31, while the quoted text "0x1F" is
// hashed like other text. A malformed or too large 0x word fails and does not fall back to its
// hash.
bool parse_class_id(const token& t, uint32_t& out) {
    if (t.kind == token::word && t.value.size() > 2 && t.value[0] == '0' &&
        (t.value[1] == 'x' || t.value[1] == 'X')) {
        int64_t v = 0;
        if (!parse_integer(t.value, v) || v < 0 || v > 0xFFFFFFFFll) return false;
        out = uint32_t(v);
        return true;
    }
    if (t.kind != token::word && t.kind != token::text) return false;
    if (t.value.empty()) return false;
    out = crc32(t.value.data(), t.value.size());
    return true;
}

namespace {

bool compile_one(token_stream& ts, bool keyed, class_record& rec, error& err) {
    rec.line = ts.line();
    ts.next(); // "record"
    if (!parse_class_id(ts.peek(), rec.creator)) return ts.fail(err, "record takes the creator's class id");
    ts.next();
    // Set ahead of the header loop so that a later 'class' overwrites the default.
    rec.class_id = rec.creator;
    rec.key = 0xFFFFFFFFu;
    bool had_class = false, had_key = false;
    // The end of the text matches neither option and lands in the error branch, so an unclosed
    // header cannot loop forever; a repeated class or key ends there too.
    while (!is_punct(ts.peek(), "{")) {
        const token w = ts.next();
        if (w.kind == token::word && w.value == "class" && !had_class) {
            if (!parse_class_id(ts.peek(), rec.class_id)) return ts.fail(err, "class takes a class id");
            ts.next();
            had_class = true;
        } else if (w.kind == token::word && w.value == "key" && !had_key) {
            // A bare none keeps the 0xFFFFFFFF set above; a quoted "none" is hashed as a key text.
            if (ts.peek().kind == token::word && ts.peek().value == "none") {
                ts.next();
            } else if (!parse_class_id(ts.peek(), rec.key)) {
                return ts.fail(err, "key takes a static data key text, a 0x... value or none");
            } else {
                ts.next();
            }
            had_key = true;
        } else {
            return ts.fail_at(err, w.line,
                              "expected class, key or '{' in the record header, not '" +
                                  (w.kind == token::end ? std::string("the end") : w.value) + "'");
        }
    }
    ts.next(); // "{"
    return write_braced_body(ts, keyed, rec.bytes, err);
}

} // namespace

bool compile_class_params(const std::string& source, const std::string& file, bool keyed,
                          std::vector<class_record>& out, error& err) {
    return compile_blocks(
        source, file, "record", "a record ('record <creator> [class <id>] [key <key>] {')", "record", out,
        err, [keyed](token_stream& ts, class_record& r, error& e) { return compile_one(ts, keyed, r, e); },
        [](const class_record& a, const class_record& b) {
            return a.creator == b.creator && a.class_id == b.class_id && a.key == b.key;
        });
}

std::string class_record_file(const class_record& r) {
    // Eight digits per id make the path 50 characters long, which the buffer holds with its
    // terminator.
    char name[80];
    std::snprintf(name, sizeof name, "scripts/static_data/%08x_%08x_%08x.bin", r.creator, r.class_id, r.key);
    return name;
}

std::string class_record_content_path(const class_record& r) {
    char name[96];
    std::snprintf(name, sizeof name, "content\\scripts\\static_data\\%08x_%08x_%08x.bin", r.creator,
                  r.class_id, r.key);
    return name;
}

} // namespace content
