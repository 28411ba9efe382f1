/*
 * Compiles strings blocks into one localisation table per language. compile_string_tables hands
 * compile_one to the shared block reader. compile_one first checks the keys and texts, then builds
 * one character table over all texts, and only then codes them, because the codes are indices into
 * the finished table. In the other direction, string_table_characters gets the characters back out
 * of a written table through char_sink.
 */
#include "tools/contentc/string_table.h"

#include "ui/text/stable_file.h"

#include <map>

namespace content {

namespace {

// UTF-8 into UTF-16 of the basic plane; false for bad sequences, surrogates and characters above it.
bool decode_utf8(const std::string& in, std::u16string& out) {
    // The lead byte tells how many trail bytes follow, and each adds six bits: E2 82 AC starts
    // with 2 and ends as 20AC. Stray trail bytes and leads from F0 up match no case and are
    // refused.
    for (size_t i = 0; i < in.size();) {
        const uint8_t b = uint8_t(in[i]);
        uint32_t c = 0, more = 0;
        if (b < 0x80)
            c = b;
        else if ((b & 0xE0) == 0xC0)
            c = b & 0x1F, more = 1;
        else if ((b & 0xF0) == 0xE0)
            c = b & 0x0F, more = 2;
        else
            return false;
        for (uint32_t k = 1; k <= more; ++k) {
            if (i + k >= in.size()) return false;
            const uint8_t t = uint8_t(in[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = c << 6 | (t & 0x3F);
        }
        // Overlong forms are refused, so a character has one spelling: C0 80 would give 0 in two
        // bytes.
        if ((more == 1 && c < 0x80) || (more == 2 && c < 0x800) || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(char16_t(c));
        i += 1 + more;
    }
    return true;
}

// Takes the characters into a vector it does not own, which must outlive the sink, and refuses the
// pairs.
struct char_sink final : stable_file_sink {
    std::vector<uint16_t>& out;
    explicit char_sink(std::vector<uint16_t>& o) : out(o) {}
    bool character(uint16_t code) override {
        out.push_back(code);
        return true;
    }
    bool pair(const char*, uint32_t, const char*, uint32_t) override { return false; }
};

// The language becomes part of a file name, so dots, slashes and capitals are kept out: pt_br
// passes, pt-BR does not.
bool good_language(const std::string& l) {
    if (l.empty() || l.size() > 16) return false;
    for (char c : l)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Starts on the word strings and ends past the closing brace. On failure f may be partly filled.
bool compile_one(token_stream& ts, string_table_file& f, error& err) {
    f.line = ts.line();
    ts.next(); // "strings"
    if (ts.peek().kind != token::text) return ts.fail(err, "strings takes the quoted language");
    f.language = ts.next().value;
    if (!good_language(f.language))
        return ts.fail_at(err, f.line, "'" + f.language + "' is no language (lower-case letters, digits, _)");
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after the language");
    ts.next();
    // Entry i of these three vectors belongs to the same statement.
    std::vector<std::string> keys;
    std::vector<std::u16string> texts;
    std::vector<int> lines;
    for (;;) {
        skip_lines(ts);
        if (ts.at_end()) return ts.fail(err, "the strings block has no closing }");
        if (is_punct(ts.peek(), "}")) {
            ts.next();
            break;
        }
        const token key = ts.next();
        if (key.kind != token::word && key.kind != token::text)
            return ts.fail_at(err, key.line, "expected a key");
        if (key.value.empty()) return ts.fail_at(err, key.line, "a key may not be empty");
        if (!is_punct(ts.peek(), ":")) return ts.fail(err, "expected ':' after the key");
        ts.next();
        if (!is_word(ts.peek(), "stringz")) return ts.fail(err, "a string table holds stringz values only");
        ts.next();
        if (!is_punct(ts.peek(), "=")) return ts.fail(err, "expected '='");
        ts.next();
        if (ts.peek().kind != token::text) return ts.fail(err, "expected the quoted text");
        const std::string text = ts.next().value;
        std::u16string wide;
        if (!decode_utf8(text, wide))
            return ts.fail_at(err, key.line,
                              "the text of '" + key.value + "' is not UTF-8 of the basic plane");
        // This also keeps code 0 out of the texts, for which index below has no entry.
        for (char16_t c : wide)
            if (c < 0x20 && c != '\n' && c != '\t')
                return ts.fail_at(err, key.line, "the text of '" + key.value + "' holds a control character");
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key.value)
                return ts.fail_at(err, key.line,
                                  "'" + key.value + "' repeats the key of line " + std::to_string(lines[i]));
        keys.push_back(key.value);
        texts.push_back(wide);
        lines.push_back(key.line);
    }
    // The first 128 entries stand at their own code, so ASCII text is coded as itself.
    std::vector<uint16_t> chars(128);
    for (uint16_t i = 0; i < 128; ++i)
        chars[i] = i;
    std::map<char16_t, uint32_t> index;
    for (uint32_t i = 1; i < 128; ++i)
        index[char16_t(i)] = i;
    // emplace adds only a character not met before. F8FF is passed over, because it gets its
    // single place at the end.
    for (const std::u16string& t : texts)
        for (char16_t c : t)
            if (c != 0xF8FF && index.emplace(c, uint32_t(chars.size())).second) chars.push_back(c);
    index[0xF8FF] = uint32_t(chars.size());
    chars.push_back(0xF8FF);
    // The limit is 224 + 32 * 255 = 8384: the one-byte codes, then lead bytes 224 to 255 with 255
    // trail bytes each.
    if (chars.size() > 8384)
        return ts.fail_at(err, f.line,
                          "the texts use " + std::to_string(chars.size()) +
                              " characters; table code reaches 8384");
    std::vector<std::string> coded;
    for (const std::u16string& t : texts) {
        std::string c;
        for (char16_t ch : t) {
            const uint32_t i = index[ch];
            // Index 223 is the one byte 223, index 224 becomes 224 1, and index 479 becomes 225 1.
            // Trail bytes start at 1, so a coded text holds no zero byte and can be passed on as a
            // C string.
            if (i < 224) {
                c.push_back(char(i));
            } else {
                c.push_back(char(224 + (i - 224) / 255));
                c.push_back(char(1 + (i - 224) % 255));
            }
        }
        coded.push_back(c);
    }
    // The pairs only point into keys and coded, so neither may change until the table is written.
    std::vector<stable_file_pair> pairs;
    for (size_t i = 0; i < keys.size(); ++i)
        pairs.push_back({keys[i].c_str(), coded[i].c_str()});
    u_vector<uint8_t> bytes;
    if (!stable_file_write(chars.data(), uint32_t(chars.size()), pairs.data(), uint32_t(pairs.size()), bytes))
        return ts.fail_at(err, f.line, "the table cannot be written (a key or text past 65535 bytes)");
    f.entries = pairs.size();
    f.characters = chars.size();
    f.bytes.assign(bytes.data(), bytes.data() + bytes.size());
    return true;
}

} // namespace

// Success is judged by the characters received, so a table that gives none counts as a failure.
bool string_table_characters(const std::vector<uint8_t>& bytes, std::vector<uint16_t>& out) {
    out.clear();
    char_sink sink(out);
    stable_file_read(bytes.data(), uint32_t(bytes.size()), sink);
    return !out.empty();
}

// Tables are compared by language alone; their keys play no part in finding a repeated one.
bool compile_string_tables(const std::string& source, const std::string& file,
                           std::vector<string_table_file>& out, error& err) {
    return compile_blocks(source, file, "strings", "a string table ('strings \"<language>\" {')", "table",
                          out, err, compile_one, [](const string_table_file& a, const string_table_file& b) {
                              return a.language == b.language;
                          });
}

} // namespace content
