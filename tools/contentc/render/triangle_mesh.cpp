/*
 * Reads a mesh text strictly in order, vertices and then triangles, and hands the collected arrays
 * to the physics layer for cooking. All steps draw from one stream and one running line number, so
 * an error names the line being read when it was found. Cooking starts only once the whole text
 * has been accepted.
 */
#include "tools/contentc/render/triangle_mesh.h"

#include <cstdlib>
#include <sstream>

#include "platform/physics_sdk/px_sdk.h"

namespace content {

namespace {

// The next line that holds something, without its comment; false at the end.
bool next_line(std::istringstream& in, int& line_no, std::string& line) {
    // Skipped lines still count, so line_no matches the source. A carriage return counts as blank,
    // so an empty line with a CRLF ending is skipped too.
    while (std::getline(in, line)) {
        ++line_no;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.find_first_not_of(" \t\r") != std::string::npos) return true;
    }
    return false;
}

// The result is always false, so a caller can set the message and return in one statement.
bool fail(std::string& error, const std::string& source, int line, const std::string& why) {
    error = source + ":" + std::to_string(line) + ": " + why;
    return false;
}

bool section(std::istringstream& in, int& line_no, const char* word, unsigned long limit,
             unsigned long& count, const std::string& source, std::string& error) {
    std::string line;
    if (!next_line(in, line_no, line))
        return fail(error, source, line_no, std::string("'") + word + "' expected");
    std::istringstream l(line);
    std::string w, rest;
    // Reading one more word must fail: "vertices 3 4" is refused, not read as 3.
    if (!(l >> w) || w != word || !(l >> count) || (l >> rest))
        return fail(error, source, line_no, std::string("'") + word + " <count>' expected");
    if (count > limit) return fail(error, source, line_no, std::string("too many ") + word);
    return true;
}

} // namespace

bool cook_mesh_text(const std::string& text, const std::string& source, std::vector<uint8_t>& out,
                    std::string& error) {
    std::istringstream in(text);
    int line_no = 0;
    std::string line;
    unsigned long vertex_count = 0, triangle_count = 0;
    // The limit keeps the largest index at 65534, so the uint16_t cast below loses nothing.
    if (!section(in, line_no, "vertices", 65535, vertex_count, source, error)) return false;
    std::vector<px::vec3> vertices(vertex_count);
    for (px::vec3& v : vertices) {
        if (!next_line(in, line_no, line)) return fail(error, source, line_no, "a vertex expected");
        std::istringstream l(line);
        std::string rest;
        if (!(l >> v.x >> v.y >> v.z) || (l >> rest))
            return fail(error, source, line_no, "three numbers expected");
    }
    if (!section(in, line_no, "triangles", 1u << 24, triangle_count, source, error)) return false;
    std::vector<uint16_t> indices;
    indices.reserve(triangle_count * 3);
    for (unsigned long t = 0; t < triangle_count; ++t) {
        if (!next_line(in, line_no, line)) return fail(error, source, line_no, "a triangle expected");
        std::istringstream l(line);
        long a, b, c;
        std::string rest;
        if (!(l >> a >> b >> c) || (l >> rest)) return fail(error, source, line_no, "three indices expected");
        for (long i : {a, b, c}) {
            // With 3 vertices, 0 to 2 pass and 3 is refused. The signed type lets a negative index
            // be caught here.
            if (i < 0 || i >= long(vertex_count))
                return fail(error, source, line_no, "index " + std::to_string(i) + " past the vertices");
            indices.push_back(uint16_t(i));
        }
    }
    if (next_line(in, line_no, line)) return fail(error, source, line_no, "text after the last triangle");
    // This call has no buffer and only yields the size; the second must fill exactly that many
    // bytes. Zero counts as failure.
    const size_t size = px::cook_triangle_mesh(vertices.data(), uint32_t(vertex_count), indices.data(),
                                               uint32_t(triangle_count), nullptr, 0);
    out.resize(size);
    if (!size || px::cook_triangle_mesh(vertices.data(), uint32_t(vertex_count), indices.data(),
                                        uint32_t(triangle_count), out.data(), out.size()) != size)
        return fail(error, source, line_no, "the mesh cannot be cooked");
    return true;
}

} // namespace content
