/*
 * Turns cloth blocks into cloth files in two passes. compile_blocks first runs compile_one over
 * the source, filling a cloth_model for each block; compile_cloths then cooks each model's
 * triangles and writes the model, a zero word and the cooked bytes into one memory target. The
 * first error ends the work, and as files are appended one by one, out may by then hold the cloths
 * that came before the failing one.
 */
#include "tools/contentc/animation/cloth_source.h"

#include "physics/descriptions/binary_desc_stream.h"
#include "physics/descriptions/cloth_model.h"
#include "platform/physics_sdk/px_sdk.h"
#include "tools/contentc/statement_reader.h"

namespace content {

namespace {

struct cloth_source {
    std::string name;
    int line = 0;
    cloth_model model;
};

// Starts on the block's keyword and ends just after its closing brace. A repeated capacity_scale,
// creation or option replaces the earlier values, while p and t append, so the order of the p
// lines gives the particles their indices.
bool compile_one(token_stream& ts, cloth_source& c, error& err) {
    c.line = ts.line();
    ts.next(); // "cloth"
    if (!read_name(ts, c.name, err, "the cloth's name")) return false;
    if (c.name.empty()) return ts.fail_at(err, c.line, "a cloth needs a name");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the name");
    cloth_model& m = c.model;
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) break;
        if (ts.at_end()) return ts.fail(err, "expected '}' to end the cloth");
        const token key = ts.next();
        if (key.kind != token::word) return ts.fail_at(err, key.line, "expected a statement");
        float f[4];
        if (key.value == "capacity_scale") {
            if (!read_numbers(ts, f, 1, err, "capacity_scale")) return false;
            m.capacity_scale_on = 1;
            m.capacity_scale = f[0];
        } else if (key.value == "creation") {
            if (!read_numbers(ts, f, 3, err, "creation")) return false;
            m.creation_value_1 = f[0];
            m.creation_value_2 = f[1];
            m.creation_value_3 = f[2];
        } else if (key.value == "option") {
            if (!read_numbers(ts, f, 1, err, "option")) return false;
            m.option_on = 1;
            m.option_value = f[0];
        } else if (key.value == "p") {
            if (!read_numbers(ts, f, 4, err, "a particle")) return false;
            cloth_vertex v;
            v.position = {f[0], f[1], f[2]};
            v.w = f[3];
            if (!m.vertices.push_back(v)) return ts.fail_at(err, key.line, "more than 65535 particles");
        } else if (key.value == "t") {
            for (int i = 0; i < 3; ++i) {
                int64_t k = 0;
                // 65534 is the last index a full list of 65535 particles can have, so the cast to
                // uint16_t below loses nothing. The next test compares with the particles read so
                // far: after three p lines, 0 to 2 pass and 3 is refused, even if a fourth p
                // follows later.
                if (!read_integer(ts, k, 0, 65534, err, "a triangle corner")) return false;
                if (k >= int64_t(m.vertices.size()))
                    return ts.fail_at(err, key.line, "index " + std::to_string(k) + " past the particles");
                if (!m.indices.push_back(uint16_t(k))) return ts.fail_at(err, key.line, "too many triangles");
            }
        } else {
            return ts.fail_at(err, key.line, "unknown statement '" + key.value + "'");
        }
        if (!end_statement(ts, err)) return false;
    }
    // Corners are added three to a statement and a bad one ends the compile, so the count is a
    // multiple of three here and the later division by 3 is exact.
    if (m.indices.size() == 0) return ts.fail_at(err, c.line, "a cloth needs triangles");
    return true;
}

} // namespace

bool compile_cloths(const std::string& source, const std::string& file, std::vector<cloth_file>& out,
                    error& err) {
    std::vector<cloth_source> cloths;
    if (!compile_blocks(
            source, file, "cloth", "a cloth ('cloth \"<name>\" {')", "cloth", cloths, err,
            [](token_stream& ts, cloth_source& c, error& e) { return compile_one(ts, c, e); },
            [](const cloth_source& a, const cloth_source& b) {
                // Names are compared through lowered_path, so two names that it maps to the same
                // text count as a repeat.
                return lowered_path(a.name) == lowered_path(b.name);
            }))
        return false;
    for (cloth_source& c : cloths) {
        const cloth_model& m = c.model;
        std::vector<px::vec3> points;
        for (const cloth_vertex& v : m.vertices)
            points.push_back({v.position.x, v.position.y, v.position.z});
        // The cooker is called twice: without a buffer to learn the size, then with a buffer of
        // that size. A size of 0 is a failure, and so is a second result that differs from the
        // first.
        const size_t need = px::cook_cloth(points.data(), uint32_t(points.size()), m.indices.data(),
                                           m.indices.size() / 3, nullptr, 0);
        std::vector<uint8_t> cooked(need);
        if (!need || px::cook_cloth(points.data(), uint32_t(points.size()), m.indices.data(),
                                    m.indices.size() / 3, cooked.data(), cooked.size()) != need) {
            err = {file, c.line, "the cloth's triangles do not cook (a triangle with a repeated corner?)"};
            return false;
        }
        binary_desc_stream s;
        ref_ptr<desc_memory_target> target(desc_memory_target::create());
        s.begin_write(ref_ptr<file_writer>(target.get()), false);
        cloth_model_write(s, m);
        s.write_u32(0, "spare");
        s.write_bytes(cooked.data(), uint32_t(cooked.size()), "cooked");
        if (static_cast<desc_writer&>(s).failed()) {
            err = {file, c.line, "the cloth cannot be written"};
            return false;
        }
        cloth_file f;
        f.name = c.name;
        f.line = c.line;
        f.bytes.assign(target->bytes(), target->bytes() + target->length());
        out.push_back(std::move(f));
    }
    return true;
}

std::string cloth_host_path(const cloth_file& f) {
    std::string p = "meshes/" + f.name + ".sftmdl331";
    // A name such as props\yard_flag gives meshes/props/yard_flag.sftmdl331.
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
