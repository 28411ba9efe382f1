/*
 * Compiles the text form of archives, statements of key, tag and value, into binary archive bytes.
 * tokenize cuts the source into words, quoted texts and marks, and the writers go through that
 * stream once. write_body takes the statements of a body and calls write_value for plain values,
 * write_array for arrays and itself for sections. write_braced_body puts such a body into an
 * archive in memory, while write_braced_sized_body lays out the checksums and sizes of sections
 * and arrays by hand. Output is written while the text is read, so what a failed call leaves in
 * its archive is incomplete.
 */
#include "tools/contentc/text_archive.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/archive/archive_stream.h"
#include "core/archive/archive_types.h"
#include "core/containers/u_vector.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"
#include "tools/contentc/entity_list.h"

namespace content {

namespace {

// Signs, dots and angle brackets belong to words, so -1.5, $loading and u_vector<u16> are one
// token each. The cast is needed because isalnum does not accept negative char values.
bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == '%' ||
           c == '-' || c == '+' || c == '<' || c == '>';
}

// Gives -1 for anything else, so callers have to test for a negative result before they use the
// digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// ---- tokens ----------------------------------------------------------------------------------------

bool token_stream::fail_at(error& err, int line, const std::string& message) const {
    // Returns false so that a caller can fill err and leave in one statement: return ts.fail(...).
    err.file = file_;
    err.line = line;
    err.message = message;
    return false;
}

// Reports the line where the stream now stands. Code that has already moved past the faulty token
// saves that token's line and uses fail_at.
bool token_stream::fail(error& err, const std::string& message) const {
    return fail_at(err, line(), message);
}

// The whole source is cut up before any parsing, so a bad character near its end fails the compile
// at once. Tokens and position are reset, so one stream object can take another source.
bool token_stream::tokenize(const std::string& s, const std::string& file, error& err) {
    file_ = file;
    tokens_.clear();
    pos_ = 0;
    int line = 1;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') {
            // Line ends are tokens because they end statements. The counter has already moved on,
            // hence line - 1: the token belongs to the line it closes.
            ++line;
            token t;
            t.kind = token::punct;
            t.value = "\n";
            t.line = line - 1;
            tokens_.push_back(t);
            ++i;
        } else if (c == '#') {
            // Stops in front of the line end and leaves it for the next round, so a statement with
            // a comment behind it still gets its end token.
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            // Line ends were taken above, so this drops blanks, tabs and the carriage returns of
            // CR LF sources.
            ++i;
        } else if (c == '"') {
            token t;
            t.kind = token::text;
            t.line = line;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                // i moves past the character as it is read, so in the escapes below s[i] is the
                // one that follows.
                char d = s[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\n') return fail_at(err, line, "a quoted text runs past the end of its line");
                if (d == '\\') {
                    // A backslash as the last character of the source leaves closed false and
                    // gives the error for a text that is not closed.
                    if (i >= s.size()) break;
                    const char e = s[i++];
                    switch (e) {
                    case '\\':
                        d = '\\';
                        break;
                    case '"':
                        d = '"';
                        break;
                    case 'n':
                        d = '\n';
                        break;
                    case 't':
                        d = '\t';
                        break;
                    case 'x': {
                        // Each digit is tested against the end of the source first. Two digits are
                        // taken and no more: \x41 gives 4 * 16 + 1 = 65, the letter A, and \x414
                        // is A followed by the digit 4.
                        const int h = i < s.size() ? hex_digit(s[i]) : -1;
                        const int l = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
                        if (h < 0 || l < 0) return fail_at(err, line, "\\x takes two hexadecimal digits");
                        d = char(h * 16 + l);
                        i += 2;
                        break;
                    }
                    default:
                        return fail_at(err, line, std::string("unknown escape \\") + e);
                    }
                }
                t.value += d;
            }
            if (!closed) return fail_at(err, line, "a quoted text is not closed");
            // A zero can also come from \x00. Keys may be quoted and are passed on as C strings,
            // which a zero would cut short.
            if (t.value.find('\0') != std::string::npos)
                return fail_at(err, line, "a quoted text cannot hold a NUL character");
            tokens_.push_back(t);
        } else if (std::strchr(":={}[],", c)) {
            token t;
            t.kind = token::punct;
            t.value = std::string(1, c);
            t.line = line;
            tokens_.push_back(t);
            ++i;
        } else if (is_word_char(c)) {
            token t;
            t.kind = token::word;
            t.line = line;
            while (i < s.size() && is_word_char(s[i]))
                t.value += s[i++];
            tokens_.push_back(t);
        } else {
            return fail_at(err, line, std::string("unexpected character '") + c + "'");
        }
    }
    // The end token carries the last line number, so a block that is not closed is reported there.
    end_.kind = token::end;
    end_.line = line;
    return true;
}

// Past the last token this gives the end token, however far ahead is. The reference outlives calls
// of next, which only move pos_; the next tokenize ends its life.
const token& token_stream::peek(size_t ahead) const {
    return pos_ + ahead < tokens_.size() ? tokens_[pos_ + ahead] : end_;
}

// At the end it returns the end token again and stays where it is.
token token_stream::next() {
    return pos_ < tokens_.size() ? tokens_[pos_++] : end_;
}

// ---- values --------------------------------------------------------------------------------------

bool parse_integer(const std::string& w, int64_t& out) {
    // Takes an optional sign, then decimal digits or 0x and hexadecimal ones: -0x10 is -16. A
    // leading zero does not mean octal, so 010 is 10.
    if (w.empty()) return false;
    const char* p = w.c_str();
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (!*p) return false;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
        if (!*p) return false;
    }
    uint64_t v = 0;
    for (; *p; ++p) {
        const int d = base == 16 ? hex_digit(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
        if (d < 0) return false;
        // Both tests come before the multiplication. The first keeps v from wrapping; the second
        // refuses a further digit once v is above 2^40. The result therefore stays below 2^45 and
        // can be negated without overflow.
        if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(base) || v > (uint64_t(1) << 40)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    out = negative ? -int64_t(v) : int64_t(v);
    return true;
}

bool parse_number(const std::string& w, double& out) {
    if (w.empty()) return false;
    int64_t i = 0;
    // Whole numbers that parse_integer accepts stay below 2^53, so a double holds them exactly.
    // Fractions, exponents and longer numbers fall through to strtod.
    if (parse_integer(w, i)) {
        out = double(i);
        return true;
    }
    // strtod sets errno when a number is out of range but does not clear it on success, so an old
    // value has to go first.
    errno = 0;
    char* end = nullptr;
    out = std::strtod(w.c_str(), &end);
    // The whole word must have been used, so 1.5x fails. strtod also reads inf and nan, which
    // isfinite refuses.
    return end && *end == 0 && errno == 0 && std::isfinite(out);
}

namespace {

// Reads the parts of one value for write_value. It only refers to the stream and the error, so
// what it takes is gone from the caller's stream too. When a method returns false, err is already
// filled.
struct line_reader {
    token_stream& ts;
    error& err;

    bool skip_commas() {
        while (ts.peek().kind == token::punct && ts.peek().value == ",")
            ts.next();
        return true;
    }
    // One word of the value (a number or a name), on the statement's line.
    bool word(std::string& out, const char* what) {
        // Commas between parts are optional and may repeat: 1, 2 and 1 2 read alike. Line ends are
        // not skipped, so outside a list all parts must stand on the statement's line.
        skip_commas();
        const token t = ts.peek();
        if (t.kind != token::word) return ts.fail(err, std::string("expected ") + what);
        out = ts.next().value;
        return true;
    }
    // Both bounds are included. They are chosen per tag by write_value, so its casts to narrower
    // types lose nothing.
    bool integer(int64_t lo, int64_t hi, int64_t& out, const char* what) {
        std::string w;
        if (!word(w, what)) return false;
        if (!parse_integer(w, out)) return ts.fail(err, "'" + w + "' is not an integer");
        if (out < lo || out > hi)
            return ts.fail(err, w + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
        return true;
    }
    bool number(double& out) {
        std::string w;
        if (!word(w, "a number")) return false;
        if (!parse_number(w, out)) return ts.fail(err, "'" + w + "' is not a number");
        // Tested while the value is still a double, so a number that is too large gives an error
        // and does not turn into infinity in the cast.
        if (std::fabs(out) > 3.4028235e38) return ts.fail(err, w + " does not fit a 32-bit float");
        return true;
    }
    bool numbers(float* out, int n) {
        for (int i = 0; i < n; ++i) {
            double d = 0;
            if (!number(d)) return false;
            out[i] = float(d);
        }
        return true;
    }
    bool text(std::string& out) {
        const token t = ts.peek();
        if (t.kind != token::text) return ts.fail(err, "expected a quoted text");
        out = ts.next().value;
        return true;
    }
    // A bracketed list; items read by f, which is called once per item.
    template <class F> bool list(F&& f) {
        // Unlike the other readers this one crosses line ends, so a long list can be spread over
        // many lines. Separators are skipped before each item, which makes [] and [1, 2,] valid.
        if (!(ts.peek().kind == token::punct && ts.peek().value == "[")) return ts.fail(err, "expected [");
        ts.next();
        for (;;) {
            while (ts.peek().kind == token::punct && (ts.peek().value == "," || ts.peek().value == "\n"))
                ts.next();
            if (ts.peek().kind == token::punct && ts.peek().value == "]") {
                ts.next();
                return true;
            }
            if (ts.peek().kind == token::end) return ts.fail(err, "a list is not closed");
            // f has to take at least one token when it returns true, or this loop would not end.
            if (!f()) return false;
        }
    }
};

// The type tag text between ':' and '=' or '{': words joined by single blanks, commas kept.
bool read_tag(token_stream& ts, std::string& tag, error& err) {
    // Rebuilds the tag in one spelling, whatever blanks the source has: color,u32 and color , u32
    // both become "color, u32". write_value compares whole strings and depends on this form.
    tag.clear();
    while (true) {
        const token& t = ts.peek();
        if (t.kind == token::word) {
            if (!tag.empty() && tag.back() != ' ') tag += ' ';
            tag += ts.next().value;
        } else if (t.kind == token::punct && t.value == ",") {
            tag += ", ";
            ts.next();
        } else {
            break;
        }
    }
    if (tag.empty()) return ts.fail(err, "expected a type tag after ':'");
    return true;
}

// Called after a value, section or array. A closing brace ends the statement as well but is left
// for the caller, so a body such as { a : u8 = 1 } fits on one line.
bool statement_end(token_stream& ts, error& err) {
    const token& t = ts.peek();
    if (t.kind == token::end) return true;
    if (t.kind == token::punct && t.value == "\n") {
        ts.next();
        return true;
    }
    if (t.kind == token::punct && t.value == "}") return true;
    return ts.fail(err, "unexpected '" + t.value + "' after the value");
}

// Compares the tag with the text of each string kind in turn; out stays as it was when none
// matches.
bool string_kind_of(const std::string& tag, archive_string_kind& out) {
    for (uint32_t k = 0; k < uint32_t(archive_string_kind::count); ++k)
        if (tag == archive_string_kind_tag(archive_string_kind(k))) {
            out = archive_string_kind(k);
            return true;
        }
    return false;
}

// Reads one value in the form its tag asks for, stores it under key, and then checks that the
// statement ends. Each branch writes only after its whole value was read. A tag that no branch
// takes gives one of two errors: it needs a body, or it is unknown.
bool write_value(token_stream& ts, archive_stream& a, const std::string& key, const std::string& tag,
                 error& err) {
    line_reader rd{ts, err};
    const char* k = key.c_str();
    int64_t i = 0;
    if (tag == "bool") {
        std::string w;
        if (!rd.word(w, "true or false")) return false;
        if (w != "true" && w != "false" && w != "1" && w != "0")
            return ts.fail(err, "'" + w + "' is not true, false, 1 or 0");
        a.write_bool(0, k, w == "true" || w == "1");
    } else if (tag == "bool8") {
        if (!rd.integer(0, 255, i, "a byte")) return false;
        static const char* const bits[7] = {"bit1", "bit2", "bit3", "bit4", "bit5", "bit6", "bit7"};
        // The eight bits are stored as named flags: the lowest under the key itself, the others as
        // bit1 to bit7. The value 5 sets the key's own flag and bit2.
        const char* const names[8] = {k, bits[0], bits[1], bits[2], bits[3], bits[4], bits[5], bits[6]};
        bool values[8];
        for (int b = 0; b < 8; ++b)
            values[b] = ((i >> b) & 1) != 0;
        a.write_bool8(0, names, values);
    } else if (tag == "u8" || tag == "flags8") {
        if (!rd.integer(0, 255, i, "an integer")) return false;
        tag == "u8" ? a.write_u8(0, k, uint8_t(i)) : a.write_flags8(0, k, uint8_t(i));
    } else if (tag == "u16" || tag == "flags16") {
        if (!rd.integer(0, 65535, i, "an integer")) return false;
        tag == "u16" ? a.write_u16(0, k, uint16_t(i)) : a.write_flags16(0, k, uint16_t(i));
    } else if (tag == "u32" || tag == "flags32" || tag == "color, u32") {
        if (!rd.integer(0, 0xFFFFFFFFll, i, "an integer")) return false;
        if (tag == "u32")
            a.write_u32(0, k, uint32_t(i));
        else if (tag == "flags32")
            a.write_flags32(0, k, uint32_t(i));
        else
            a.write_color(0, k, uint32_t(i));
    } else if (tag == "s32") {
        if (!rd.integer(INT32_MIN, INT32_MAX, i, "an integer")) return false;
        a.write_s32(0, k, int32_t(i));
    } else if (tag == "fp32" || tag == "angle, fp32") {
        float v = 0;
        if (!rd.numbers(&v, 1)) return false;
        tag == "fp32" ? a.write_fp32(0, k, v) : a.write_angle(0, k, v);
    } else if (tag == "fp32_q8" || tag == "fp32_q16") {
        // v holds the value and then its range, so 0.5 in 0 1 fills 0.5, 0, 1. The word in is read
        // between the two parts and must be there.
        float v[3] = {};
        std::string in;
        if (!rd.numbers(&v[0], 1) || !rd.word(in, "'in'")) return false;
        if (in != "in") return ts.fail(err, "a quantised value is written as <value> in <min> <max>");
        if (!rd.numbers(&v[1], 2)) return false;
        if (!(v[2] > v[1])) return ts.fail(err, "the range of a quantised value must not be empty");
        tag == "fp32_q8" ? a.write_fp32_q8(0, k, v[0], v[1], v[2]) : a.write_fp32_q16(0, k, v[0], v[1], v[2]);
    } else if (tag == "vec2f") {
        // The vector and angle types are filled through a pointer to their first member, which
        // needs their floats to lie side by side in the order of the source.
        vec2f v{};
        if (!rd.numbers(&v.x, 2)) return false;
        a.write_vec2f(0, k, v);
    } else if (tag == "vec3f") {
        vec3f v{};
        if (!rd.numbers(&v.x, 3)) return false;
        a.write_vec3f(0, k, v);
    } else if (tag == "vec4f" || tag == "color, vec4f") {
        vec4f v{};
        if (!rd.numbers(&v.x, 4)) return false;
        tag == "vec4f" ? a.write_vec4f(0, k, v) : a.write_color_vec4f(0, k, v);
    } else if (tag == "ang2f") {
        ang2f v{};
        if (!rd.numbers(&v.pitch, 2)) return false;
        a.write_ang2f(0, k, v);
    } else if (tag == "ang3f") {
        ang3f v{};
        if (!rd.numbers(&v.pitch, 3)) return false;
        a.write_ang3f(0, k, v);
    } else if (tag == "vec3i" || tag == "vec4i" || tag == "vec4s16") {
        const int n = tag == "vec3i" ? 3 : 4;
        // vec4s16 shares the loop with the 32-bit vectors but gets narrower bounds, so 40000 is an
        // error for it and valid for the other two.
        const int64_t lo = tag == "vec4s16" ? INT16_MIN : INT32_MIN,
                      hi = tag == "vec4s16" ? INT16_MAX : INT32_MAX;
        int64_t v[4] = {};
        for (int j = 0; j < n; ++j)
            if (!rd.integer(lo, hi, v[j], "an integer")) return false;
        if (tag == "vec3i")
            a.write_vec3i(0, k, vec3i{int32_t(v[0]), int32_t(v[1]), int32_t(v[2])});
        else if (tag == "vec4i")
            a.write_vec4i(0, k, vec4i{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])});
        else
            a.write_vec4s16(0, k, vec4s16{int16_t(v[0]), int16_t(v[1]), int16_t(v[2]), int16_t(v[3])});
    } else if (tag == "pose, matrix") {
        float f[12];
        if (!rd.numbers(f, 12)) return false;
        // The twelve numbers are four rows of three, so the last three fill row 3. The column that
        // is not given keeps its identity values.
        matrix m = matrix::identity();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] = f[r * 3 + c];
        a.write_pose(0, k, m);
    } else if (tag == "pose, matrix_43T") {
        float f[12];
        if (!rd.numbers(f, 12)) return false;
        // Here the same count means three rows of four: the fifth number goes to row 1, column 0,
        // while in the form above it goes to row 1, column 1.
        matrix_43T m;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = f[r * 4 + c];
        a.write_pose_43T(0, k, m);
    } else if (tag == "stringz" || tag == "stringcrc") {
        std::string t;
        if (!rd.text(t)) return false;
        const str_shared s(t.c_str(), t.size(), 0);
        tag == "stringz" ? a.write_stringz(0, k, s) : a.write_stringcrc(0, k, s);
    } else if (archive_string_kind sk; string_kind_of(tag, sk)) {
        // string_kind_of has set sk while testing the tag, so this one branch serves all the
        // tagged string kinds.
        std::string t;
        if (!rd.text(t)) return false;
        a.write_tagged_string(0, k, sk, str_shared(t.c_str(), t.size(), 0));
    } else if (tag == "entity_link, uobject_link" || tag == "cover_link, ucover_link") {
        // The word none leaves the id at 0xFFFF; writing 65535 gives the same result.
        uint16_t id = 0xFFFF;
        if (ts.peek().kind == token::word && ts.peek().value == "none") {
            ts.next();
        } else {
            if (!rd.integer(0, 0xFFFF, i, "an id or none")) return false;
            id = uint16_t(i);
        }
        // Only two tags reach this branch, so the first letter tells entity_link from cover_link.
        tag[0] == 'e' ? a.write_entity_link(0, k, id) : a.write_cover_link(0, k, id);
    } else if (tag == "u8_array" || tag == "u16_array" || tag == "u32_array" || tag == "sdata_key_array" ||
               tag == "tex_frame, u_vector<u16>" || tag == "s32_array") {
        if (tag == "u8_array" && is_word(ts.peek(), "entities")) {
            // The bytes of an entity list compiled in place (the class models of the spawn lists).
            std::vector<uint8_t> b;
            // The embedded list is compiled as keyed or not to match the archive that will hold
            // its bytes.
            if (!compile_embedded_entity_list(ts, (a.flags() & archive_stream::flag_keyed) != 0, b, err))
                return false;
            a.write_u8_array(0, k, b.data(), uint32_t(b.size()));
            // Returns here because the code below expects a bracketed list. The end of the
            // statement still has to be checked on this path.
            return statement_end(ts, err);
        }
        const bool s32 = tag == "s32_array";
        // hi serves the unsigned tags; s32_array has its own bounds below. Of the tags in this
        // branch only the tex_frame one begins with t, which is why its first letter is enough.
        const int64_t hi = tag == "u8_array"                       ? 255
                           : (tag == "u16_array" || tag[0] == 't') ? 65535
                                                                   : 0xFFFFFFFFll;
        // Items are gathered as 64-bit integers, which hold both the signed and the unsigned
        // 32-bit range, and are narrowed once the list is complete.
        std::vector<int64_t> v;
        if (!rd.list([&] {
                int64_t x = 0;
                if (!rd.integer(s32 ? INT32_MIN : 0, s32 ? INT32_MAX : hi, x, "an integer")) return false;
                v.push_back(x);
                return true;
            }))
            return false;
        // Tags stored through a u_vector are held to what a 16-bit count can tell. The two
        // exceptions are passed as a pointer and a 32-bit length.
        if (v.size() > 0xFFFF && tag != "u8_array" && tag != "sdata_key_array")
            return ts.fail(err, "a list of this tag holds at most 65535 items");
        if (tag == "u8_array") {
            std::vector<uint8_t> b(v.begin(), v.end());
            a.write_u8_array(0, k, b.data(), uint32_t(b.size()));
        } else if (tag == "u16_array" || tag[0] == 't') {
            u_vector<uint16_t> u;
            for (int64_t x : v)
                if (!u.push_back(uint16_t(x))) return ts.fail(err, "out of memory");
            tag[0] == 't' ? a.write_tex_frames(0, k, u) : a.write_u16_array(0, k, u);
        } else if (s32) {
            // write_s32_array takes no key, unlike the calls around it, so any other key in the
            // source would be lost without a word.
            if (key != "bindings") return ts.fail(err, "s32_array values are stored under the key bindings");
            u_vector<int32_t> u;
            for (int64_t x : v)
                if (!u.push_back(int32_t(x))) return ts.fail(err, "out of memory");
            a.write_s32_array(0, u);
        } else if (tag == "u32_array") {
            // The growable-array form (a 16-bit count), which the engine's loaders read.
            u_vector<uint32_t> u;
            for (int64_t x : v)
                if (!u.push_back(uint32_t(x))) return ts.fail(err, "out of memory");
            a.write_u32_array(0, k, u);
        } else {
            // Only sdata_key_array is left for this last branch.
            std::vector<uint32_t> u(v.begin(), v.end());
            a.write_sdata_key_array(0, k, u.data(), uint32_t(u.size()));
        }
    } else if (tag == "fp32_array") {
        u_vector<float> u;
        if (!rd.list([&] {
                double d = 0;
                if (!rd.number(d)) return false;
                if (!u.push_back(float(d))) return ts.fail(err, "out of memory");
                return true;
            }))
            return false;
        a.write_fp32_array(0, k, u);
    } else if (tag == "str_array16" || tag == "choose_array, str_shared") {
        u_vector<str_shared> u;
        if (!rd.list([&] {
                std::string t;
                if (!rd.text(t)) return false;
                if (!u.push_back(str_shared(t.c_str(), t.size(), 0))) return ts.fail(err, "out of memory");
                return true;
            }))
            return false;
        tag == "str_array16" ? a.write_str_array16(0, k, u) : a.write_choose_array(0, k, u);
    } else if (archive_tag_known(tag.c_str(), uint32_t(tag.size()))) {
        return ts.fail(err, "the tag '" + tag + "' takes a body, not a value");
    } else {
        return ts.fail(err, "unknown type tag '" + tag + "'");
    }
    return statement_end(ts, err);
}

// Takes the mark when it matches. Otherwise the token stays in place and the error names what was
// expected.
bool expect_punct(token_stream& ts, const char* p, error& err) {
    if (ts.peek().kind == token::punct && ts.peek().value == p) {
        ts.next();
        return true;
    }
    return ts.fail(err, std::string("expected '") + p + "'");
}

void skip_newlines(token_stream& ts) {
    while (ts.peek().kind == token::punct && ts.peek().value == "\n")
        ts.next();
}

// Reads an optional name format and then the braced elements, as in array "rec_%02d" { { ... } {
// ... } }. With a format each element is preceded by a section name, here rec_00 and rec_01;
// without one the elements follow each other unnamed.
bool write_array(token_stream& ts, archive_stream& a, const std::string& key, error& err) {
    std::string format;
    if (ts.peek().kind == token::text) format = ts.next().value;
    if (!format.empty()) {
        // The element name is formatted with the element's index: one integer conversion only.
        const size_t pct = format.find('%');
        // The format goes to snprintf with a single int, so a second conversion would ask for an
        // argument that is not passed. A doubled %% is refused by the same test.
        if (pct == std::string::npos || format.find('%', pct + 1) != std::string::npos ||
            format.find_first_of("di", pct) == std::string::npos)
            return ts.fail(err, "an element format holds one integer conversion, such as \"rec_%04d\"");
        // A width and one precision ("key_%.4d") are allowed.
        bool precision = false;
        // Between the % and its d or i only digits and one dot may stand, so %04d and %.4d pass
        // and %ld does not.
        for (size_t j = pct + 1; j < format.size() && format[j] != 'd' && format[j] != 'i'; ++j)
            if (format[j] == '.' && !precision)
                precision = true;
            else if (!std::isdigit(static_cast<unsigned char>(format[j])))
                return ts.fail(err, "an element format holds one integer conversion, such as \"rec_%04d\"");
    }
    if (!expect_punct(ts, "{", err)) return false;
    // Elements are written as they are read, so the count is the number of { } groups ahead.
    size_t count = 0;
    {
        // Looks ahead without taking tokens. Only braces opened at depth 0 count, so for { a } { {
        // b } } } the result is 2, and the last brace, met at depth 0, is the array's own. Braces
        // inside quoted texts are part of text tokens and do not disturb the count.
        int depth = 0;
        for (size_t ahead = 0;; ++ahead) {
            const token& t = ts.peek(ahead);
            if (t.kind == token::end) return ts.fail(err, "an array is not closed");
            if (t.kind != token::punct) continue;
            if (t.value == "{" && depth++ == 0) ++count;
            if (t.value == "}" && depth-- == 0) break;
        }
    }
    if (count > 0xFFFFFFFFu) return ts.fail(err, "too many elements");
    // The count is handed over before the first element is written, which is why it was found
    // ahead. arr is held until the function returns, while the elements go through a itself.
    ref_ptr<archive_array> arr =
        a.open_inline_array(0, key.c_str(), format.empty() ? nullptr : format.c_str(), uint32_t(count));
    if (!arr) return ts.fail(err, "the array cannot be written");
    // The loop reads just the elements that were counted. Only line ends may stand between them,
    // so a comma there is an error.
    for (size_t e = 0; e < count; ++e) {
        skip_newlines(ts);
        if (!expect_punct(ts, "{", err)) return false;
        if (!format.empty()) {
            char name[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            std::snprintf(name, sizeof name, format.c_str(), int(e));
#pragma GCC diagnostic pop
            a.write_section(0, name);
        }
        if (!write_body(ts, a, false, err)) return false;
        if (!expect_punct(ts, "}", err)) return false;
    }
    skip_newlines(ts);
    if (!expect_punct(ts, "}", err)) return false;
    return statement_end(ts, err);
}

} // namespace

// Handles statements until the body ends. At the top level that is the end of the text, and a
// closing brace is an error. In a nested body it is the other way round, and the brace is left for
// the caller to take.
bool write_body(token_stream& ts, archive_stream& a, bool top, error& err) {
    for (;;) {
        skip_newlines(ts);
        const token& t = ts.peek();
        if (t.kind == token::end) {
            if (top) return true;
            return ts.fail(err, "a '{' is not closed");
        }
        if (t.kind == token::punct && t.value == "}") {
            if (top) return ts.fail(err, "a '}' closes nothing");
            return true;
        }
        // A key may be quoted, which lets it hold blanks and other characters that a bare word
        // cannot.
        if (t.kind != token::word && t.kind != token::text) return ts.fail(err, "expected a key");
        const std::string key = ts.next().value;
        if (key.size() > 255) return ts.fail(err, "a key is longer than 255 characters");
        if (!expect_punct(ts, ":", err)) return false;
        std::string tag;
        if (!read_tag(ts, tag, err)) return false;
        if (tag == "section") {
            if (!expect_punct(ts, "{", err)) return false;
            // The section has no closing call: its name is written and its statements follow in
            // the same archive. The braces are checked here only as syntax.
            a.write_section(0, key.c_str());
            if (!write_body(ts, a, false, err)) return false;
            if (!expect_punct(ts, "}", err)) return false;
            if (!statement_end(ts, err)) return false;
        } else if (tag == "array") {
            if (!write_array(ts, a, key, err)) return false;
        } else {
            if (!expect_punct(ts, "=", err)) return false;
            if (!write_value(ts, a, key, tag, err)) return false;
        }
        // The write calls above report nothing themselves; the archive remembers a failure. Asking
        // once per statement ends the parse soon after one.
        if (a.failed()) return ts.fail(err, "out of memory while writing");
    }
}

// The list is built on the first call and kept in the order of archive_tag, so the reference stays
// good for the rest of the run.
const std::vector<std::string>& known_tags() {
    static const std::vector<std::string> tags = [] {
        std::vector<std::string> v;
        for (uint32_t t = 0; t < uint32_t(archive_tag::count); ++t)
            v.emplace_back(archive_tag_text(archive_tag(t)));
        return v;
    }();
    return tags;
}

// The opening brace must already have been taken; the closing one is taken here. The bytes are a
// whole archive of their own, starting with its flags byte, on which write_braced_sized_body
// depends. They are replaced only on success.
bool write_braced_body(token_stream& ts, bool keyed, std::vector<uint8_t>& bytes, error& err) {
    storage_ref storage(memory_writer::create());
    if (!storage) return ts.fail(err, "out of memory");
    {
        ref_ptr<archive_stream> w = archive_writer_create(
            storage.get(), uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0)));
        if (!w) return ts.fail(err, "out of memory");
        // Not a top body, so write_body stops in front of the closing brace, which is tested below
        // once the archive is finished.
        if (!write_body(ts, *w, false, err)) return false;
        w->finish();
        if (w->failed()) return ts.fail(err, "out of memory while writing");
    }
    if (!is_punct(ts.peek(), "}")) return ts.fail(err, "expected '}'");
    ts.next();
    bytes.assign(storage->bytes(), storage->bytes() + storage->content_length());
    return true;
}

// Writes a body whose arrays and sections each carry a checksum of their key and a size, so a
// reader can step over them. The opening brace must already have been taken. Plain values keep the
// form they have elsewhere. On failure bytes holds the part built so far.
bool write_braced_sized_body(token_stream& ts, bool keyed, std::vector<uint8_t>& bytes, error& err) {
    const uint8_t value_flags =
        uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0));
    // The outer flags byte leaves out flag_unsized, while the small archives made along the way,
    // with value_flags or by write_braced_body, have it set.
    bytes.assign(1, uint8_t(keyed ? archive_stream::flag_keyed : 0));
    // Stores the lowest byte first, whatever the machine's own order: 300 becomes 44 1 0 0.
    const auto put_u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    for (;;) {
        skip_newlines(ts);
        const token& t = ts.peek();
        if (t.kind == token::end) return ts.fail(err, "a '{' is not closed");
        if (t.kind == token::punct && t.value == "}") {
            ts.next();
            return true;
        }
        if (t.kind != token::word && t.kind != token::text) return ts.fail(err, "expected a key");
        const std::string key = ts.next().value;
        if (key.size() > 255) return ts.fail(err, "a key is longer than 255 characters");
        if (!expect_punct(ts, ":", err)) return false;
        std::string tag;
        if (!read_tag(ts, tag, err)) return false;
        if (tag == "array") {
            // A sized array: its section holds the count and one sized section per record, so a
            // reader can step over a record it cannot read.
            std::string format = "rec_%04d";
            // Without a format the records are named rec_0000, rec_0001 and so on. Names are
            // needed even in the form without keys, since each record is marked with the checksum
            // of its name.
            if (ts.peek().kind == token::text) format = ts.next().value;
            if (format.find('%') == std::string::npos ||
                format.find('%', format.find('%') + 1) != std::string::npos)
                return ts.fail(err, "an element format holds one integer conversion, such as \"rec_%04d\"");
            if (!expect_punct(ts, "{", err)) return false;
            std::vector<uint8_t> inner;
            // inner becomes the array's section: a flags byte, in the keyed form the key with a
            // closing zero, then the count and the records.
            inner.push_back(uint8_t(keyed ? archive_stream::flag_keyed : 0));
            if (keyed) {
                for (const char ch : key)
                    inner.push_back(uint8_t(ch));
                inner.push_back(0);
            }
            // The records are held back until the closing brace, because their count is stored in
            // front of them.
            std::vector<std::vector<uint8_t>> records;
            for (;;) {
                skip_newlines(ts);
                if (is_punct(ts.peek(), "}")) {
                    ts.next();
                    break;
                }
                if (!expect_punct(ts, "{", err)) return false;
                std::vector<uint8_t> rec;
                if (!write_braced_body(ts, keyed, rec, err)) return false;
                char name[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                std::snprintf(name, sizeof name, format.c_str(), int(records.size()));
#pragma GCC diagnostic pop
                // The first byte is read next, so an empty result has to be caught here.
                if (rec.empty()) return ts.fail(err, "out of memory while writing");
                // A keyed record names itself after its flags byte.
                std::vector<uint8_t> named(1, rec[0]);
                // The + 1 takes the closing zero of the name along. The record then reads: flags,
                // name, zero, and its body from the second byte of rec.
                if (keyed) named.insert(named.end(), name, name + std::strlen(name) + 1);
                named.insert(named.end(), rec.begin() + 1, rec.end());
                records.push_back(static_cast<std::vector<uint8_t>&&>(named));
            }
            if (!statement_end(ts, err)) return false;
            {
                storage_ref storage(memory_writer::create());
                if (!storage) return ts.fail(err, "out of memory");
                ref_ptr<archive_stream> w = archive_writer_create(storage.get(), value_flags);
                if (!w) return ts.fail(err, "out of memory");
                // The count goes through a small archive of its own, which gives it the form of
                // any other u32 value. Its flags byte is left behind by the + 1 below.
                w->write_u32(0, "count", uint32_t(records.size()));
                w->finish();
                if (w->failed()) return ts.fail(err, "out of memory while writing");
                inner.insert(inner.end(), storage->bytes() + 1, storage->bytes() + storage->content_length());
            }
            const auto put_inner_u32 = [&](uint32_t v) {
                for (int i = 0; i < 4; ++i)
                    inner.push_back(uint8_t(v >> (8 * i)));
            };
            // In front of each record stand the checksum of its name and its size in bytes. The
            // name is made again from the same index, so in the keyed form it agrees with the one
            // stored inside the record.
            for (size_t i = 0; i < records.size(); ++i) {
                char name[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
                std::snprintf(name, sizeof name, format.c_str(), int(i));
#pragma GCC diagnostic pop
                put_inner_u32(crc32(name, std::strlen(name)));
                put_inner_u32(uint32_t(records[i].size()));
                inner.insert(inner.end(), records[i].begin(), records[i].end());
            }
            // Sizes are stored in 32 bits, so this test has to come before the cast.
            if (inner.size() > 0xFFFFFFF0u) return ts.fail(err, "the array is too large");
            // Keyed readers check the array's key and tag before its section.
            if (keyed) {
                // In the keyed form the array's key and tag, each with a closing zero, come before
                // the checksum. A section does without this and has its key only inside.
                bytes.insert(bytes.end(), key.begin(), key.end());
                bytes.push_back(0);
                const std::string_view array_tag = archive_tag_text(archive_tag::array);
                bytes.insert(bytes.end(), array_tag.begin(), array_tag.end());
                bytes.push_back(0);
            }
            // The size counts inner alone, not the checksum, the size itself or the key and tag
            // before them. It is the distance to step from the first byte of inner.
            put_u32(crc32(key.data(), key.size()));
            put_u32(uint32_t(inner.size()));
            bytes.insert(bytes.end(), inner.begin(), inner.end());
            continue;
        }
        if (tag == "section") {
            if (!expect_punct(ts, "{", err)) return false;
            std::vector<uint8_t> inner;
            if (!write_braced_body(ts, keyed, inner, err)) return false;
            if (!statement_end(ts, err)) return false;
            // A keyed section names itself after its flags byte.
            if (keyed) {
                // The key goes in behind the flags byte and its closing zero behind the key. For
                // the key ab the section begins: flags, a, b, 0.
                inner.insert(inner.begin() + 1, key.begin(), key.end());
                inner.insert(inner.begin() + 1 + std::ptrdiff_t(key.size()), uint8_t(0));
            }
            if (inner.size() > 0xFFFFFFF0u) return ts.fail(err, "the section is too large");
            put_u32(crc32(key.data(), key.size()));
            // Taken after the name was put in, so the stored size covers it.
            put_u32(uint32_t(inner.size()));
            bytes.insert(bytes.end(), inner.begin(), inner.end());
            continue;
        }
        // A value is written as a one-value archive whose flags byte is dropped: values are stored
        // alike in sized and unsized archives.
        storage_ref storage(memory_writer::create());
        if (!storage) return ts.fail(err, "out of memory");
        {
            ref_ptr<archive_stream> w = archive_writer_create(storage.get(), value_flags);
            if (!w) return ts.fail(err, "out of memory");
            if (!expect_punct(ts, "=", err)) return false;
            // write_value checks the end of the statement itself, while the array and section
            // branches above have to call statement_end.
            if (!write_value(ts, *w, key, tag, err)) return false;
            w->finish();
            if (w->failed()) return ts.fail(err, "out of memory while writing");
        }
        bytes.insert(bytes.end(), storage->bytes() + 1, storage->bytes() + storage->content_length());
    }
}

} // namespace content
