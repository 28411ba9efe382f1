/*
 * Turns source text holding model blocks into binary model files. compile_blocks splits the text
 * and calls compile_one for each block, which fills a model_anim_desc statement by statement and
 * checks rules that span statements once the closing brace is reached. Only when the whole source
 * has parsed does compile_models hand each description to model_anim_write and copy the bytes into
 * a model_file. Errors travel through the shared error object, and a false return stops the work
 * at the first one.
 */
#include "tools/contentc/model_source.h"

#include "animation/data/model_writer.h"
#include "tools/contentc/statement_reader.h"

namespace content {

namespace {

// One parsed block. The line is that of the model keyword, kept so that failures found after
// parsing, including those while writing, can still point at the block.
struct model_source {
    std::string name;
    int line = 0;
    model_anim_desc desc;
};

// Quoted names up to the end of the statement.
bool read_names(token_stream& ts, u_vector<str_shared>& out, error& err, const char* what) {
    // The body runs before the test, so at least one name is required; after it, names are taken
    // for as long as the next token is quoted text.
    do {
        std::string n;
        if (!read_name(ts, n, err, what)) return false;
        if (!out.push_back(str_shared(n.c_str()))) return ts.fail(err, "too many names");
    } while (ts.peek().kind == token::text);
    return true;
}

// The result points into d, so entries added through it land in the description itself. Null means
// the word is no table, which lets compile_one use this call as one more branch of its keyword
// chain.
model_table_desc* table_of(model_anim_desc& d, const std::string& word) {
    if (word == "material") return &d.materials;
    if (word == "melee") return &d.melees;
    if (word == "step") return &d.steps;
    return nullptr;
}

// Reads a key and a name, as in 12 "stone". The 0 to 65535 range is what makes the narrowing to
// uint16_t lossless.
bool read_entry(token_stream& ts, u_vector<model_table_entry_desc>& out, error& err) {
    int64_t key = 0;
    std::string name;
    if (!read_integer(ts, key, 0, 65535, err, "a bone key") || !read_name(ts, name, err, "the entry's name"))
        return false;
    if (!out.push_back(model_table_entry_desc{uint16_t(key), str_shared(name.c_str())}))
        return ts.fail(err, "too many entries");
    return true;
}

// Statements may come in any order and a later single-valued one replaces an earlier one, while
// meshes, cforms, aliases and table entries add up. Checks that depend on two statements therefore
// wait until the loop has ended.
bool compile_one(token_stream& ts, model_source& m, error& err) {
    m.line = ts.line();
    ts.next(); // "model"
    if (!read_name(ts, m.name, err, "the model's name")) return false;
    if (m.name.empty()) return ts.fail_at(err, m.line, "a model needs a name");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the name");
    model_anim_desc& d = m.desc;
    bool has_variants = false;
    for (;;) {
        skip_lines(ts);
        // The closing brace is tested before the end of input, so reaching the end here means that
        // the block was left open.
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the model");
        const token key = ts.next();
        if (key.kind != token::word) return ts.fail_at(err, key.line, "expected a statement");
        std::string text;
        int64_t v = 0;
        if (key.value == "version") {
            if (!read_integer(ts, v, 7, 255, err, "the version")) return false;
            d.version = uint8_t(v);
        } else if (key.value == "type") {
            if (!read_integer(ts, v, 0, 255, err, "the model type")) return false;
            // The range check above only keeps the value within a byte; 5 passes it and is refused
            // here.
            if (v != 2 && v != 3 && v != 13) return ts.fail_at(err, key.line, "the type is 2, 3 or 13");
            d.type = uint8_t(v);
        } else if (key.value == "skeleton") {
            if (!read_name(ts, text, err, "the skeleton's name")) return false;
            d.skeleton_name = str_shared(text.c_str());
        } else if (key.value == "meshes") {
            if (!read_names(ts, d.mesh_names, err, "a mesh name")) return false;
        } else if (key.value == "cforms") {
            if (!read_names(ts, d.cform_names, err, "a collision-form name")) return false;
        } else if (key.value == "hit_preset") {
            if (!read_name(ts, text, err, "the hit preset's name")) return false;
            d.hit_preset = str_shared(text.c_str());
        } else if (key.value == "extra") {
            if (!read_name(ts, text, err, "the extra name")) return false;
            d.extra_name = str_shared(text.c_str());
        } else if (key.value == "alias") {
            std::string alias;
            if (!read_name(ts, text, err, "the motion") || !read_name(ts, alias, err, "its alias"))
                return false;
            if (!d.aliases.push_back({str_shared(text.c_str()), str_shared(alias.c_str())}))
                return ts.fail(err, "too many aliases");
        } else if (model_table_desc* t = table_of(d, key.value)) {
            if (!read_entry(ts, t->base, err)) return false;
        } else if (key.value == "variant") {
            const token which = ts.next();
            model_table_desc* t = which.kind == token::word ? table_of(d, which.value) : nullptr;
            if (!t) return ts.fail_at(err, which.line, "expected material, melee or step after 'variant'");
            if (!read_name(ts, text, err, "the variant's name")) return false;
            const str_shared name(text.c_str());
            model_table_variant_desc* var = nullptr;
            // A variant may be spread over several statements: variant step "wet" 3 "a" followed
            // by variant step "wet" 4 "b" gives one variant with two entries. A new one is
            // appended only when the name is not yet in this table.
            for (model_table_variant_desc& x : t->variants)
                if (x.name == name) var = &x;
            if (!var) var = t->variants.push_back(model_table_variant_desc{name, {}});
            // var is null only when the append failed, and that case has no message yet; when
            // read_entry fails it has already set err, so it must not be overwritten.
            if (!var || !read_entry(ts, var->entries, err))
                return var ? false : ts.fail(err, "too many variants");
            has_variants = true;
        } else {
            return ts.fail_at(err, key.line, "unknown statement '" + key.value + "'");
        }
        if (!end_statement(ts, err)) return false;
    }
    // Tested after the loop because the version statement may follow the variants. Version 8 with
    // a variant fails here, though 8 is enough for a hit preset.
    if (has_variants && d.version < 9) return ts.fail_at(err, m.line, "variants need version 9 or more");
    if (!d.hit_preset.empty() && d.version < 8)
        return ts.fail_at(err, m.line, "a hit preset needs version 8 or more");
    if (d.skeleton_name.empty()) return ts.fail_at(err, m.line, "a model needs its skeleton's name");
    return true;
}

} // namespace

bool compile_models(const std::string& source, const std::string& file, std::vector<model_file>& out,
                    error& err) {
    std::vector<model_source> models;
    if (!compile_blocks(
            source, file, "model", "a model ('model \"<name>\" {')", "model", models, err,
            [](token_stream& ts, model_source& m, error& e) { return compile_one(ts, m, e); },
            [](const model_source& a, const model_source& b) {
                // Names whose lowered forms match count as the same model, so a difference in case
                // alone does not make a second one.
                return lowered_path(a.name) == lowered_path(b.name);
            }))
        return false;
    for (model_source& m : models) {
        u_vector32<uint8_t> bytes;
        // Models are written in source order and appended one at a time. If a later one fails, the
        // earlier ones stay in out, so callers must go by the return value.
        if (!model_anim_write(m.desc, bytes)) {
            err = {file, m.line, "the model cannot be written"};
            return false;
        }
        model_file f;
        f.name = m.name;
        f.line = m.line;
        f.bytes.assign(bytes.data(), bytes.data() + bytes.size());
        out.push_back(std::move(f));
    }
    return true;
}

std::string model_host_path(const model_file& f) {
    std::string p = "meshes/" + f.name + ".model";
    // Names may be written with backslashes; actors\hero becomes meshes/actors/hero.model.
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
