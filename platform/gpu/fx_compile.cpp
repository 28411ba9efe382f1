// The fx_5_0 front end: preprocessing, techniques and state blocks, and the stages through glslang
// (HLSL to SPIR-V) and SPIRV-Cross (GLSL 450 and reflection).
#include "platform/gpu/fx_format.h"

// The libraries are built with HLSL input; their headers show its calls only with this set.
#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_glsl.hpp>

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_set>

namespace plat::gpu {
namespace {

// The effect itself is read at depth 0, so sixteen nested includes are allowed and the seventeenth
// is refused. This is also what ends a file that includes itself without a guard.
constexpr int max_include_depth = 16;
// At this depth a macro's name is left as a plain identifier, which primary() counts as 0. A macro
// defined as its own name therefore ends instead of recursing without limit.
constexpr int max_macro_depth = 32;
// tokens() stops once the list holds one token more than this, so a list of 4097 tokens is how
// evaluate() recognises an expression that is too long. It also bounds macros whose values
// multiply, such as one that names another twice, which names a third twice.
constexpr size_t max_expression_tokens = 4096;  // a #if line after macro expansion
// Counted by primary(). An operand inside 63 parentheses is read at depth 64 and accepted; one
// more pair makes the expression bad. This bounds the recursion, and so the stack, that a source
// can cause.
constexpr int max_expression_depth = 64;        // nesting of parentheses and unary operators
// 16 MiB, compared with the output gathered so far each time an include has been read. The depth
// limit alone would not bound a small file that includes others many times at several levels.
constexpr size_t max_expanded_text = 16u << 20; // the source with its includes

// The cast matters: the character functions of the C library are undefined for negative values,
// which a plain char gives for bytes above 127 where char is signed.
bool ident_start(char c) {
    return std::isalpha(uint8_t(c)) || c == '_';
}
bool ident_char(char c) {
    return std::isalnum(uint8_t(c)) || c == '_';
}

// Works byte by byte and takes its argument by value, so the caller's string is unchanged. State
// keys, state values and semantics go through it, which makes their comparison independent of
// case.
std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(uint8_t(c)));
    return s;
}

// Comments become spaces (newlines kept, so line numbers hold); strings are left alone.
std::string strip_comments(const std::string& in) {
    std::string out = in;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '"') {
            // A string ends at its closing quote or at the end of the line, so a stray quote
            // cannot hide the comments of the lines below it. A backslash skips the character
            // after it, which keeps \" from closing the string.
            for (++i; i < out.size() && out[i] != '"' && out[i] != '\n'; ++i)
                if (out[i] == '\\' && i + 1 < out.size()) ++i;
        } else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            // Stops on the newline without blanking it.
            while (i < out.size() && out[i] != '\n')
                out[i++] = ' ';
        } else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            out[i] = out[i + 1] = ' ';
            for (i += 2; i < out.size() && !(out[i] == '*' && i + 1 < out.size() && out[i + 1] == '/'); ++i)
                if (out[i] != '\n') out[i] = ' ';
            if (i < out.size()) out[i] = ' ';
            if (i + 1 < out.size()) out[++i] = ' ';
        }
    }
    return out;
}

// A macro as the #if evaluator and the pass parser see it. A function-like macro is stored with an
// empty value and its flag set: it counts as defined, but its name is not expanded here and
// glslang does the real expansion.
struct macro {
    std::string value;
    bool function = false;
};

// ---- the preprocessor: includes and conditionals; #define lines stay for glslang ----
struct preprocessor {
    fx_include* include = nullptr;
    // Filled by the caller with its own defines before run(), changed by the active #define and
    // #undef lines, and read by the parser once everything has been preprocessed. Includes share
    // it with the file that includes them.
    std::map<std::string, macro> macros;
    std::string out;
    std::string errors;
    // Source-string numbers of the #line markers: 0 the effect, then each include as it is read.
    std::vector<std::string> files{""};
    // The index in files of the source being read. An include sets it to its own number and puts
    // the parent's back afterwards, so nested markers return to the right file.
    int current = 0;

    // Gives "name(12): error: text"; the effect itself has an empty name, so its messages start at
    // the parenthesis. The longest text for the buffer, with an eleven-character line number, is
    // 22 characters. Messages collect here and reading may go on, so one run can report several.
    void error(const std::string& file, int line, const std::string& what) {
        char at[32];
        std::snprintf(at, sizeof at, "(%d): error: ", line);
        errors.append(file).append(at).append(what).append("\n");
    }

    // Expression evaluation of #if / #elif.
    struct expr {
        // The expression after macro expansion. The recursive functions below share this cursor
        // and set bad instead of returning early, so evaluate() has one place that decides on
        // failure.
        std::vector<std::string> t;
        size_t i = 0;
        int depth = 0;
        bool bad = false;
        // Past the end this gives an empty string, which equals no operator, so the parsing
        // functions need no separate test for the end.
        const std::string& peek() const {
            static const std::string none;
            return i < t.size() ? t[i] : none;
        }
        bool eat(const char* s) {
            if (peek() == s) return ++i, true;
            return false;
        }
    };
    // Splits an expression and expands object-like macros as it goes, by calling itself on the
    // macro's value and appending to the same list. A macro with an empty value thus adds no token
    // at all.
    void tokens(const std::string& s, std::vector<std::string>* t, int depth) {
        for (size_t i = 0; i < s.size() && t->size() <= max_expression_tokens;) {
            const char c = s[i];
            if (std::isspace(uint8_t(c))) {
                ++i;
            } else if (ident_start(c)) {
                size_t j = i;
                while (j < s.size() && ident_char(s[j]))
                    ++j;
                const std::string id = s.substr(i, j - i);
                i = j;
                const size_t n = t->size();
                // The operand of "defined" must stay a name. With FOG defined as 0, expanding it
                // would turn defined(FOG) into defined(0), which looks up the wrong thing. Both
                // forms are recognised from the tokens already stored: "defined FOG" and "defined
                // ( FOG".
                const bool after_defined = (n >= 1 && (*t)[n - 1] == "defined") ||
                                           (n >= 2 && (*t)[n - 1] == "(" && (*t)[n - 2] == "defined");
                auto m = macros.find(id);
                if (!after_defined && id != "defined" && m != macros.end() && !m->second.function &&
                    depth < max_macro_depth) {
                    tokens(m->second.value, t, depth + 1);
                } else {
                    t->push_back(id);
                }
            } else if (std::isdigit(uint8_t(c))) {
                // Takes letters too, so hexadecimal digits and suffixes stay in one token: "0x1F"
                // and "10u" are each a single number.
                size_t j = i;
                while (j < s.size() && (std::isalnum(uint8_t(s[j])) || s[j] == '.'))
                    ++j;
                t->push_back(s.substr(i, j - i));
                i = j;
            } else {
                static const char* const two[] = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>"};
                bool done = false;
                // Pairs are tried before single characters; otherwise "<=" would become "<" and
                // "=", and no rule of the grammar accepts a lone "=".
                for (const char* op : two)
                    if (s.compare(i, 2, op) == 0) {
                        t->push_back(op);
                        i += 2;
                        done = true;
                        break;
                    }
                if (!done) t->push_back(std::string(1, c)), ++i;
            }
        }
    }
    // Reads one operand with its unary operators, or a parenthesised expression, which goes back
    // up to ternary(). A malformed operand sets bad and gives 0, so parsing can unwind normally.
    long long primary(expr& e) {
        // The destructor lowers the depth on each of the many returns below, so the count is that
        // of the nesting in progress and not of the operands read so far.
        struct nest {
            expr& e;
            explicit nest(expr& x) : e(x) { ++e.depth; }
            ~nest() { --e.depth; }
        } n(e);
        if (e.depth > max_expression_depth) {
            e.bad = true;
            return 0;
        }
        if (e.eat("(")) {
            const long long v = ternary(e);
            if (!e.eat(")")) e.bad = true;
            return v;
        }
        if (e.eat("!")) return !primary(e);
        if (e.eat("-")) return -primary(e);
        if (e.eat("+")) return primary(e);
        if (e.eat("~")) return ~primary(e);
        if (e.eat("defined")) {
            const bool paren = e.eat("(");
            const std::string name = e.peek();
            // Steps on even when there is no name left. The cursor then lies beyond the token
            // count, and evaluate() refuses the expression because the two differ.
            ++e.i;
            if (paren && !e.eat(")")) e.bad = true;
            return macros.count(name) ? 1 : 0;
        }
        const std::string tok = e.peek();
        if (tok.empty()) {
            e.bad = true;
            return 0;
        }
        ++e.i;
        // Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is 10.
        // Conversion stops at a suffix, so "10u" is 10 as well.
        if (std::isdigit(uint8_t(tok[0]))) return std::strtoll(tok.c_str(), nullptr, 0);
        if (ident_start(tok[0])) return 0; // an undefined name counts as 0
        e.bad = true;
        return 0;
    }
    // Precedence climbing: level 0 is the loosest operator and the last entry of the table binds
    // tightest. For "1 + 2 * 3" the level of "+" reads 1, then asks the next level for its right
    // operand, which takes "2 * 3" whole and answers 6, giving 7.
    long long binary(expr& e, int level) {
        static const std::vector<std::vector<std::string>> ops = {
            {"||"},       {"&&"},     {"|"},          {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
            {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
        if (level == int(ops.size())) return primary(e);
        long long v = binary(e, level + 1);
        // Looping here, with the right operand read one level tighter, groups operators from the
        // left: "10 - 4 - 3" goes 10, 6, 3. Reading the right operand at the same level would give
        // 10 - (4 - 3) = 9.
        for (;;) {
            std::string op;
            for (const std::string& o : ops[size_t(level)])
                if (e.peek() == o) op = o;
            if (op.empty()) return v;
            ++e.i;
            const long long r = binary(e, level + 1);
            // The operand is already read, so the tokens are consumed whatever the operator does
            // with them. A shift count below 0 or above 62 gives 0, a zero divisor makes the
            // expression bad, and the smallest value divided by -1 is answered without dividing,
            // since that quotient does not fit and the division could trap.
            if (op == "||")
                v = v || r;
            else if (op == "&&")
                v = v && r;
            else if (op == "|")
                v |= r;
            else if (op == "^")
                v ^= r;
            else if (op == "&")
                v &= r;
            else if (op == "==")
                v = v == r;
            else if (op == "!=")
                v = v != r;
            else if (op == "<")
                v = v < r;
            else if (op == ">")
                v = v > r;
            else if (op == "<=")
                v = v <= r;
            else if (op == ">=")
                v = v >= r;
            else if (op == "<<")
                v = (r >= 0 && r < 63) ? v << r : 0;
            else if (op == ">>")
                v = (r >= 0 && r < 63) ? v >> r : 0;
            else if (op == "+")
                v += r;
            else if (op == "-")
                v -= r;
            else if (op == "*")
                v *= r;
            else if (r == 0)
                e.bad = true;
            else if (op == "/")
                v = (v == INT64_MIN && r == -1) ? v : v / r;
            else
                v = (r == -1) ? 0 : v % r;
        }
    }
    // The loosest rule and the entry point of an expression. Calling itself for both branches
    // groups "a ? b : c ? d : e" as a ? b : (c ? d : e). Both branches are parsed whatever the
    // condition, because their tokens must be consumed.
    long long ternary(expr& e) {
        const long long c = binary(e, 0);
        if (!e.eat("?")) return c;
        const long long a = ternary(e);
        if (!e.eat(":")) e.bad = true;
        const long long b = ternary(e);
        return c ? a : b;
    }
    // False means either a false condition or an error. Callers that must tell them apart compare
    // the size of errors before and after the call.
    bool evaluate(const std::string& s, const std::string& file, int line) {
        expr e;
        tokens(s, &e.t, 0);
        if (e.t.size() > max_expression_tokens) {
            error(file, line, "#if expression too long");
            return false;
        }
        const long long v = ternary(e);
        // Tokens left over are an error too: "1 2" would otherwise be accepted as 1.
        if (e.bad || e.i != e.t.size()) {
            error(file, line, "bad #if expression '" + s + "'");
            return false;
        }
        return v != 0;
    }

    // Reads one file, appends its active lines to out and calls itself for includes. Most errors
    // only clear the result and reading goes on, so later ones are reported as well; nesting too
    // deep and too much text stop at once.
    bool run(const std::string& raw, const std::string& file, int depth) {
        if (depth > max_include_depth) {
            error(file, 0, "#include nested too deep");
            return false;
        }
        const std::string text = strip_comments(raw);
        // One open #if. active: its current branch is copied. taken: some branch has already been
        // chosen, so later ones are skipped. outer: the surrounding text was active, without which
        // no branch may become active.
        struct cond {
            bool active, taken, outer;
        };
        // Local to the call, so a conditional has to end in the file that opened it; an include
        // cannot close its parent's #if.
        std::vector<cond> stack;
        auto active = [&] { return stack.empty() || stack.back().active; };
        size_t pos = 0;
        int line = 0;
        bool ok = true;
        while (pos < text.size()) {
            // A logical line: backslash-newline joins the next one.
            std::string l;
            int lines = 0;
            for (;;) {
                size_t end = text.find('\n', pos);
                if (end == std::string::npos) end = text.size();
                std::string part = text.substr(pos, end - pos);
                pos = end + 1;
                // Counts the physical lines joined into one. As many newlines are written after
                // the logical line, so a macro spread over three lines comes out as one line and
                // two empty ones, and the text below keeps its line number.
                ++lines;
                if (!part.empty() && part.back() == '\r') part.pop_back();
                if (!part.empty() && part.back() == '\\' && pos < text.size()) {
                    part.pop_back();
                    l += part;
                    continue;
                }
                l += part;
                break;
            }
            // Advanced before the directive is looked at, so a message about a continued directive
            // names its last physical line.
            line += lines;
            size_t k = 0;
            while (k < l.size() && std::isspace(uint8_t(l[k])))
                ++k;
            if (k >= l.size() || l[k] != '#') {
                // Skipped text leaves its newlines behind for the same reason: the compiler counts
                // lines itself between two markers.
                out += active() ? l : std::string();
                out.append(size_t(lines), '\n');
                continue;
            }
            ++k;
            while (k < l.size() && std::isspace(uint8_t(l[k])))
                ++k;
            size_t j = k;
            while (j < l.size() && ident_char(l[j]))
                ++j;
            const std::string dir = l.substr(k, j - k);
            std::string rest = l.substr(j);
            while (!rest.empty() && std::isspace(uint8_t(rest.back())))
                rest.pop_back();
            size_t rs = 0;
            while (rs < rest.size() && std::isspace(uint8_t(rest[rs])))
                ++rs;
            rest = rest.substr(rs);
            bool keep = false;
            if (dir == "if" || dir == "ifdef" || dir == "ifndef") {
                const bool outer = active();
                bool v = false;
                // Inside skipped text the condition is not evaluated, so a bad expression there is
                // no error, but an entry is still pushed to keep #endif matched.
                if (outer) {
                    if (dir == "if") {
                        const size_t before = errors.size();
                        v = evaluate(rest, file, line);
                        if (errors.size() != before) ok = false; // a bad expression fails the source
                    } else {
                        std::string name;
                        for (char c : rest) {
                            if (!ident_char(c)) break;
                            name += c;
                        }
                        // One comparison serves both directives. With FOO undefined, #ifndef FOO
                        // compares false with false and is true, while #ifdef FOO compares false
                        // with true and is false.
                        v = (macros.count(name) != 0) == (dir == "ifdef");
                    }
                }
                stack.push_back({outer && v, v, outer});
            } else if (dir == "elif") {
                if (stack.empty()) {
                    error(file, line, "#elif without #if");
                    ok = false;
                } else {
                    cond& c = stack.back();
                    const size_t before = errors.size();
                    // The expression is evaluated only if its result matters. For #if 1 / #elif X
                    // / #else, taken is already set at the #elif, so X is not read and both later
                    // branches stay inactive.
                    const bool v = c.outer && !c.taken && evaluate(rest, file, line);
                    if (errors.size() != before) ok = false;
                    c.active = v;
                    c.taken = c.taken || v;
                }
            } else if (dir == "else") {
                if (stack.empty()) {
                    error(file, line, "#else without #if");
                    ok = false;
                } else {
                    cond& c = stack.back();
                    c.active = c.outer && !c.taken;
                    // Set even when this branch was not chosen, so a second #else or a later #elif
                    // of the same #if stays inactive.
                    c.taken = true;
                }
            } else if (dir == "endif") {
                if (stack.empty()) {
                    error(file, line, "#endif without #if");
                    ok = false;
                } else {
                    stack.pop_back();
                }
            } else if (!active()) {
                // skipped
            } else if (dir == "include") {
                const char open = rest.empty() ? 0 : rest[0];
                const char close = open == '<' ? '>' : '"';
                // The search starts behind the opening character, so a quoted name does not end at
                // its own first quote. What follows the closing character is ignored.
                const size_t e = rest.find(close, 1);
                if ((open != '"' && open != '<') || e == std::string::npos) {
                    error(file, line, "bad #include");
                    ok = false;
                } else {
                    const std::string name = rest.substr(1, e - 1);
                    const char* data = nullptr;
                    uint32_t bytes = 0;
                    if (!include || !include->open(name.c_str(), &data, &bytes) || !data) {
                        error(file, line, "cannot open include file '" + name + "'");
                        ok = false;
                    } else {
                        // The text is copied before it is handed back, because the recursive call
                        // below works on it after close().
                        const std::string inner(data, bytes);
                        include->close(data);
                        // Markers keep the compiler's line numbers those of each file.
                        const int parent = current;
                        // An include gets a new number each time it is read, so a file included
                        // twice has two entries with the same name. The number is its index in
                        // files, which is what name_sources() looks up in the compiler's messages.
                        current = int(files.size());
                        files.push_back(name);
                        out += "#line 1 " + std::to_string(current) + "\n";
                        ok = run(inner, name, depth + 1) && ok;
                        current = parent;
                        out += "\n#line " + std::to_string(line + 1) + " " + std::to_string(parent) + "\n";
                        if (out.size() > max_expanded_text) {
                            error(file, line, "the source with its includes is too large");
                            return false;
                        }
                        // Skips the newlines written for other directives: the marker has already
                        // set the next line's number, and one more newline would shift it.
                        continue;
                    }
                }
                // A failed include still leaves its lines, and reading goes on to find further
                // errors.
                out.append(size_t(lines), '\n');
                continue;
            } else if (dir == "define") {
                size_t n = 0;
                while (n < rest.size() && ident_char(rest[n]))
                    ++n;
                if (n == 0) {
                    error(file, line, "#define without a name");
                    ok = false;
                } else {
                    macro m;
                    // The parenthesis must touch the name. "#define A(x) x" is function-like,
                    // while "#define A (1)" is an ordinary macro whose value is "(1)".
                    m.function = n < rest.size() && rest[n] == '(';
                    size_t v = n;
                    while (v < rest.size() && std::isspace(uint8_t(rest[v])))
                        ++v;
                    if (!m.function) m.value = rest.substr(v);
                    macros[rest.substr(0, n)] = m;
                    // The line is recorded here and also passed on: this evaluator needs the macro
                    // for #if, glslang needs it to expand the code.
                    keep = true;
                }
            } else if (dir == "undef") {
                std::string name;
                for (char c : rest) {
                    if (!ident_char(c)) break;
                    name += c;
                }
                // Removed here and kept in the output as well, so both sides agree from this line
                // on. Removing an unknown name does nothing.
                macros.erase(name);
                keep = true;
            } else if (dir == "error") {
                error(file, line, "#error " + rest);
                ok = false;
            } else if (dir == "pragma") {
                keep = true;
            } else if (dir == "line" || dir.empty()) {
                // dropped: the include markers number the lines
            } else {
                error(file, line, "unknown directive #" + dir);
                ok = false;
            }
            if (keep) out += l;
            out.append(size_t(lines), '\n');
        }
        if (!stack.empty()) {
            error(file, line, "#if without #endif");
            ok = false;
        }
        return ok;
    }
};

// ---- tokens of the preprocessed text ----
struct token {
    // begin and end are byte offsets into the preprocessed text, end exclusive. The token has its
    // own copy of its characters, so blanking the text later changes neither the spelling nor the
    // offsets.
    std::string s;
    size_t begin, end;
    int line;
};

// Splits the text for the effect parser. Names, numbers and strings are taken whole; anything else
// is one character, so ">>" is two tokens. That lets nested template brackets close one by one in
// skip_balanced().
std::vector<token> tokenize(const std::string& text) {
    std::vector<token> t;
    int line = 1;
    // Stays true across leading blanks, so an indented directive is recognised, and turns false at
    // the first token of a line.
    bool line_start = true;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            line_start = true;
            continue;
        }
        if (std::isspace(uint8_t(c))) {
            ++i;
            continue;
        }
        if (c == '#' && line_start) { // directives stay for glslang
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        line_start = false;
        size_t j = i + 1;
        if (ident_start(c)) {
            while (j < text.size() && ident_char(text[j]))
                ++j;
        } else if (std::isdigit(uint8_t(c)) ||
                   (c == '.' && j < text.size() && std::isdigit(uint8_t(text[j])))) {
            while (j < text.size() && (std::isalnum(uint8_t(text[j])) || text[j] == '.'))
                ++j;
        } else if (c == '"') {
            while (j < text.size() && text[j] != '"' && text[j] != '\n')
                ++j;
            if (j < text.size() && text[j] == '"') ++j;
        }
        t.push_back({text.substr(i, j - i), i, j, line});
        i = j;
    }
    return t;
}

// ---- what the effect says ----
struct shader_ref {
    // The arguments take part in a shader's identity: the same entry and profile with other values
    // is compiled as another shader.
    std::string profile, entry;    // empty profile: none
    std::vector<std::string> args; // the values of the entry's uniform parameters, in order
};
struct pass_desc {
    std::string name;
    shader_ref shaders[6]; // gpu::stage order
    // States are kept by name and resolved to indices when the effect is written, so a later
    // declaration of the same name applies to earlier passes too.
    std::string blend, depth, raster;
    bool has_blend = false, has_depth = false, has_raster = false;
    uint32_t stencil_ref = 0;
};
struct annotation_desc {
    std::string name;
    bool is_bool;
    // 0 or 1 for bool, the integer's bits for int, uint and dword, and 0 for other types, whose
    // text is read but not kept.
    uint32_t value;
};
struct technique_desc {
    std::string name;
    std::vector<annotation_desc> annotations;
    std::vector<pass_desc> passes;
};

// Walks the tokens once and gathers techniques, states, shader variables and resource names, while
// blanking in the text what glslang must not see. Errors travel up as false from fail(). The
// tokens must have been made from this same text, since their offsets are used to blank it.
struct parser {
    const std::vector<token>& t;
    std::string& text; // blanked where the front end took a part away
    // The macros as they stand at the end of the preprocessing, not at the place of use: a name
    // defined twice has its last value here.
    const std::map<std::string, macro>& macros;
    std::string errors;
    size_t i = 0;

    std::vector<std::string> names;
    std::map<std::string, blend_desc> blends;
    std::map<std::string, depth_stencil_desc> depths;
    std::map<std::string, rasterizer_desc> rasters;
    // Copied into the pass at the place of use, so a shader variable must be declared above the
    // technique that names it.
    std::map<std::string, shader_ref> shader_vars;
    std::vector<technique_desc> techniques;

    parser(const std::vector<token>& tokens, std::string& s, const std::map<std::string, macro>& m)
        : t(tokens), text(s), macros(m) {}

    // Looks ahead without moving. Past the end it gives an empty string; its first character reads
    // as a null character, so tests such as ident_start(peek()[0]) are simply false there.
    const std::string& peek(size_t k = 0) const {
        static const std::string none;
        return i + k < t.size() ? t[i + k].s : none;
    }
    // The token with an object-like macro applied (one level is enough for names in passes).
    std::string word(size_t k = 0) const {
        const std::string& s = peek(k);
        auto m = macros.find(s);
        // A macro without a value leaves the name as it is, as does a function-like one.
        if (m != macros.end() && !m->second.function && !m->second.value.empty()) return m->second.value;
        return s;
    }
    // Returns false so that callers can report and leave in one statement. The line is that of the
    // current token, or of the last token once the input has run out.
    bool fail(const std::string& what) {
        const int line = i < t.size() ? t[i].line : (t.empty() ? 0 : t.back().line);
        char at[32];
        std::snprintf(at, sizeof at, "(%d): error: ", line);
        errors.append(at).append(what).append("\n");
        return false;
    }
    // Steps over the token only when it matches, so the message on failure shows what stood there
    // instead.
    bool expect(const char* s) {
        if (peek() == s) return ++i, true;
        return fail(std::string("expected '") + s + "' before '" + peek() + "'");
    }
    // Overwrites the characters from the first to the last token of the range with spaces.
    // Newlines stay, so glslang's line numbers hold, and the length stays, so the offsets of all
    // tokens remain valid for the next call.
    void blank(size_t from, size_t to) { // token indices [from, to)
        if (from >= to || from >= t.size()) return;
        const size_t b = t[from].begin, e = t[to - 1].end;
        for (size_t k = b; k < e && k < text.size(); ++k)
            if (text[k] != '\n') text[k] = ' ';
    }
    // The cursor must stand on the opening token: the first round raises the depth to 1 and the
    // loop ends just behind the matching close. On any other token it would step over that one and
    // stop.
    bool skip_balanced(const char* open, const char* close) {
        int d = 0;
        do {
            if (i >= t.size()) return fail(std::string("missing '") + close + "'");
            if (peek() == open)
                ++d;
            else if (peek() == close)
                --d;
            ++i;
        } while (d > 0);
        return true;
    }

    // Reads "< type name = value; ... >" if there is one; no annotations is also success. With a
    // null out they are checked and dropped, which is how those of passes and variables are
    // handled.
    bool annotations(std::vector<annotation_desc>* out) {
        if (peek() != "<") return true;
        ++i;
        while (peek() != ">") {
            // Needed inside the loop: past the end peek() stays empty and would never equal ">".
            // The same test guards the other loops that wait for a closing token.
            if (i >= t.size()) return fail("missing '>'");
            const std::string type = peek();
            const std::string name = peek(1);
            i += 2;
            if (!expect("=")) return false;
            std::string value;
            // Tokens are joined without blanks, so "-" and "1" become "-1" and are converted as
            // one number.
            while (i < t.size() && peek() != ";") {
                value += peek();
                ++i;
            }
            if (!expect(";")) return false;
            annotation_desc a{name, type == "bool", 0};
            if (a.is_bool) {
                const std::string v = upper(value);
                a.value =
                    (v == "TRUE" || (v != "FALSE" && std::strtol(value.c_str(), nullptr, 0) != 0)) ? 1 : 0;
            } else if (type == "int" || type == "uint" || type == "dword") {
                a.value = uint32_t(std::strtol(value.c_str(), nullptr, 0));
            }
            if (out) out->push_back(a);
        }
        ++i;
        return true;
    }

    // ---- state blocks ----
    static bool value_of(const std::string& v, const std::pair<const char*, uint32_t>* table, size_t n,
                         uint32_t* out) {
        // Names are looked up without regard to case; anything that starts with a digit is taken
        // as a number, with base 0, so "0x0F" is 15. With an empty table only numbers are
        // accepted. On failure the output is left alone.
        const std::string u = upper(v);
        for (size_t k = 0; k < n; ++k)
            if (u == table[k].first) return *out = table[k].second, true;
        if (!v.empty() && std::isdigit(uint8_t(v[0])))
            return *out = uint32_t(std::strtoul(v.c_str(), nullptr, 0)), true;
        return false;
    }
    // Reads the body of one declared state into a description and stores it under its name. The
    // three descriptions exist side by side and type selects the one that is filled and kept. A
    // declaration without a body stores the defaults.
    bool state_block(const std::string& type, const std::string& name) {
        static const std::pair<const char*, uint32_t> bools[] = {{"TRUE", 1}, {"FALSE", 0}};
        static const std::pair<const char*, uint32_t> blends_v[] = {
            {"ZERO", 1},       {"ONE", 2},
            {"SRC_COLOR", 3},  {"INV_SRC_COLOR", 4},
            {"SRC_ALPHA", 5},  {"INV_SRC_ALPHA", 6},
            {"DEST_ALPHA", 7}, {"INV_DEST_ALPHA", 8},
            {"DEST_COLOR", 9}, {"INV_DEST_COLOR", 10}};
        static const std::pair<const char*, uint32_t> ops[] = {
            {"ADD", 1}, {"SUBTRACT", 2}, {"REV_SUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
        static const std::pair<const char*, uint32_t> cmps[] = {
            {"NEVER", 1},   {"LESS", 2},      {"EQUAL", 3},         {"LESS_EQUAL", 4},
            {"GREATER", 5}, {"NOT_EQUAL", 6}, {"GREATER_EQUAL", 7}, {"ALWAYS", 8}};
        static const std::pair<const char*, uint32_t> sops[] = {
            {"KEEP", 1},     {"ZERO", 2},   {"REPLACE", 3}, {"INCR_SAT", 4},
            {"DECR_SAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
        static const std::pair<const char*, uint32_t> masks[] = {{"ZERO", 0}, {"ALL", 1}};
        static const std::pair<const char*, uint32_t> fills[] = {{"WIREFRAME", 2}, {"SOLID", 3}};
        static const std::pair<const char*, uint32_t> culls[] = {{"NONE", 1}, {"FRONT", 2}, {"BACK", 3}};
        // The descriptions go through zero_desc() before any field is set, because their bytes are
        // hashed later and stray padding would make equal states differ.
        blend_desc b;
        zero_desc(&b);
        depth_stencil_desc d;
        zero_desc(&d);
        rasterizer_desc r;
        zero_desc(&r);
        if (peek() == "{") {
            ++i;
            while (peek() != "}") {
                if (i >= t.size()) return fail("missing '}'");
                const std::string key = upper(peek());
                ++i;
                // The number in "BlendEnable[1] = TRUE;". Without brackets the field applies to
                // target 0.
                uint32_t index = 0;
                if (peek() == "[") {
                    index = uint32_t(std::strtoul(peek(1).c_str(), nullptr, 0));
                    i += 2;
                    if (!expect("]")) return false;
                }
                if (!expect("=")) return false;
                std::string v = word();
                ++i;
                // A minus sign is a token of its own, so a negative number is put together from
                // two: "-" and "5" give "-5".
                if (v == "-" && i < t.size()) v += word(), ++i;
                if (!expect(";")) return false;
                uint32_t x = 0;
                bool known = true, good = true;
                // An index of 8 or more is directed to target 0 so that the write stays inside the
                // array. That value is not kept, because the check after the blend keys then fails
                // the whole block.
                auto target = [&]() -> blend_target& { return b.targets[index < 8 ? index : 0]; };
                if (type == "BlendState") {
                    if (key == "ALPHATOCOVERAGEENABLE")
                        good = value_of(v, bools, 2, &x);
                    else if (key == "INDEPENDENTBLENDENABLE")
                        good = value_of(v, bools, 2, &x), b.independent = x;
                    else if (key == "BLENDENABLE")
                        good = value_of(v, bools, 2, &x), target().enable = x;
                    else if (key == "SRCBLEND")
                        good = value_of(v, blends_v, 10, &x), target().src = blend(x);
                    else if (key == "DESTBLEND")
                        good = value_of(v, blends_v, 10, &x), target().dest = blend(x);
                    else if (key == "BLENDOP")
                        good = value_of(v, ops, 5, &x), target().op = blend_op(x);
                    else if (key == "SRCBLENDALPHA")
                        good = value_of(v, blends_v, 10, &x), target().src_alpha = blend(x);
                    else if (key == "DESTBLENDALPHA")
                        good = value_of(v, blends_v, 10, &x), target().dest_alpha = blend(x);
                    else if (key == "BLENDOPALPHA")
                        good = value_of(v, ops, 5, &x), target().op_alpha = blend_op(x);
                    else if (key == "RENDERTARGETWRITEMASK")
                        good = value_of(v, nullptr, 0, &x), target().write_mask = uint8_t(x & 15);
                    else
                        known = false;
                    if (index >= 8) good = false;
                } else if (type == "DepthStencilState") {
                    // Both faces have the same fields, so the prefix selects the face and the rest
                    // is compared once. "FRONTFACESTENCILPASS" selects front and leaves
                    // "STENCILPASS" after nine characters; the back prefix has eight.
                    stencil_face* f = key.rfind("FRONTFACE", 0) == 0  ? &d.front
                                      : key.rfind("BACKFACE", 0) == 0 ? &d.back
                                                                      : nullptr;
                    const std::string sub = f ? key.substr(key[0] == 'F' ? 9 : 8) : std::string();
                    if (key == "DEPTHENABLE")
                        good = value_of(v, bools, 2, &x), d.depth_enable = x;
                    else if (key == "DEPTHWRITEMASK")
                        good = value_of(v, masks, 2, &x), d.depth_write = x;
                    else if (key == "DEPTHFUNC")
                        good = value_of(v, cmps, 8, &x), d.depth_func = compare(x);
                    else if (key == "STENCILENABLE")
                        good = value_of(v, bools, 2, &x), d.stencil_enable = x;
                    else if (key == "STENCILREADMASK")
                        good = value_of(v, nullptr, 0, &x), d.read_mask = uint8_t(x);
                    else if (key == "STENCILWRITEMASK")
                        good = value_of(v, nullptr, 0, &x), d.write_mask = uint8_t(x);
                    else if (f && sub == "STENCILFAIL")
                        good = value_of(v, sops, 8, &x), f->fail = stencil_op(x);
                    else if (f && sub == "STENCILDEPTHFAIL")
                        good = value_of(v, sops, 8, &x), f->depth_fail = stencil_op(x);
                    else if (f && sub == "STENCILPASS")
                        good = value_of(v, sops, 8, &x), f->pass = stencil_op(x);
                    else if (f && sub == "STENCILFUNC")
                        good = value_of(v, cmps, 8, &x), f->func = compare(x);
                    else
                        known = false;
                } else {
                    if (key == "FILLMODE")
                        good = value_of(v, fills, 2, &x), r.fill_mode = fill(x);
                    else if (key == "CULLMODE")
                        good = value_of(v, culls, 3, &x), r.cull_mode = cull(x);
                    else if (key == "FRONTCOUNTERCLOCKWISE")
                        good = value_of(v, bools, 2, &x), r.front_ccw = x;
                    else if (key == "DEPTHBIAS")
                        r.depth_bias = int32_t(std::strtol(v.c_str(), nullptr, 0));
                    else if (key == "SLOPESCALEDDEPTHBIAS")
                        r.slope_bias = std::strtof(v.c_str(), nullptr);
                    else if (key == "DEPTHCLIPENABLE")
                        good = value_of(v, bools, 2, &x), r.depth_clip = x;
                    else if (key == "SCISSORENABLE")
                        good = value_of(v, bools, 2, &x), r.scissor = x;
                    else if (key == "MULTISAMPLEENABLE" || key == "ANTIALIASEDLINEENABLE" ||
                             key == "DEPTHBIASCLAMP")
                        good = true;
                    else
                        known = false;
                }
                // An unknown key or a bad value fails the compile, so a misspelt field cannot
                // silently keep its default.
                if (!known) return fail("unknown " + type + " field '" + key + "'");
                if (!good) return fail("bad value '" + v + "' for " + key);
            }
            ++i;
        }
        // Stored only when the whole block was good. A second declaration of the same name
        // replaces the first.
        if (type == "BlendState")
            blends[name] = b;
        else if (type == "DepthStencilState")
            depths[name] = d;
        else
            rasters[name] = r;
        return true;
    }

    // Used both for shader variables and for the setters of a pass. Either form of a compile
    // expression is accepted: CompileShader(vs_5_0, main()) or compile vs_5_0 main(). The shader
    // is only described here; fx_compile compiles those that passes use.
    bool compile_shader_expr(shader_ref* out) {
        // NULL | 0 | name of a shader variable | CompileShader(profile, entry())
        if (peek() == "NULL" || peek() == "0") {
            ++i;
            *out = {};
            return true;
        }
        if (peek() == "CompileShader" || peek() == "compile") {
            const bool call = peek() == "CompileShader";
            ++i;
            if (call && !expect("(")) return false;
            out->profile = word();
            ++i;
            if (call && !expect(",")) return false;
            out->entry = word();
            ++i;
            if (!expect("(")) return false;
            out->args.clear();
            std::string arg;
            int depth = 0;
            // Splits the entry's arguments at the commas outside inner parentheses and joins the
            // tokens of each with blanks. "ps(true, max(1, 2))" gives "true" and "max ( 1 , 2 )".
            for (;; ++i) {
                const std::string& t = peek();
                if (t.empty()) return fail("unclosed arguments of '" + out->entry + "'");
                if (depth == 0 && (t == ")" || t == ",")) {
                    // "f()" is an entry without arguments: nothing has been gathered and no
                    // argument came before. "f(,1)" and "f(1,)" are refused, the first at its
                    // comma and the second at the closing parenthesis.
                    if (arg.empty() && (t == "," || !out->args.empty()))
                        return fail("an empty argument of '" + out->entry + "'");
                    if (!arg.empty()) out->args.push_back(arg);
                    arg.clear();
                    if (t == ")") break;
                    continue;
                }
                if (t == "(") ++depth;
                if (t == ")") --depth;
                arg += (arg.empty() ? "" : " ") + t;
            }
            ++i;
            if (call && !expect(")")) return false;
            return true;
        }
        auto v = shader_vars.find(peek());
        if (v == shader_vars.end()) return fail("unknown shader '" + peek() + "'");
        *out = v->second;
        ++i;
        return true;
    }

    // Reads one pass: an optional name, annotations that are dropped, then calls of the form
    // Name(...); until the closing brace. Setting the same stage or state again replaces the
    // earlier value. The pass is added to the technique only once it is complete.
    bool pass(technique_desc* tech) {
        pass_desc p;
        ++i; // pass
        if (ident_start(peek()[0]) && peek() != "{") p.name = peek(), ++i;
        if (!annotations(nullptr) || !expect("{")) return false;
        while (peek() != "}") {
            if (i >= t.size()) return fail("missing '}' of the pass");
            const std::string call = peek();
            ++i;
            if (!expect("(")) return false;
            static const std::pair<const char*, stage> setters[] = {
                {"SetVertexShader", stage::vertex},     {"SetPixelShader", stage::pixel},
                {"SetGeometryShader", stage::geometry}, {"SetHullShader", stage::hull},
                {"SetDomainShader", stage::domain},     {"SetComputeShader", stage::compute}};
            bool done = false;
            // The enumerator's value is the index into the pass's shader array, the order in which
            // the effect is written later.
            for (const auto& s : setters)
                if (call == s.first) {
                    if (!compile_shader_expr(&p.shaders[uint32_t(s.second)])) return false;
                    done = true;
                }
            if (!done) {
                std::string* target = nullptr;
                bool* has = nullptr;
                if (call == "SetBlendState")
                    target = &p.blend, has = &p.has_blend;
                else if (call == "SetDepthStencilState")
                    target = &p.depth, has = &p.has_depth;
                else if (call == "SetRasterizerState")
                    target = &p.raster, has = &p.has_raster;
                else
                    return fail("unknown pass call '" + call + "'");
                const std::string n = word();
                ++i;
                *has = !(n == "NULL" || n == "0");
                if (*has) *target = n;
                // The state must already be declared above this pass. The writer relies on this
                // check, since it looks names up with an operator that would otherwise insert a
                // missing one as index 0.
                if (*has && ((call == "SetBlendState" && !blends.count(n)) ||
                             (call == "SetDepthStencilState" && !depths.count(n)) ||
                             (call == "SetRasterizerState" && !rasters.count(n))))
                    return fail("unknown state '" + n + "'");
                // The second argument is the stencil reference. It is read even when the state is
                // NULL and stays 0 when it is absent.
                if (call == "SetDepthStencilState" && peek() == ",") {
                    ++i;
                    p.stencil_ref = uint32_t(std::strtoul(word().c_str(), nullptr, 0));
                    ++i;
                }
                // The blend factor and sample mask are not kept: the device uses none and all ones.
                while (i < t.size() && peek() != ")") {
                    // An argument such as float4(0, 0, 0, 0) has its own closing parenthesis,
                    // which must not be taken for the end of the call.
                    if (peek() == "(") {
                        if (!skip_balanced("(", ")")) return false;
                    } else {
                        ++i;
                    }
                }
            }
            if (!expect(")") || !expect(";")) return false;
        }
        ++i;
        tech->passes.push_back(std::move(p));
        return true;
    }

    // Starts on the keyword. The name may be missing and is then empty. Anything but a pass in the
    // body is an error, and the end of the input counts as such, so the loop needs no test of its
    // own.
    bool technique() {
        technique_desc tech;
        ++i;
        if (peek() != "{" && peek() != "<") tech.name = peek(), ++i;
        if (!annotations(&tech.annotations) || !expect("{")) return false;
        while (peek() != "}") {
            if (peek() != "pass") return fail("expected 'pass' before '" + peek() + "'");
            if (!pass(&tech)) return false;
        }
        ++i;
        techniques.push_back(std::move(tech));
        return true;
    }

    // The main loop. It acts on effect declarations outside braces and steps over everything else,
    // which is left to glslang. What is taken away is blanked from its first token to where the
    // cursor stands afterwards.
    bool run() {
        static const char* const resource_types[] = {
            "Texture1D",      "Texture1DArray",     "Texture2D",
            "Texture2DArray", "Texture2DMS",        "Texture2DMSArray",
            "Texture3D",      "TextureCube",        "TextureCubeArray",
            "Buffer",         "StructuredBuffer",   "ByteAddressBuffer",
            "RWTexture1D",    "RWTexture2D",        "RWTexture3D",
            "RWBuffer",       "RWStructuredBuffer", "RWByteAddressBuffer",
            "texture",        "SamplerState",       "SamplerComparisonState"};
        static const char* const shader_types[] = {"VertexShader", "PixelShader",  "GeometryShader",
                                                   "HullShader",   "DomainShader", "ComputeShader"};
        // Brace depth. Local declarations in functions and members of structures are at depth 1 or
        // more and are passed over.
        int depth = 0;
        while (i < t.size()) {
            const std::string& s = peek();
            if (s == "{") {
                ++depth, ++i;
                continue;
            }
            if (s == "}") {
                --depth, ++i;
                continue;
            }
            if (depth != 0) {
                ++i;
                continue;
            }
            const size_t start = i;
            if (s == "technique11" || s == "technique10" || s == "technique") {
                if (!technique()) return false;
                blank(start, i);
                continue;
            }
            if ((s == "BlendState" || s == "DepthStencilState" || s == "RasterizerState") &&
                ident_start(peek(1)[0])) {
                const std::string type = s, name = peek(1);
                i += 2;
                if (!state_block(type, name)) return false;
                if (peek() == ";") ++i;
                blank(start, i);
                continue;
            }
            // Recognised by three tokens, a shader type, a name and "=", so that the type name
            // alone does not start a declaration.
            bool shader_decl = false;
            for (const char* st : shader_types)
                if (s == st && ident_start(peek(1)[0]) && peek(2) == "=") shader_decl = true;
            if (shader_decl) {
                const std::string name = peek(1);
                i += 3;
                shader_ref r;
                if (!compile_shader_expr(&r) || !expect(";")) return false;
                shader_vars[name] = r;
                blank(start, i);
                continue;
            }
            bool resource = false;
            for (const char* rt : resource_types)
                if (s == rt) resource = true;
            if (resource) {
                ++i;
                // The common case, one word in brackets as in Texture2D<float4>, is three tokens.
                // Longer arguments such as <float4, 4> are skipped by matching brackets.
                if (peek() == "<" && peek(2) == ">")
                    i += 3; // template argument
                else if (peek() == "<") {
                    if (!skip_balanced("<", ">")) return false;
                }
                // No name follows, so this is not a declaration; the loop goes on with the current
                // token.
                if (!ident_start(peek()[0])) continue;
                names.push_back(peek());
                ++i;
                while (i < t.size() && peek() != ";" && peek() != "{" && peek() != "<")
                    ++i;
                if (peek() == "<") { // annotations on the variable
                    const size_t a = i;
                    // Reached with the cursor on "<". glslang's HLSL is given the declaration
                    // without these annotations, so they are blanked once they have been read.
                    if (!annotations(nullptr)) return false;
                    blank(a, i);
                }
                if (peek() == "{") { // a sampler's state body: the device binds its own samplers
                    const size_t a = i;
                    if (!skip_balanced("{", "}")) return false;
                    blank(a, i);
                }
                continue;
            }
            ++i;
        }
        return true;
    }
};

// ---- stages ----
std::mutex g_glslang_lock;
// Read and written under the lock above. If the initialisation fails it stays false, and the next
// stage tries again.
bool g_glslang_ready = false;

// Matches the start of the profile, so the version behind it does not matter: "ps_5_0" and
// "ps_4_0" are both pixel shaders. EShLangCount means that no prefix matched, and the stage is
// then not set.
EShLanguage language_of(const std::string& profile, stage* st) {
    static const std::pair<const char*, std::pair<EShLanguage, stage>> table[] = {
        {"vs_", {EShLangVertex, stage::vertex}},         {"ps_", {EShLangFragment, stage::pixel}},
        {"gs_", {EShLangGeometry, stage::geometry}},     {"hs_", {EShLangTessControl, stage::hull}},
        {"ds_", {EShLangTessEvaluation, stage::domain}}, {"cs_", {EShLangCompute, stage::compute}}};
    for (const auto& e : table)
        if (profile.rfind(e.first, 0) == 0) {
            *st = e.second.second;
            return e.second.first;
        }
    return EShLangCount;
}

// The HLSL parser fails on an increment or decrement applied to something that is not a variable
// (a value, a function or semantic name, a name declared nowhere, another increment) when it stands
// in a call's arguments: it takes the missing operand for an argument. Such a source is refused
// here with its line, before the parser sees it; a variable's name, a member and an element pass.
bool increments_have_variables(const std::string& text, std::string* errors) {
    struct token {
        std::string s;
        int line;
        int file;
    };
    std::vector<token> t;
    int line = 1, file = 0;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            ++line, ++i;
        } else if (c == '#') {
            // A directive line: "#line N F" names where the next line comes from.
            size_t end = text.find('\n', i);
            if (end == std::string::npos) end = text.size();
            int n = 0, f = 0;
            if (std::sscanf(text.substr(i, end - i).c_str(), "#line %d %d", &n, &f) >= 1)
                line = n - 1, file = f;
            i = end;
        } else if (std::isspace(uint8_t(c))) {
            ++i;
        } else if (c == '"') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != '"' && text[j] != '\n')
                j += text[j] == '\\' ? 2 : 1;
            t.push_back({"\"", line, file});
            i = j + 1;
        } else if (ident_start(c) || std::isdigit(uint8_t(c))) {
            // Dots belong to the token only when it starts with a digit, so "1.5" is one token
            // while "v.x" is three.
            size_t j = i;
            while (j < text.size() && (ident_char(text[j]) || (text[j] == '.' && std::isdigit(uint8_t(c)))))
                ++j;
            t.push_back({text.substr(i, j - i), line, file});
            i = j;
        } else if ((c == '+' || c == '-') && i + 1 < text.size() && text[i + 1] == c) {
            t.push_back({std::string(2, c), line, file});
            i += 2;
        } else {
            t.push_back({std::string(1, c), line, file});
            ++i;
        }
    }
    auto is_name = [](const std::string& s) { return !s.empty() && ident_start(s[0]); };
    auto is_value = [](const std::string& s) {
        return (!s.empty() && std::isdigit(uint8_t(s[0]))) || s == "true" || s == "false";
    };
    // A declared variable: a name after a type (or after a comma in a declaration list) followed by
    // what may follow a declarator.
    std::unordered_set<std::string> declared;
    // A rough test by neighbours, without parsing types. In "int i = 0, n;" i counts because a
    // name stands before it and "=" behind, and n because it lies between "," and ";". A closing
    // parenthesis behind counts only after a type, as in the last parameter of a function.
    for (size_t k = 1; k + 1 < t.size(); ++k) {
        if (!is_name(t[k].s) || is_value(t[k].s)) continue;
        const std::string& next = t[k + 1].s;
        const std::string& prev = t[k - 1].s;
        const bool ends = next == ";" || next == "=" || next == "," || next == "[" || next == ":";
        if ((is_name(prev) && !is_value(prev) && (ends || next == ")")) || (prev == "," && ends))
            declared.insert(t[k].s);
    }
    for (size_t k = 1; k < t.size(); ++k) {
        if (t[k].s != "++" && t[k].s != "--") continue;
        const std::string& prev = t[k - 1].s;
        bool variable = true;
        if (is_value(prev) || prev == "++" || prev == "--") {
            variable = false;
        } else if (is_name(prev)) {
            const bool member = k >= 2 && t[k - 2].s == ".";
            variable = member || declared.count(prev) != 0;
        } else if (prev == ")") {
            // Only a variable's name in parentheses is one.
            variable = k >= 3 && t[k - 3].s == "(" && is_name(t[k - 2].s) && !is_value(t[k - 2].s) &&
                       declared.count(t[k - 2].s) != 0;
        } else {
            continue; // a prefix operator, or after an element
        }
        if (variable) continue;
        *errors += "ERROR: " + std::to_string(t[k].file) + ":" + std::to_string(t[k].line) + ": '" + t[k].s +
                   "' needs a variable, not '" + prev + "'\n";
        return false;
    }
    return true;
}

// Compiles one entry to SPIR-V and tells its stage. The text must already be free of effect
// syntax. Messages are appended to errors, so what earlier steps left there is kept.
bool to_spirv(const std::string& text, const shader_ref& ref, std::vector<uint32_t>* spirv, stage* st,
              std::string* errors) {
    if (!increments_have_variables(text, errors)) return false;
    const EShLanguage lang = language_of(ref.profile, st);
    if (lang == EShLangCount) {
        *errors += "error: unknown shader profile '" + ref.profile + "'\n";
        return false;
    }
    std::lock_guard<std::mutex> g(g_glslang_lock);
    if (!g_glslang_ready) g_glslang_ready = glslang::InitializeProcess();
    glslang::TShader sh(lang);
    const char* strings[] = {text.c_str()};
    const int lengths[] = {int(text.size())};
    sh.setStringsWithLengths(strings, lengths, 1);
    // Both names are set to the same function: one selects it in the source, the other names the
    // entry point in the SPIR-V.
    sh.setEntryPoint(ref.entry.c_str());
    sh.setSourceEntryPoint(ref.entry.c_str());
    sh.setEnvInput(glslang::EShSourceHlsl, lang, glslang::EShClientVulkan, 100);
    sh.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    sh.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // Makes glslang write each variable's semantic into the SPIR-V as a decoration. semantic_of()
    // reads it back, and the placing of varyings depends on it.
    sh.setEnvTargetHlslFunctionality1();
    sh.setHlslIoMapping(true);
    // Resources without a register keep none: only explicit registers place resources, so an unused
    // declaration never takes a register another resource names.
    sh.setAutoMapBindings(false);
    sh.setAutoMapLocations(true);
    // HLSL counts its register classes separately while SPIR-V has one binding number, so each
    // class is moved to its own range: t5 stays 5, s2 becomes 34, b1 becomes 65 and u0 becomes 96.
    // to_code() takes the same amounts off again, so the two must be changed together.
    sh.setShiftBinding(glslang::EResTexture, 0);
    sh.setShiftBinding(glslang::EResSsbo, 0);
    sh.setShiftBinding(glslang::EResSampler, 32);
    sh.setShiftBinding(glslang::EResUbo, 64);
    sh.setShiftBinding(glslang::EResImage, 96);
    sh.setShiftBinding(glslang::EResUav, 96);
    const EShMessages msgs =
        EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslOffsets);
    if (!sh.parse(GetDefaultResources(), 100, false, msgs)) {
        *errors += ref.entry + ": " + sh.getInfoLog();
        return false;
    }
    // Declared after the shader and therefore destroyed before it, as glslang requires: the
    // program refers to the shader and does not own it. The mapping of bindings and locations has
    // to run after the link and before the SPIR-V is made.
    glslang::TProgram program;
    program.addShader(&sh);
    if (!program.link(msgs) || !program.mapIO()) {
        *errors += ref.entry + ": " + program.getInfoLog();
        return false;
    }
    glslang::SpvOptions opts;
    opts.disableOptimizer = true; // SPIRV-Cross emits readable GLSL from the plain form
    glslang::GlslangToSpv(*program.getIntermediate(lang), *spirv, &opts);
    return !spirv->empty();
}

// Upper case, because HLSL semantics do not depend on case: a vertex shader's "TexCoord0" and a
// pixel shader's "TEXCOORD0" must meet in the table.
std::string semantic_of(const spirv_cross::Compiler& c, uint32_t id) {
    return upper(c.get_decoration_string(id, spv::DecorationHlslSemanticGOOGLE));
}

// Splits off the digits at the end: "TEXCOORD3" gives "TEXCOORD" and 3, "POSITION" gives
// "POSITION" and 0.
void split_semantic(const std::string& s, std::string* name, uint32_t* index) {
    size_t n = s.size();
    while (n > 0 && std::isdigit(uint8_t(s[n - 1])))
        --n;
    *name = s.substr(0, n);
    *index = n < s.size() ? uint32_t(std::strtoul(s.c_str() + n, nullptr, 10)) : 0;
}

// The effect's varyings: each semantic gets one location for every stage.
struct semantic_table {
    // Numbers are handed out in the order in which semantics first appear, and none is removed, so
    // a location stays fixed once given.
    std::map<std::string, uint32_t> locations;
    uint32_t at(const std::string& s) {
        auto it = locations.find(s);
        if (it != locations.end()) return it->second;
        // Taken before the insertion, so the first semantic gets 0, the second 1 and so on.
        const uint32_t l = uint32_t(locations.size());
        locations[s] = l;
        return l;
    }
};

// Gives locations to what passes between stages. Vertex inputs come from buffers and pixel outputs
// go to render targets, so neither belongs in the table. fx_compile runs this over all shaders
// first, so to_code() finds their semantics already placed.
void collect_varyings(const std::vector<uint32_t>& spirv, stage st, semantic_table* table) {
    spirv_cross::Compiler c(spirv);
    const spirv_cross::ShaderResources r = c.get_shader_resources();
    if (st != stage::vertex)
        for (const auto& v : r.stage_inputs)
            table->at(semantic_of(c, v.id));
    if (st != stage::pixel)
        for (const auto& v : r.stage_outputs)
            table->at(semantic_of(c, v.id));
}

bool to_code(const std::vector<uint32_t>& spirv, stage st, semantic_table* table, std::vector<uint8_t>* out,
             std::string* errors) {
    // SPIRV-Cross reports what it cannot translate by throwing; here that becomes a message and a
    // false answer, so no exception of that kind leaves the function.
    try {
        spirv_cross::CompilerGLSL c(spirv);
        spirv_cross::CompilerGLSL::Options o = c.get_common_options();
        o.version = 450;
        o.es = false;
        // Plain OpenGL GLSL has no separate textures and samplers, which is why they have to be
        // combined below before the text is produced.
        o.vulkan_semantics = false;
        o.separate_shader_objects = true;
        o.enable_420pack_extension = false;
        o.vertex.support_nonzero_base_instance = false;
        c.set_common_options(o);
        fxf::shader_code code;
        code.st = st;
        // Only what the entry point uses is bound, as a shader's reflection reports it.
        const spirv_cross::ShaderResources r = c.get_shader_resources(c.get_active_interface_variables());
        auto binding = [&](uint32_t id) { return c.get_decoration(id, spv::DecorationBinding); };
        for (const auto& v : r.uniform_buffers) {
            // Takes off the shift given in to_spirv(): a buffer at b3 arrives as binding 67 and is
            // recorded as register 3.
            const uint32_t b = binding(v.id) >= 64 ? binding(v.id) - 64 : binding(v.id);
            const std::string name = c.get_name(v.base_type_id);
            code.resources.push_back({name, fx_resource_kind::cbuffer, b});
            code.bindings.push_back({binding_kind::block, name, b, 0, 0});
        }
        for (const auto& v : r.separate_images) {
            const uint32_t b = binding(v.id);
            const bool is_buffer = c.get_type(v.type_id).image.dim == spv::DimBuffer;
            code.resources.push_back({c.get_name(v.id),
                                      is_buffer ? fx_resource_kind::texture : fx_resource_kind::texture,
                                      b < 32 ? b : b % 32});
        }
        for (const auto& v : r.separate_samplers) {
            const uint32_t b = binding(v.id);
            code.resources.push_back({c.get_name(v.id), fx_resource_kind::sampler, b >= 32 ? b - 32 : b});
        }
        for (const auto& v : r.storage_buffers) {
            const uint32_t b = binding(v.id);
            // Structured buffers in t registers are not shifted and u registers start at 96, so
            // the number tells them apart: binding 2 is t2, binding 98 is u2.
            const bool uav = b >= 96;
            const std::string name = c.get_name(v.base_type_id);
            code.resources.push_back({c.get_name(v.id).empty() ? name : c.get_name(v.id),
                                      uav ? fx_resource_kind::uav : fx_resource_kind::structured,
                                      uav ? b - 96 : b});
            if (uav) code.bindings.push_back({binding_kind::storage, name, b - 96, 0, 0});
        }
        for (const auto& v : r.storage_images) {
            const uint32_t b = binding(v.id);
            code.resources.push_back({c.get_name(v.id), fx_resource_kind::uav, b >= 96 ? b - 96 : b});
        }
        // Stage inputs and outputs: vertex inputs by semantic for input layouts, varyings by the table.
        for (const auto& v : r.stage_inputs) {
            const std::string s = semantic_of(c, v.id);
            if (st == stage::vertex) {
                std::string name;
                uint32_t index = 0;
                // Vertex inputs keep the location glslang gave them. Semantic name, index and
                // location are recorded together, so that a vertex element can be matched to the
                // shader's input by its semantic.
                split_semantic(s, &name, &index);
                code.bindings.push_back(
                    {binding_kind::input, name, index, 0, c.get_decoration(v.id, spv::DecorationLocation)});
            } else {
                c.set_decoration(v.id, spv::DecorationLocation, table->at(s));
            }
        }
        if (st != stage::pixel)
            for (const auto& v : r.stage_outputs)
                c.set_decoration(v.id, spv::DecorationLocation, table->at(semantic_of(c, v.id)));
        c.build_dummy_sampler_for_combined_images();
        c.build_combined_image_samplers();
        uint32_t n = 0;
        // Each texture and sampler pair that the shader uses becomes one GLSL sampler. For t3 read
        // with s1 the bindings are 3 and 33, recorded as texture 3 and sampler 1 under a name such
        // as "fx_pair0". The name is set before compile(), so it is the one in the GLSL text.
        for (const auto& cis : c.get_combined_image_samplers()) {
            const uint32_t tb = binding(cis.image_id);
            const uint32_t sb =
                c.has_decoration(cis.sampler_id, spv::DecorationBinding) ? binding(cis.sampler_id) : 0;
            const std::string name = "fx_pair" + std::to_string(n++);
            c.set_name(cis.combined_id, name);
            code.bindings.push_back(
                {binding_kind::texture_sampler, name, tb < 32 ? tb : tb % 32, sb >= 32 ? sb - 32 : 0, 0});
        }
        // The layer gives every binding itself.
        for (const auto* list : {&r.uniform_buffers, &r.separate_images, &r.separate_samplers,
                                 &r.storage_buffers, &r.storage_images})
            for (const auto& v : *list) {
                // Done after the tables above have read the numbers and before compile(), which
                // would otherwise write them into the GLSL as layout qualifiers.
                c.unset_decoration(v.id, spv::DecorationBinding);
                c.unset_decoration(v.id, spv::DecorationDescriptorSet);
            }
        code.glsl = c.compile();
        fxf::writer w;
        fxf::write_shader(code, &w);
        *out = std::move(w.out);
        return true;
    } catch (const std::exception& e) {
        *errors += std::string("error: ") + e.what() + "\n";
        return false;
    }
}

// A null sink drops the text, so callers need not test for it, and empty text causes no call.
void write_text(fx_sink* s, const std::string& text) {
    if (s && !text.empty()) s->write(text.data(), text.size());
}

} // namespace

namespace {
bool ident(char c) {
    return std::isalnum(uint8_t(c)) || c == '_';
}
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(uint8_t(s[a])))
        ++a;
    while (b > a && std::isspace(uint8_t(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}
// Splits at the commas outside parentheses and angle brackets.
std::vector<std::string> split_params(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    for (char c : s) {
        if (c == '(' || c == '<' || c == '[') ++depth;
        if (c == ')' || c == '>' || c == ']') --depth;
        if (c == ',' && depth == 0) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last piece has no comma behind it. It is dropped when blank, so an empty parameter list
    // gives no parameters instead of one empty one.
    if (!trim(cur).empty()) out.push_back(trim(cur));
    return out;
}
// The name a parameter declares: the last word before its semantic, default or array size.
std::string param_name(std::string p) {
    // Cuts at each mark in turn: "float2 uv : TEXCOORD0" becomes "float2 uv", of which the last
    // word is "uv"; "float w[4]" gives "w".
    for (const char stop : {':', '=', '['}) {
        const size_t at = p.find(stop);
        if (at != std::string::npos) p = p.substr(0, at);
    }
    p = trim(p);
    size_t b = p.size();
    while (b > 0 && ident(p[b - 1]))
        --b;
    return p.substr(b);
}
// Checks the characters on both sides, so "uniform" is not found inside "uniforms". After a hit
// within a longer word the search goes on one character further.
bool has_word(const std::string& s, const std::string& w) {
    for (size_t at = s.find(w); at != std::string::npos; at = s.find(w, at + 1))
        if ((at == 0 || !ident(s[at - 1])) && (at + w.size() >= s.size() || !ident(s[at + w.size()])))
            return true;
    return false;
}

// Finds the definition of ref.entry in the text and writes a function `name` that takes its other
// parameters and calls it with ref.args in the places of its uniform parameters (attributes, return
// type and semantic copied).
bool entry_wrapper(const std::string& text, const shader_ref& ref, const std::string& name, std::string* out,
                   std::string* errors) {
    // For "float4 ps(float2 uv : TEXCOORD0, uniform bool fog) : SV_Target" with the value "true"
    // and the name fx_entry_0, the result is "float4 fx_entry_0(float2 uv : TEXCOORD0) :
    // SV_Target" with the body "return ps(uv, (true));".
    const std::string& f = ref.entry;
    for (size_t at = text.find(f); at != std::string::npos; at = text.find(f, at + 1)) {
        if ((at > 0 && ident(text[at - 1])) || (at + f.size() < text.size() && ident(text[at + f.size()])))
            continue;
        size_t open = at + f.size();
        while (open < text.size() && std::isspace(uint8_t(text[open])))
            ++open;
        // Each place where the name stands as a whole word is tried; those that turn out not to be
        // a definition are passed over and the search goes on.
        if (open >= text.size() || text[open] != '(') continue;
        int depth = 0;
        size_t close = open;
        for (; close < text.size(); ++close) {
            if (text[close] == '(') ++depth;
            if (text[close] == ')' && --depth == 0) break;
        }
        if (close >= text.size()) continue;
        // After the parameters: an optional semantic, then the body.
        size_t k = close + 1;
        // What follows the closing parenthesis decides: "{" means a definition, ";" a prototype or
        // a call statement, and a parenthesis a call within an expression. A semantic may stand in
        // between and is copied.
        while (k < text.size() && text[k] != '{' && text[k] != ';' && text[k] != ')' && text[k] != '(')
            ++k;
        if (k >= text.size() || text[k] != '{') continue;
        const std::string semantic = trim(text.substr(close + 1, k - close - 1));
        // Before the name: the return type, and the attributes before it.
        size_t b = at;
        while (b > 0 && std::isspace(uint8_t(text[b - 1])))
            --b;
        size_t r = b;
        while (r > 0 && ident(text[r - 1]))
            --r;
        if (r == b) continue; // a call, not a definition
        const std::string ret = text.substr(r, b - r);
        size_t a = r;
        // Walks back over the bracketed attributes in front of the return type, matching brackets
        // from the right, and stops at the first thing that is not one. Attributes such as
        // [maxvertexcount(3)] belong to the entry point, so the wrapper needs them too.
        for (;;) {
            size_t q = a;
            while (q > 0 && std::isspace(uint8_t(text[q - 1])))
                --q;
            if (q == 0 || text[q - 1] != ']') break;
            int d = 0;
            size_t s = q;
            while (s > 0) {
                --s;
                if (text[s] == ']') ++d;
                if (text[s] == '[' && --d == 0) break;
            }
            if (d != 0) break;
            a = s;
        }
        const std::string attributes = trim(text.substr(a, r - a));
        std::vector<std::string> kept, call;
        size_t used = 0;
        for (const std::string& p : split_params(text.substr(open + 1, close - open - 1))) {
            // Values go to the uniform parameters in order. When there are more such parameters
            // than values, the rest stay parameters of the wrapper; values left over are an error
            // below.
            if (has_word(p, "uniform") && used < ref.args.size()) {
                call.push_back("(" + ref.args[used++] + ")");
            } else {
                kept.push_back(p);
                call.push_back(param_name(p));
            }
        }
        if (used != ref.args.size()) {
            *errors += "error: '" + f + "' has fewer uniform parameters than the " +
                       std::to_string(ref.args.size()) + " values the pass gives\n";
            return false;
        }
        std::string w = attributes + (attributes.empty() ? "" : "\n") + ret + " " + name + "(";
        for (size_t i = 0; i < kept.size(); ++i)
            w += (i ? ", " : "") + kept[i];
        w += ")" + (semantic.empty() ? std::string() : " " + semantic) + " {\n    ";
        // A void entry hands back its results through its parameters, and returning a value would
        // be an error there.
        if (ret != "void") w += "return ";
        w += f + "(";
        for (size_t i = 0; i < call.size(); ++i)
            w += (i ? ", " : "") + call[i];
        w += ");\n}\n";
        *out = w;
        return true;
    }
    *errors += "error: no definition of '" + f + "' for the values the pass gives\n";
    return false;
}

// The compiler names lines "<source-string>:<line>"; an include's number becomes its name.
std::string name_sources(const std::string& messages, const std::vector<std::string>& files) {
    std::string out;
    size_t i = 0;
    while (i < messages.size()) {
        const size_t colon = messages.find(": ", i);
        if (colon == std::string::npos) break;
        out.append(messages, i, colon + 2 - i);
        i = colon + 2;
        size_t j = i;
        while (j < messages.size() && std::isdigit(uint8_t(messages[j])))
            ++j;
        // A number counts as a source only if it follows ": " and is itself followed by a colon.
        // The limit of five digits keeps the conversion from overflowing on other numbers in a
        // message.
        if (j > i && j - i < 6 && j < messages.size() && messages[j] == ':') {
            const size_t k = std::stoul(messages.substr(i, j - i));
            if (k > 0 && k < files.size()) {
                out += files[k];
                i = j;
            }
        }
    }
    out.append(messages, i, std::string::npos);
    return out;
}
} // namespace

// Order matters here: preprocess, parse and blank, compile each distinct shader to SPIR-V, place
// the varyings of all shaders together, turn each into GLSL, then write the effect. A failure at
// any step sends its messages to errors and ends the compile before anything reaches out.
bool fx_compile(const char* text, size_t bytes, const fx_define* defines, fx_include* include, fx_sink* out,
                fx_sink* errors) {
    if (!text) {
        write_text(errors, "error: no source\n");
        return false;
    }
    preprocessor pp;
    pp.include = include;
    std::string head;
    for (const fx_define* d = defines; d && d->name; ++d) {
        if (!d->name[0]) break;
        // A define without a value counts as 1, as a compiler's command line does it, in both the
        // table and the text.
        pp.macros[d->name] = macro{d->definition ? d->definition : "1", false};
        head += std::string("#define ") + d->name + " " + (d->definition ? d->definition : "1") + "\n";
    }
    if (!pp.run(std::string(text, bytes), "", 0)) {
        write_text(errors, pp.errors);
        return false;
    }
    // A copy the parser may blank. The tokens are taken from it first, and the parser's edits keep
    // its length, so the two stay in step.
    std::string body = pp.out;
    const std::vector<token> tokens = tokenize(body);
    parser p(tokens, body, pp.macros);
    if (!p.run()) {
        write_text(errors, p.errors);
        return false;
    }
    // The text glslang sees: the defines, row-major matrices, the effect without its fx parts.
    const std::string hlsl = "#pragma pack_matrix(row_major)\n" + head + "#line 1 0\n" + body;

    // Parallel lists: the same index in refs, spirv, stages and later code means the same shader,
    // and it is the number by which a pass refers to it in the output.
    std::vector<shader_ref> refs;
    std::vector<std::vector<uint32_t>> spirv;
    std::vector<stage> stages;
    std::string messages;
    // -1 means that the pass sets no shader, -2 that this one is not compiled yet, and anything
    // else is its index. Profile, entry and arguments must all match, so a shader shared by
    // several passes is compiled and stored once.
    auto shader_index = [&](const shader_ref& r) -> int32_t {
        if (r.profile.empty()) return -1;
        for (size_t k = 0; k < refs.size(); ++k)
            if (refs[k].profile == r.profile && refs[k].entry == r.entry && refs[k].args == r.args)
                return int32_t(k);
        return -2;
    };
    for (const technique_desc& tech : p.techniques)
        for (const pass_desc& pass : tech.passes)
            for (const shader_ref& r : pass.shaders) {
                if (shader_index(r) != -2) continue;
                std::vector<uint32_t> s;
                stage st;
                // A copy, because the entry name may be replaced by the wrapper's while refs must
                // keep the original for later comparisons.
                shader_ref entry = r;
                std::string text = hlsl;
                if (!r.args.empty()) {
                    // An entry given values: a wrapper without those parameters calls it with them.
                    entry.entry = "fx_entry_" + std::to_string(refs.size());
                    std::string wrapper;
                    if (!entry_wrapper(body, r, entry.entry, &wrapper, &messages)) {
                        write_text(errors, messages);
                        return false;
                    }
                    // Appended at the end, where the function it calls has already been defined.
                    text += "\n" + wrapper;
                }
                if (!to_spirv(text, entry, &s, &st, &messages)) {
                    write_text(errors, name_sources(messages, pp.files));
                    return false;
                }
                refs.push_back(r);
                spirv.push_back(std::move(s));
                stages.push_back(st);
            }
    semantic_table table;
    std::vector<std::vector<uint8_t>> code(refs.size());
    // Reading the SPIR-V can throw as well, and this call is outside to_code(), which catches its
    // own exceptions.
    try {
        for (size_t k = 0; k < refs.size(); ++k)
            collect_varyings(spirv[k], stages[k], &table);
    } catch (const std::exception& e) {
        write_text(errors, std::string("error: ") + e.what() + "\n");
        return false;
    }
    for (size_t k = 0; k < refs.size(); ++k)
        if (!to_code(spirv[k], stages[k], &table, &code[k], &messages)) {
            write_text(errors, refs[k].entry + ": " + messages);
            return false;
        }

    // From here on nothing fails; the order of the writes is the format, and a reader must take
    // the parts in the same order. Counts come before their lists.
    fxf::writer w;
    w.u32(fxf::effect_magic);
    w.u32(uint32_t(p.names.size()));
    for (const std::string& n : p.names)
        w.str(n);
    w.u32(uint32_t(code.size()));
    for (const auto& c : code)
        w.bytes(c.data(), c.size());
    // Name to index for the three kinds of state. The descriptions are written in the order of the
    // parser's maps, which is sorted by name and not the order of declaration.
    std::map<std::string, int32_t> bi, di, ri;
    w.u32(uint32_t(p.blends.size()));
    for (const auto& [name, d] : p.blends) {
        // The right side is evaluated before the entry is inserted (a rule since C++17), so the
        // first state gets 0 and the second 1, matching their places in the output.
        bi[name] = int32_t(bi.size());
        fxf::write_blend(d, &w);
    }
    w.u32(uint32_t(p.depths.size()));
    for (const auto& [name, d] : p.depths) {
        di[name] = int32_t(di.size());
        fxf::write_depth(d, &w);
    }
    w.u32(uint32_t(p.rasters.size()));
    for (const auto& [name, d] : p.rasters) {
        ri[name] = int32_t(ri.size());
        fxf::write_raster(d, &w);
    }
    w.u32(uint32_t(p.techniques.size()));
    for (const technique_desc& tech : p.techniques) {
        w.str(tech.name);
        w.u32(uint32_t(tech.annotations.size()));
        for (const annotation_desc& a : tech.annotations) {
            w.str(a.name);
            w.u8(a.is_bool);
            w.u32(a.value);
        }
        w.u32(uint32_t(tech.passes.size()));
        for (const pass_desc& pass : tech.passes) {
            w.str(pass.name);
            // All six stages are written, with -1 for those not set. -2 cannot occur here, since
            // the loop above has compiled every shader that a pass names.
            for (const shader_ref& r : pass.shaders)
                w.u32(uint32_t(shader_index(r)));
            // -1, stored as 0xFFFFFFFF, means that the pass sets no such state; the same holds for
            // the depth-stencil and rasterizer indices.
            w.u32(uint32_t(pass.has_blend ? bi[pass.blend] : -1));
            w.u32(uint32_t(pass.has_depth ? di[pass.depth] : -1));
            w.u32(pass.stencil_ref);
            w.u32(uint32_t(pass.has_raster ? ri[pass.raster] : -1));
        }
    }
    // The effect goes out in a single write at the very end, so a sink does not receive part of
    // one when the compile fails. A null sink makes the call a mere check of the source.
    if (out) out->write(w.out.data(), w.out.size());
    return true;
}

} // namespace plat::gpu
