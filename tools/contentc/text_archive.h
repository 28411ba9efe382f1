// The readable text form of typed archives, shared by every format of the content compiler.
//
// A body is a list of statements, one a line; '#' starts a comment that runs to the end of the line
// (outside quoted texts):
//
//     <key> : <tag> = <value>                    a value
//     <key> : section {                          a section; its statements follow, up to the
//         ...                                    matching }
//     }
//     <key> : array "<element format>" {         an array whose elements are sections named by the
//         { ... }                                format ("rec_%04d"): one { ... } per element
//     }
//     <key> : array {                            an array whose elements follow in place
//         { ... }
//     }
//
// A key is a bare word (letters, digits and _ . $ % -) or a quoted text ("" is the empty key). A
// tag is one of the archive's type tags exactly as the engine spells them, commas included
// ("fp32", "pose, matrix", "ref_model"). Values by tag:
//
//     bool                          true, false, 1 or 0
//     bool8 u8 u16 u32 flags8/16/32 color, u32     unsigned integers, decimal or 0x hexadecimal
//     s32                           a signed integer
//     fp32  angle, fp32             a number
//     fp32_q8  fp32_q16             <number> in <min> <max>
//     vec2f vec3f vec4f color, vec4f ang2f ang3f    2, 3 or 4 numbers
//     vec3i vec4i vec4s16           3 or 4 integers
//     pose, matrix                  12 numbers: the x, y and z axis and the position
//     pose, matrix_43T              12 numbers: three rows of four
//     stringz stringcrc and the typed strings (name, choose, ref_model, sound, "texture, str_shared",
//                                   ... bone_id ...)    a quoted text
//     entity_link, uobject_link  cover_link, ucover_link    an id, or none
//     u8_array u16_array u32_array s32_array fp32_array sdata_key_array "tex_frame, u_vector<u16>"
//                                   [ integers or numbers ]; the arrays of growable vectors
//                                   (u16, u32, fp32, frames, strings) hold at most 65535 items
//     str_array16  choose_array, str_shared           [ quoted texts ]
//
// A u8_array may instead hold an entity list compiled in place, in the archive's own form:
//
//     spawn_cmlx : u8_array = entities {
//         entity STATICPROP { ... }                  records as in an entity list (entity_list.h)
//     }
//
// Numbers and list items may be separated by spaces or commas; a list in [ ] may span lines.
// Quoted texts take the escapes \\ \" \n \t and \xHH.
//
// Values are written, in order, through the engine's own archive writer: plain archives store the
// values only, keyed ones (--keyed) the key name and the tag before each value. Errors name the file
// and the line and stop the compilation of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class archive_stream;

namespace content {

struct error {
    std::string file;
    int line = 0;
    std::string message;
    std::string text() const { return file + ":" + std::to_string(line) + ": " + message; }
};

// The tokens of a source text.
struct token {
    enum kind_t { word, text, punct, end } kind = end;
    std::string value;
    int line = 0;
};

inline bool is_punct(const token& t, const char* p) {
    return t.kind == token::punct && t.value == p;
}
inline bool is_word(const token& t, const char* w) {
    return t.kind == token::word && t.value == w;
}
// Little-endian, as every compiled format stores its words.
inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

class token_stream {
  public:
    // False (with the error) when the text has an unterminated quote or a bad escape.
    bool tokenize(const std::string& source, const std::string& file, error& err);
    // A stream over tokens gathered elsewhere (a configuration put together from a template).
    void assign(std::vector<token> tokens, const std::string& file) {
        tokens_ = static_cast<std::vector<token>&&>(tokens);
        pos_ = 0;
        file_ = file;
    }
    const token& peek(size_t ahead = 0) const;
    token next();
    bool at_end() const { return pos_ >= tokens_.size(); }
    int line() const { return peek().line; }
    // The cursor, for formats that write a body again later.
    size_t position() const { return pos_; }
    void seek(size_t position) { pos_ = position; }
    const std::string& file() const { return file_; }
    bool fail(error& err, const std::string& message) const;
    bool fail_at(error& err, int line, const std::string& message) const;

  private:
    std::vector<token> tokens_;
    size_t pos_ = 0;
    std::string file_;
    token end_;
};

// Passes the line ends at the stream's front.
inline void skip_lines(token_stream& ts) {
    while (is_punct(ts.peek(), "\n"))
        ts.next();
}

// Writes the statements of a body until the closing } (or the end of the text when top is true)
// into the archive. False with the error at the first bad statement.
bool write_body(token_stream& ts, archive_stream& out, bool top, error& err);
// Compiles the body after an opening { up to and with its closing } into a whole archive (plain or
// keyed), its flags byte first.
bool write_braced_body(token_stream& ts, bool keyed, std::vector<uint8_t>& bytes, error& err);
// The same with a sized root: every section of the root is a sized section ("name : section {")
// holding an archive of its own (u32 name CRC, u32 size, then its flags byte, in keyed files its
// name, and its values), so a reader steps over a section that it refuses; the root's other
// statements are plain values.
bool write_braced_sized_body(token_stream& ts, bool keyed, std::vector<uint8_t>& bytes, error& err);

// Compiles every top-level block of a source: each begins with the word `keyword` (otherwise the
// error says "expected <expected>"), compile_one turns it into a T (with its line), and it may not
// repeat an earlier one by same(a, b) ("this <what> repeats the one on line N").
template <class T, class CompileOne, class Same>
bool compile_blocks(const std::string& source, const std::string& file, const char* keyword,
                    const char* expected, const char* what, std::vector<T>& out, error& err,
                    CompileOne compile_one, Same same) {
    token_stream ts;
    if (!ts.tokenize(source, file, err)) return false;
    for (;;) {
        skip_lines(ts);
        if (ts.at_end()) return true;
        const token& t = ts.peek();
        if (!(t.kind == token::word && t.value == keyword))
            return ts.fail(err, std::string("expected ") + expected);
        T item;
        if (!compile_one(ts, item, err)) return false;
        for (const T& o : out)
            if (same(o, item))
                return ts.fail_at(err, item.line,
                                  std::string("this ") + what + " repeats the one on line " +
                                      std::to_string(o.line));
        out.push_back(std::move(item));
    }
}

// A content path as the engine compares paths: lower case, backslashes.
inline std::string lowered_path(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
    return s;
}

// The tags this form writes, for usage texts and tests.
const std::vector<std::string>& known_tags();

// An unsigned or signed integer of a word ("12", "0x1F", "-3"); false when it is none.
bool parse_integer(const std::string& word, int64_t& out);
// A finite number of a word (an integer or a decimal); false when it is none.
bool parse_number(const std::string& word, double& out);

} // namespace content
