/*
 * Compiles text entity lists into the level's binary archive and works out the path each list is
 * written to. Work on a list runs in two passes over one token stream: the first reads the record
 * headers and notes where each body starts, the second seeks back and writes the bodies, because
 * the archive's array is opened with its record count. Templates are gathered as the source is
 * read, and an entity that uses one gets a merged token list of its own instead of a position in
 * the stream. Errors return false with err filled in.
 */
#include "tools/contentc/entity_list.h"

#include <cstdio>

#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "tools/contentc/class_params.h"
#include "tools/contentc/render/level_file.h"

namespace content {

namespace {

// What the first pass keeps of an entity until the second pass writes it. The body is found in one
// of two ways: through the position in body, or, when merged is not empty, through the tokens held
// there.
struct record_source {
    entity_header_t header;
    std::string class_name, key_name; // the texts, for the older form
    // Set when the source gave the class or key as a 0x... number. Lists that store names refuse
    // such records, as there is no text to store.
    bool class_is_id = false, key_is_id = false;
    int line = 0;
    size_t body = 0;           // the token after the record's '{'
    std::vector<token> merged; // a record from a template: its whole body with the closing '}'
};

// One top-level statement of a body: its key and its tokens up to (not with) the line end.
struct statement {
    std::string key;
    // The key itself is the first of these tokens, so replacing them swaps the whole statement,
    // key included.
    std::vector<token> tokens;
};

// A named configuration shared by the placements of one role: its statements in the order the
// class reads them.
struct config_template {
    std::string name;
    int line = 0;
    std::vector<statement> statements;
};

// The statements of the body after a '{', up to and with its closing '}'.
bool read_statements(token_stream& ts, int opened, std::vector<statement>& out, error& err) {
    for (;;) {
        skip_lines(ts);
        const token& first = ts.peek();
        if (first.kind == token::end) return ts.fail_at(err, opened, "the '{' is not closed");
        if (is_punct(first, "}")) {
            ts.next();
            return true;
        }
        statement st;
        st.key = first.value;
        // Only a line end or '}' at depth 0 ends the statement, so a nested block stays in one
        // piece: "items {", "a 1" and "}" on three lines become one statement with the key
        // "items". The ending token is left in the stream for the outer loop.
        for (int depth = 0;;) {
            const token& t = ts.peek();
            if (t.kind == token::end) return ts.fail_at(err, opened, "the '{' is not closed");
            if (depth == 0 && (is_punct(t, "\n") || is_punct(t, "}"))) break;
            if (is_punct(t, "{")) ++depth;
            if (is_punct(t, "}")) --depth;
            st.tokens.push_back(ts.next());
        }
        // Only keys at the body's own level are compared; keys inside a nested block are not
        // looked at. With unique keys, merge_template finds at most one place for an override.
        for (const statement& o : out)
            if (o.key == st.key)
                return ts.fail_at(err, first.line, "the key '" + st.key + "' is given twice");
        out.push_back(std::move(st));
    }
}

// Reads one "template" statement and stores it only once its whole body has been read. The stream
// must stand on the word "template". Names are compared exactly, so two that differ in case are
// two templates.
bool read_template(token_stream& ts, std::vector<config_template>& templates, error& err) {
    config_template t;
    t.line = ts.line();
    ts.next(); // "template"
    if (ts.peek().kind != token::text) return ts.fail(err, "template takes its quoted name");
    t.name = ts.next().value;
    for (const config_template& o : templates)
        if (o.name == t.name)
            return ts.fail_at(
                err, t.line, "template \"" + t.name + "\" repeats the one on line " + std::to_string(o.line));
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after the template's name");
    ts.next();
    if (!read_statements(ts, t.line, t.statements, err)) return false;
    templates.push_back(std::move(t));
    return true;
}

// The template's statements with the overrides' values in their places, then the closing '}'. A
// key the template lacks is refused: the reader takes keys in its order only.
bool merge_template(token_stream& ts, const config_template& t, record_source& r, error& err) {
    std::vector<statement> overrides;
    if (!read_statements(ts, r.line, overrides, err)) return false;
    // A copy, since other entities may use the same template and must see its values unchanged.
    std::vector<statement> body = t.statements;
    // Overrides change values but not order: a template with a, b, c and an entity giving "c 9"
    // then "a 1" yields a 1, b, c 9. Statements without an override keep the template's tokens.
    for (statement& o : overrides) {
        statement* at = nullptr;
        for (statement& s : body)
            if (s.key == o.key) at = &s;
        if (!at)
            return ts.fail_at(err, o.tokens.empty() ? r.line : o.tokens[0].line,
                              "'" + o.key + "' is not a key of template \"" + t.name + "\"");
        at->tokens = std::move(o.tokens);
    }
    // read_statements leaves the line ends out, so each statement gets one back here to keep it
    // apart from the next. Tokens keep the line they were written on, which may lie in the
    // template or in the entity.
    for (const statement& s : body) {
        r.merged.insert(r.merged.end(), s.tokens.begin(), s.tokens.end());
        token end_of_line;
        end_of_line.kind = token::punct;
        end_of_line.value = "\n";
        end_of_line.line = s.tokens.empty() ? r.line : s.tokens.back().line;
        r.merged.push_back(end_of_line);
    }
    token close;
    close.kind = token::punct;
    close.value = "}";
    close.line = r.line;
    // With this brace merged is not empty even for an empty template, which is what
    // compile_list_body relies on to tell the two kinds of record apart.
    r.merged.push_back(close);
    return true;
}

// Looks at the prefix only; the callers use it on tokens that parse_class_id has already accepted.
// A bare "0x" does not count, as something must follow the prefix.
bool is_hex_id(const token& t) {
    return t.kind == token::word && t.value.size() > 2 && t.value[0] == '0' &&
           (t.value[1] == 'x' || t.value[1] == 'X');
}

// An entity id: 0 to 65535 or none (0xFFFF).
bool read_id(token_stream& ts, const char* what, uint16_t& out, error& err) {
    const token t = ts.next();
    if (is_word(t, "none")) {
        // The same value as a written 65535, so both count as no id when compile_list_body looks
        // for duplicates.
        out = 0xFFFF;
        return true;
    }
    int64_t v = 0;
    if (t.kind != token::word || !parse_integer(t.value, v) || v < 0 || v > 0xFFFF)
        return ts.fail_at(err, t.line, std::string(what) + " takes an id from 0 to 65535 or none");
    out = uint16_t(v);
    return true;
}

// Reads an entity from its "entity" word to the end of its body, filling r.header. The options
// after the class may come in any order. Without a template the body is only skipped here and its
// start remembered; with one, merge_template consumes it as overrides.
bool read_header(token_stream& ts, const std::vector<config_template>& templates, record_source& r,
                 error& err) {
    r.line = ts.line();
    ts.next(); // "entity"
    const token c = ts.peek();
    if (!parse_class_id(c, r.header.class_id)) return ts.fail(err, "entity takes the class's id");
    r.class_is_id = is_hex_id(c);
    r.class_name = c.value;
    ts.next();
    bool had[6] = {};
    const config_template* from = nullptr;
    while (!is_punct(ts.peek(), "{")) {
        const token w = ts.next();
        const char* const words[6] = {"key", "id", "parent", "at", "offset", "from"};
        int which = -1;
        // A word already used no longer matches, so a second "id", for example, leaves which at -1
        // and ends in the error below.
        for (int i = 0; i < 6; ++i)
            if (is_word(w, words[i]) && !had[i]) which = i;
        if (which < 0)
            return ts.fail_at(
                err, w.line,
                "expected key, id, parent, at, offset, from or '{' in the entity header, not '" +
                    (w.kind == token::end ? std::string("the end") : w.value) + "'");
        had[which] = true;
        if (which == 5) {
            if (ts.peek().kind != token::text) return ts.fail(err, "from takes a template's quoted name");
            const std::string name = ts.next().value;
            // Only templates read so far are in the list, so a template has to stand before the
            // entities that use it. The pointer stays valid because nothing is added to the list
            // while a header is read.
            for (const config_template& t : templates)
                if (t.name == name) from = &t;
            if (!from) return ts.fail_at(err, w.line, "no template \"" + name + "\" before this entity");
        } else if (which == 0) {
            const token k = ts.peek();
            if (is_word(k, "none")) {
                // key_name stays empty and key_is_id false, so a key of none is also accepted in a
                // list that stores names.
                r.header.static_data_key = 0xFFFFFFFFu;
            } else if (!parse_class_id(k, r.header.static_data_key)) {
                return ts.fail(err, "key takes a static data key text, a 0x... value or none");
            } else {
                r.key_is_id = is_hex_id(k);
                r.key_name = k.value;
            }
            ts.next();
        } else if (which == 1) {
            if (!read_id(ts, "id", r.header.id, err)) return false;
        } else if (which == 2) {
            if (!read_id(ts, "parent", r.header.parent_id, err)) return false;
        } else if (which == 3) {
            if (ts.peek().kind != token::text)
                return ts.fail(err, "at takes the quoted bone or locator name");
            const std::string name = ts.next().value;
            r.header.locator = str_shared(name.c_str(), name.size(), 0);
        } else {
            // Twelve numbers fill three rows of four, row by row: the seventh, i = 6, goes to
            // m[1][2]. Commas between them are optional. The limits are about the largest finite
            // float, as converting a larger double to float is undefined.
            for (int i = 0; i < 12; ++i) {
                while (is_punct(ts.peek(), ","))
                    ts.next();
                const token n = ts.next();
                double d = 0;
                if (n.kind != token::word || !parse_number(n.value, d) || d > 3.4028235e38 ||
                    d < -3.4028235e38)
                    return ts.fail_at(err, n.line, "offset takes three rows of four numbers");
                r.header.offset.m[i / 4][i % 4] = float(d);
            }
        }
    }
    ts.next(); // "{"
    r.body = ts.position();
    if (from) return merge_template(ts, *from, r, err);
    // The body is written later, once the count is known: skip to its closing brace.
    int depth = 0;
    for (;;) {
        const token& t = ts.peek();
        if (t.kind == token::end) return ts.fail_at(err, r.line, "the entity's '{' is not closed");
        ts.next();
        if (is_punct(t, "{")) ++depth;
        // The test comes before the decrement: in "{ a { } }" the inner '}' is met at depth 1 and
        // only lowers it to 0, and the outer one is met at 0 and ends the loop.
        if (is_punct(t, "}") && depth-- == 0) break;
    }
    return true;
}

// Callers set l.add before the call: it decides whether a startup block is accepted and whether
// the startup section is written.
bool compile_list_body(token_stream& ts, const entity_list_options& o,
                       const std::vector<config_template>& templates, entity_list_source& l, error& err);

// Reads the head of a list, its folder and the optional "add", then leaves the records to
// compile_list_body. The stream must stand on "entities".
bool compile_one(token_stream& ts, const entity_list_options& o,
                 const std::vector<config_template>& templates, entity_list_source& l, error& err) {
    l.line = ts.line();
    ts.next(); // "entities"
    if (ts.peek().kind != token::text) return ts.fail(err, "entities takes the level's quoted folder");
    if (!level_folder_name(ts.next().value, l.name))
        return ts.fail_at(err, l.line, "a level folder needs parts that are not empty, '.' or '..'");
    if (is_word(ts.peek(), "add")) {
        ts.next();
        l.add = true;
    }
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected 'add' or '{' after the folder");
    ts.next();
    return compile_list_body(ts, o, templates, l, err);
}

// The list's records after its '{', up to and with the closing '}', into l's bytes.
bool compile_list_body(token_stream& ts, const entity_list_options& o,
                       const std::vector<config_template>& templates, entity_list_source& l, error& err) {
    // Older lists store class and key as text unless the options ask for ids; this choice also
    // decides which header writer is used below.
    const bool names = o.version < entity_header_id_version && !o.class_ids;
    std::vector<record_source> records;
    size_t startup_body = 0;
    bool has_startup = false;
    for (;;) {
        skip_lines(ts);
        if (is_punct(ts.peek(), "}")) {
            ts.next();
            break;
        }
        if (is_word(ts.peek(), "startup")) {
            // The level's start properties, written as the "startup" section's values.
            const uint32_t line = ts.line();
            if (l.add) return ts.fail(err, "an added entity list holds no start properties");
            if (has_startup || !records.empty())
                return ts.fail(err, "'startup { ... }' comes once, before the entities");
            ts.next();
            if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after startup");
            ts.next();
            startup_body = ts.position();
            has_startup = true;
            for (int depth = 0;;) {
                const token& t = ts.peek();
                if (t.kind == token::end) return ts.fail_at(err, line, "the startup's '{' is not closed");
                ts.next();
                if (is_punct(t, "{")) ++depth;
                if (is_punct(t, "}") && depth-- == 0) break;
            }
            continue;
        }
        if (!is_word(ts.peek(), "entity"))
            return ts.fail(err, "expected an entity ('entity <class> ... {') or '}'");
        record_source r;
        if (!read_header(ts, templates, r, err)) return false;
        if (names && (r.class_is_id || r.key_is_id))
            return ts.fail_at(
                err, r.line,
                "a list older than version 25 names its classes and keys: a 0x... id has no name");
        // Entities without an id, 0xFFFF, may repeat; any other id must be unique within the list.
        for (const record_source& p : records)
            if (r.header.id != 0xFFFF && p.header.id == r.header.id)
                return ts.fail_at(err, r.line,
                                  "id " + std::to_string(r.header.id) + " is given on line " +
                                      std::to_string(p.line) + " already");
        records.push_back(std::move(r));
    }
    // Writing the bodies moves the stream back into the list, so the place after its closing '}'
    // is kept and restored at the end. Otherwise the caller would read the same records again.
    const size_t after = ts.position();
    storage_ref storage(memory_writer::create());
    if (!storage) return ts.fail(err, "out of memory");
    {
        ref_ptr<archive_stream> w =
            archive_writer_create(storage.get(), uint8_t(archive_stream::flag_unsized |
                                                         (o.keyed ? archive_stream::flag_keyed : 0)));
        if (!w) return ts.fail(err, "out of memory");
        // The level's own file opens with its start properties; the added file holds entities only.
        if (!l.add) w->write_section(0, "startup");
        if (has_startup) {
            ts.seek(startup_body);
            if (!write_body(ts, *w, false, err)) return false;
        }
        w->write_section(0, "entities_params");
        w->write_u16(0, "version", o.version);
        ref_ptr<archive_array> a = w->open_inline_array(0, "entities", "rec_%04d", uint32_t(records.size()));
        if (!a) return ts.fail(err, "out of memory");
        for (size_t i = 0; i < records.size(); ++i) {
            const record_source& r = records[i];
            char name[16];
            // Four digits is a minimum width: record 7 is "rec_0007" and record 10000 is
            // "rec_10000". The pattern matches the one given to open_inline_array, and the buffer
            // holds the longest int that is not negative.
            std::snprintf(name, sizeof name, "rec_%04d", int(i));
            w->write_section(0, name);
            if (names)
                write_entity_header_names(*w, r.class_name.c_str(), r.key_name.c_str(), r.header);
            else
                write_entity_header(*w, r.header);
            if (!r.merged.empty()) {
                // A stream of its own leaves the main one where it is; the file name is passed on
                // for error messages.
                token_stream merged;
                merged.assign(r.merged, ts.file());
                if (!write_body(merged, *w, false, err)) return false;
                continue;
            }
            ts.seek(r.body);
            if (!write_body(ts, *w, false, err)) return false;
        }
        w->finish();
        // The results of the section and header writes above are not checked one by one, so this
        // test after finish() is where their failure shows.
        if (w->failed()) return ts.fail(err, "out of memory while writing");
    }
    ts.seek(after);
    l.records = uint32_t(records.size());
    l.bytes.assign(storage->bytes(), storage->bytes() + storage->content_length());
    return true;
}

} // namespace

// Appends the lists of one source to out. Templates stand at the top level and serve every later
// list in the same source, not just the next. After an error, out still holds the lists finished
// before it.
bool compile_entity_lists(const std::string& source, const std::string& file, const entity_list_options& o,
                          std::vector<entity_list_source>& out, error& err) {
    token_stream ts;
    if (!ts.tokenize(source, file, err)) return false;
    std::vector<config_template> templates;
    for (;;) {
        skip_lines(ts);
        if (ts.at_end()) return true;
        if (is_word(ts.peek(), "template")) {
            if (!read_template(ts, templates, err)) return false;
            continue;
        }
        if (!is_word(ts.peek(), "entities"))
            return ts.fail(err, "expected an entity list ('entities \"<level folder>\" {') or a template "
                                "('template \"<name>\" {')");
        entity_list_source item;
        if (!compile_one(ts, o, templates, item, err)) return false;
        // A level may have one main list and one added list, so only lists of the same kind are
        // compared. Entries that were in out before the call count too.
        for (const entity_list_source& p : out)
            if (p.add == item.add && lowered_path(p.name) == lowered_path(item.name))
                return ts.fail_at(err, item.line,
                                  "this entity list repeats the one on line " + std::to_string(p.line));
        out.push_back(std::move(item));
    }
}

// Compiles an entity list that stands inside another source, with the caller's stream on
// "entities". It is treated as an added list, so a startup block is refused, and it gets no
// templates, so "from" fails. On success the stream stands after the closing '}'; on failure bytes
// is unchanged.
bool compile_embedded_entity_list(token_stream& ts, bool keyed, std::vector<uint8_t>& bytes, error& err) {
    const int line = ts.line();
    ts.next(); // "entities"
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after entities");
    ts.next();
    entity_list_options o;
    o.keyed = keyed;
    entity_list_source l;
    l.add = true;
    l.line = line;
    if (!compile_list_body(ts, o, {}, l, err)) return false;
    bytes = std::move(l.bytes);
    return true;
}

// A list named demo\yard gives "maps/demo/yard/level.bin", or "maps/demo/yard/level.add.bin" when
// it is an added one.
std::string entity_list_host_path(const entity_list_source& l) {
    std::string p = "maps/" + l.name + (l.add ? "/level.add.bin" : "/level.bin");
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
