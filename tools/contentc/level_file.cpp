/*
 * Turns level blocks of the text form into the small chunk file that carries a level's id.
 * compile_levels leaves the walk over the source to compile_blocks and gives it compile_one for
 * the body of a block and a comparison of lower-cased folders for finding repeats. The resulting
 * level_source then goes to level_file for the bytes and to level_host_path for the place, which
 * turns the backslashes that level_folder_name put into the name back into slashes.
 */
#include "tools/contentc/level_file.h"

namespace content {

bool level_folder_name(const std::string& text, std::string& out) {
    out.clear();
    std::string part;
    // Ends the current part. An empty part is refused, so a leading, trailing or doubled separator
    // fails: "a/b//c" stops at its third, empty part.
    auto flush = [&] {
        if (part.empty() || part == "." || part == "..") return false;
        if (!out.empty()) out += '\\';
        out += part;
        part.clear();
        return true;
    };
    for (char c : text) {
        // Without the cast, bytes above 127 would be negative where char is signed and would count
        // as control characters.
        if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
        if (c == '/' || c == '\\') {
            if (!flush()) return false;
        } else {
            part += c;
        }
    }
    return flush();
}

namespace {

constexpr uint32_t level_id_chunk = 11;

bool compile_one(token_stream& ts, level_source& l, error& err) {
    l.line = ts.line();
    ts.next(); // "level"
    if (ts.peek().kind != token::text) return ts.fail(err, "level takes the level's quoted folder");
    if (!level_folder_name(ts.next().value, l.name))
        return ts.fail_at(err, l.line, "a level folder needs parts that are not empty, '.' or '..'");
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after the folder");
    ts.next();
    // A flag, because -1, the default of l.id, is also an id that a source may give.
    bool have_id = false;
    for (;;) {
        skip_lines(ts);
        if (is_punct(ts.peek(), "}")) {
            ts.next();
            break;
        }
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the level");
        const token key = ts.next();
        if (key.kind != token::word || key.value != "id")
            return ts.fail_at(err, key.line, "a level holds only 'id : s32 = <n>'");
        if (!is_punct(ts.peek(), ":")) return ts.fail(err, "expected ':' after id");
        ts.next();
        const token tag = ts.next();
        if (tag.kind != token::word || tag.value != "s32") return ts.fail_at(err, tag.line, "id is an s32");
        if (!is_punct(ts.peek(), "=")) return ts.fail(err, "expected '=' after the tag");
        ts.next();
        const token value = ts.next();
        int64_t v = 0;
        if (value.kind != token::word || !parse_integer(value.value, v) || v < INT32_MIN || v > INT32_MAX)
            return ts.fail_at(err, value.line, "id takes a signed 32-bit integer");
        if (have_id) return ts.fail_at(err, key.line, "id is given twice");
        have_id = true;
        l.id = int32_t(v);
    }
    if (!have_id) return ts.fail_at(err, l.line, "a level needs its id");
    return true;
}

} // namespace

bool compile_levels(const std::string& source, const std::string& file, std::vector<level_source>& out,
                    error& err) {
    return compile_blocks(
        source, file, "level", "a level block ('level \"<folder>\" {')", "level", out, err,
        [](token_stream& ts, level_source& l, error& e) { return compile_one(ts, l, e); },
        [](const level_source& a, const level_source& b) {
            return lowered_path(a.name) == lowered_path(b.name);
        });
}

std::vector<uint8_t> level_file(const level_source& l) {
    std::vector<uint8_t> out;
    put_u32(out, level_id_chunk);
    put_u32(out, 4);
    // The cast keeps the bits, so id -1 is stored as 0xFFFFFFFF; the whole file is 12 bytes.
    put_u32(out, uint32_t(l.id));
    return out;
}

std::string level_host_path(const level_source& l) {
    std::string p = "maps/" + l.name + "/level";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
