#include "tools/contentc/string_table.h"

#include "ui/text/stable_file.h"

namespace content {

namespace {

bool good_language(const std::string& l) {
    if (l.empty() || l.size() > 16) return false;
    for (char c : l)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool compile_one(token_stream& ts, string_table_file& f, error& err) {
    f.line = ts.line();
    ts.next(); // "strings"
    if (ts.peek().kind != token::text) return ts.fail(err, "strings takes the quoted language");
    f.language = ts.next().value;
    if (!good_language(f.language))
        return ts.fail_at(err, f.line, "'" + f.language + "' is no language (lower-case letters, digits, _)");
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after the language");
    ts.next();
    std::vector<std::string> keys, texts;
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
        for (unsigned char c : text) {
            if (c >= 0x80) return ts.fail_at(err, key.line, "the text of '" + key.value + "' is not ASCII");
            if (c < 0x20 && c != '\n' && c != '\t')
                return ts.fail_at(err, key.line, "the text of '" + key.value + "' holds a control character");
        }
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key.value)
                return ts.fail_at(err, key.line,
                                  "'" + key.value + "' repeats the key of line " + std::to_string(lines[i]));
        keys.push_back(key.value);
        texts.push_back(text);
        lines.push_back(key.line);
    }
    uint16_t chars[128];
    for (uint16_t i = 0; i < 128; ++i)
        chars[i] = i;
    std::vector<stable_file_pair> pairs;
    for (size_t i = 0; i < keys.size(); ++i)
        pairs.push_back({keys[i].c_str(), texts[i].c_str()});
    u_vector<uint8_t> bytes;
    if (!stable_file_write(chars, 128, pairs.data(), uint32_t(pairs.size()), bytes))
        return ts.fail_at(err, f.line, "the table cannot be written (a key or text past 65535 bytes)");
    f.bytes.assign(bytes.data(), bytes.data() + bytes.size());
    return true;
}

} // namespace

bool compile_string_tables(const std::string& source, const std::string& file,
                           std::vector<string_table_file>& out, error& err) {
    return compile_blocks(source, file, "strings", "a string table ('strings \"<language>\" {')", "table",
                          out, err, compile_one, [](const string_table_file& a, const string_table_file& b) {
                              return a.language == b.language;
                          });
}

} // namespace content
