#include "tools/contentc/typed_data.h"

#include "core/archive/archive_stream.h"

#include <string>

namespace content {

namespace {

bool ends_with(const std::string& p, const char* tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return p.size() >= n && p.compare(p.size() - n, n, tail) == 0;
}

// A path below the content root: relative, no empty, "." or ".." parts, ending in ".bin", or one
// of the typed files of a level folder.
bool good_path(const std::string& p) {
    const bool level_file = (ends_with(p, "\\level.environment") || ends_with(p, "\\level.visual") ||
                             ends_with(p, "/level.environment") || ends_with(p, "/level.visual"));
    if (!level_file && (p.size() < 5 || !ends_with(p, ".bin"))) return false;
    if (p[0] == '\\' || p[0] == '/' || p.find(':') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = p.find_first_of("\\/", start);
        const std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

bool compile_one(token_stream& ts, bool keyed, typed_data_file& f, error& err) {
    f.line = ts.line();
    ts.next(); // "data"
    if (ts.peek().kind != token::text)
        return ts.fail(err, "data takes the file's quoted path below content\\");
    f.path = ts.next().value;
    if (!good_path(f.path))
        return ts.fail_at(err, f.line, "'" + f.path + "' is no .bin path below the content folder");
    // "sized" gives the root sized sections, each its own archive, that readers can step over.
    const bool sized = ts.peek().kind == token::word && ts.peek().value == "sized";
    if (sized) ts.next();
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after the path");
    ts.next();
    return sized ? write_braced_sized_body(ts, keyed, f.bytes, err)
                 : write_braced_body(ts, keyed, f.bytes, err);
}

} // namespace

bool compile_typed_data(const std::string& source, const std::string& file, bool keyed,
                        std::vector<typed_data_file>& out, error& err) {
    // The engine finds files by their lower-cased path: two spellings are one file.
    return compile_blocks(
        source, file, "data", "a data block ('data \"<path>\" {')", "file", out, err,
        [keyed](token_stream& ts, typed_data_file& f, error& e) { return compile_one(ts, keyed, f, e); },
        typed_data_same_file);
}

bool typed_data_same_file(const typed_data_file& a, const typed_data_file& b) {
    return lowered_path(a.path) == lowered_path(b.path);
}

std::string typed_data_host_path(const typed_data_file& f) {
    std::string p = f.path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
