// Small readers of the statement-per-line sources (skeletons and motions): words, quoted names and
// numbers off a token stream, each failing with the error of the place.
#pragma once

#include <string>

#include "tools/contentc/text_archive.h"

namespace content {

// True (and consumed) when the next token is the word w.
inline bool take_word(token_stream& ts, const char* w) {
    if (ts.peek().kind == token::word && ts.peek().value == w) {
        ts.next();
        return true;
    }
    return false;
}

inline bool take_punct(token_stream& ts, const char* p) {
    if (is_punct(ts.peek(), p)) {
        ts.next();
        return true;
    }
    return false;
}

inline bool read_name(token_stream& ts, std::string& out, error& err, const char* what) {
    if (ts.peek().kind != token::text)
        return ts.fail(err, std::string("expected ") + what + " (a quoted text)");
    out = ts.next().value;
    return true;
}

inline bool read_numbers(token_stream& ts, float* out, int n, error& err, const char* what) {
    for (int i = 0; i < n; ++i) {
        double v = 0;
        if (ts.peek().kind != token::word || !parse_number(ts.peek().value, v))
            return ts.fail(err, std::string(what) + " takes " + std::to_string(n) + " numbers");
        ts.next();
        out[i] = float(v);
    }
    return true;
}

inline bool read_integer(token_stream& ts, int64_t& out, int64_t lo, int64_t hi, error& err,
                         const char* what) {
    if (ts.peek().kind != token::word || !parse_integer(ts.peek().value, out) || out < lo || out > hi)
        return ts.fail(err, std::string(what) + " takes an integer from " + std::to_string(lo) + " to " +
                                std::to_string(hi));
    ts.next();
    return true;
}

// The end of a statement: a line end, or the closing } of its block (left for the caller).
inline bool end_statement(token_stream& ts, error& err) {
    if (is_punct(ts.peek(), "\n")) {
        ts.next();
        return true;
    }
    if (is_punct(ts.peek(), "}") || ts.at_end()) return true;
    return ts.fail(err, "unexpected '" + ts.peek().value + "'");
}

} // namespace content
