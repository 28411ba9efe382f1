/*
 * Compiles texture scripts into the bytes of the files the engine loads, in memory only:
 * compile_textures fills a list of paths and contents. It first parses every source into textures,
 * grades and level lists, and refuses repeated names. Then write_texture makes each picture, lays
 * the rects over it, encodes the levels and adds the metadata. Level lists come last, because they
 * embed the 64 x 64 image that write_texture leaves in each streamed texture. image_texture_files
 * skips the parsing and hands ready pixels straight to write_texture.
 */
#include "tools/contentc/render/texture_source.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "platform/gpu/png_file.h"
#include "tools/contentc/statement_reader.h"
#include "urender/textures/texture_files.h"
#include "urender/textures/texture_metadata.h"
#include "urender/textures/texture_pool.h"

namespace content {

namespace {

// An RGBA8 picture, rows packed, top first.
struct picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// How a picture is made: from a file or from a rule.
struct image_rule {
    // `none` means that no rule was given: compile_texture refuses it for the main image, and for
    // a face it means "use the main image".
    enum kind_t { none, file, fill, checker, noise } kind = none;
    std::string path;
    uint32_t a = 0, b = 0; // colours a r g b
    // The parser accepts a cell of 1 to 4096, so make_picture can divide by it.
    uint32_t cell = 8, seed = 0;
};

// A rectangle of one colour laid over the picture (every face of a cube), in texels.
struct texture_rect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t colour = 0; // a r g b
    // Kept for the error message: whether the rect fits is known only once the picture has been
    // made, long after parsing.
    int line = 0;
};

// One texture or animation block, filled by the parser and then completed by write_texture, which
// sets the rest of `meta` and `first_image`.
struct texture_source {
    std::string name, folder, file;
    int line = 0;
    image_rule image;
    // Rules for single faces; a face left at `none` takes `image`. Faces 1 to 5 are read only for
    // a cube.
    image_rule faces[6];
    std::vector<texture_rect> rects;
    // The size of made images only; a PNG brings its own size and ignores these.
    uint32_t width = 0, height = 0;
    uint32_t format = texture_format_bc1;
    bool mips = true, cube = false, streamable = false, animated = false;
    texture_metadata_file meta;
    // Empty, or exactly 27 numbers.
    std::vector<float> irradiance;
    // An animation's text.
    int32_t rate = 10;
    bool cycled = false;
    std::vector<std::string> frames;
    // The 64 x 64 level a streamed texture shows first (filled while it is compiled).
    std::vector<uint8_t> first_image;
    // Pixels made by another tool (a font's glyph sheet) in place of an image rule.
    picture given;
};

struct grade_source {
    std::string name;
    int line = 0;
    // Factors for red, green and blue; the default of 1 leaves colours where they are.
    float tint[3] = {1, 1, 1};
};

struct level_list {
    std::string folder, file;
    int line = 0;
    // Each name with its line, since names are looked up only after all sources are parsed and an
    // error must still point at the right place.
    std::vector<std::pair<std::string, int>> names;
};

// The cast keeps the low eight bits: shift 24 gives alpha, 16 red, 8 green and 0 blue.
uint8_t channel(uint32_t argb, int shift) {
    return uint8_t(argb >> shift);
}

// Turns a colour number into the picture's byte order: 0xFF102030 is stored as 10 20 30 FF. `i`
// counts texels, not bytes.
void put(std::vector<uint8_t>& px, size_t i, uint32_t argb) {
    px[i * 4 + 0] = channel(argb, 16);
    px[i * 4 + 1] = channel(argb, 8);
    px[i * 4 + 2] = channel(argb, 0);
    px[i * 4 + 3] = channel(argb, 24);
}

// Blends all four channels, alpha included. `t` must lie in 0 to 1: outside it a channel could
// leave 0 to 255 and spill into its neighbour's bits.
uint32_t lerp_colour(uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float v = float(channel(a, shift)) + (float(channel(b, shift)) - float(channel(a, shift))) * t;
        out |= uint32_t(std::lround(v)) << shift;
    }
    return out;
}

// Smooth value noise over a 8-texel lattice: stable for a seed, so content builds are repeatable.
float lattice(uint32_t seed, int32_t x, int32_t y) {
    // Unsigned arithmetic wraps by definition, so negative coordinates and overflow give the same
    // hash on every platform.
    uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA77u ^ uint32_t(y) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // The low 16 bits over 65535 give a value from 0 to 1, both ends included.
    return float(h & 0xFFFF) / 65535.0f;
}

float smooth_noise(uint32_t seed, float x, float y) {
    const int32_t x0 = int32_t(std::floor(x)), y0 = int32_t(std::floor(y));
    const float fx = x - float(x0), fy = y - float(y0);
    // Eases the fraction so that the slope is zero at the lattice points and no creases show
    // there: 0.25 becomes 0.0625 x 2.5 = 0.15625, while 0, 0.5 and 1 stay put.
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float top = lattice(seed, x0, y0) + (lattice(seed, x0 + 1, y0) - lattice(seed, x0, y0)) * sx;
    const float bottom =
        lattice(seed, x0, y0 + 1) + (lattice(seed, x0 + 1, y0 + 1) - lattice(seed, x0, y0 + 1)) * sx;
    return top + (bottom - top) * sy;
}

// Fills `out` from a PNG or from a rule. `t` supplies the folder that image paths are relative to
// and, for made images, the size.
bool make_picture(const image_rule& r, const texture_source& t, picture& out, std::string& why) {
    if (r.kind == image_rule::file) {
        const std::string path = (std::filesystem::path(t.folder) / r.path).string();
        uint32_t w = 0, h = 0;
        // The first call passes no buffer and only asks for the size; the second decodes into a
        // buffer of that size. Zero sides count as unreadable, and the limit of 8192 bounds the
        // allocation to 256 MB.
        plat::gpu::read_png(path.c_str(), nullptr, 0, &w, &h);
        if (!w || !h || w > 8192 || h > 8192) {
            why = "the image '" + path + "' cannot be read as a PNG";
            return false;
        }
        out.width = w;
        out.height = h;
        out.rgba.assign(size_t(w) * h * 4, 0);
        if (!plat::gpu::read_png(path.c_str(), out.rgba.data(), uint32_t(out.rgba.size()), &w, &h)) {
            why = "the image '" + path + "' cannot be read as a PNG";
            return false;
        }
        return true;
    }
    if (!t.width || !t.height) {
        why = "a made image needs 'size <width> <height>'";
        return false;
    }
    out.width = t.width;
    out.height = t.height;
    out.rgba.assign(size_t(t.width) * t.height * 4, 0);
    for (uint32_t y = 0; y < t.height; ++y)
        for (uint32_t x = 0; x < t.width; ++x) {
            uint32_t c = r.a;
            // Squares alternate by the parity of the sum: with a cell of 8, texel (8, 0) gives 1 +
            // 0, odd, so colour b, and (8, 8) gives 1 + 1, even, so colour a.
            if (r.kind == image_rule::checker)
                c = ((x / r.cell) + (y / r.cell)) % 2 ? r.b : r.a;
            else if (r.kind == image_rule::noise)
                c = lerp_colour(r.a, r.b,
                                0.65f * smooth_noise(r.seed, float(x) / 8.0f, float(y) / 8.0f) +
                                    0.35f * smooth_noise(r.seed + 1, float(x) / 2.0f, float(y) / 2.0f));
            put(out.rgba, size_t(y) * t.width + x, c);
        }
    return true;
}

// Halves the axes asked for: each texel the mean of the texels it covers.
picture halve(const picture& p, bool x_axis, bool y_axis) {
    picture h;
    // A side of 1 is not halved, so no level ever has a zero side.
    const uint32_t fx = x_axis && p.width > 1 ? 2 : 1, fy = y_axis && p.height > 1 ? 2 : 1;
    h.width = p.width / fx;
    // The division rounds down: a width of 5 gives 2, and the fifth column is left out of the
    // means.
    h.height = p.height / fy;
    h.rgba.assign(size_t(h.width) * h.height * 4, 0);
    for (uint32_t y = 0; y < h.height; ++y)
        for (uint32_t x = 0; x < h.width; ++x)
            for (uint32_t k = 0; k < 4; ++k) {
                uint32_t sum = 0;
                for (uint32_t dy = 0; dy < fy; ++dy)
                    for (uint32_t dx = 0; dx < fx; ++dx)
                        sum += p.rgba[(size_t(y * fy + dy) * p.width + x * fx + dx) * 4 + k];
                const uint32_t n = fx * fy;
                // Adding n / 2 rounds to the nearest value: four texels with a sum of 10 give (10
                // + 2) / 4 = 3. Without it each level would come out slightly darker.
                h.rgba[(size_t(y) * h.width + x) * 4 + k] = uint8_t((sum + n / 2) / n);
            }
    return h;
}

// The next level of a chain.
picture half(const picture& p) {
    // A 1 x 1 picture comes back unchanged, so the extra step at the end of a chain loop does no
    // harm.
    return halve(p, true, true);
}

// Counts the levels down to 1 x 1 by the longer side, as the shorter one waits at 1: 256 x 64
// gives 9. Its division rounds down like the one in halve, so both reach 1 after the same number
// of steps.
uint32_t chain_levels(uint32_t w, uint32_t h) {
    uint32_t n = 1, e = w > h ? w : h;
    while (e > 1) {
        e /= 2;
        ++n;
    }
    return n;
}

// One level in the file's format: blocks, or B G R A texels as the device takes them.
void encode_level(const picture& p, uint32_t format, std::vector<uint8_t>& out) {
    // Appends to `out`, so calls in sequence build a chain. The old size is kept as an offset
    // because resize may move the buffer.
    const size_t at = out.size();
    out.resize(at + texture_level_bytes(format, p.width, p.height));
    if (format == texture_format_rgba8) {
        for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
            // Red and blue change places here; the picture is R G B A.
            out[at + i * 4 + 0] = p.rgba[i * 4 + 2];
            out[at + i * 4 + 1] = p.rgba[i * 4 + 1];
            out[at + i * 4 + 2] = p.rgba[i * 4 + 0];
            out[at + i * 4 + 3] = p.rgba[i * 4 + 3];
        }
        return;
    }
    bc_compress(p.rgba.data(), p.width, p.height, format, out.data() + at);
}

// The picture halved along each axis until that edge is at most `edge` (a streamed level is
// square whatever the texture's sides).
picture down_to(picture p, uint32_t edge) {
    while (p.width > edge || p.height > edge)
        p = halve(p, p.width > edge, p.height > edge);
    return p;
}

// The mean of each channel, rounded to nearest, packed as a r g b. The sums are 64 bits wide
// because a large picture would overflow 32: 8192 x 8192 texels of 255 add up to about 17 billion.
uint32_t average(const picture& p) {
    uint64_t sum[4] = {0, 0, 0, 0};
    const size_t n = size_t(p.width) * p.height;
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            sum[k] += p.rgba[i * 4 + k];
    const auto mean = [&](int k) { return uint32_t((sum[k] + n / 2) / (n ? n : 1)); };
    return mean(3) << 24 | mean(0) << 16 | mean(1) << 8 | mean(2);
}

// Script names use backslashes, output paths forward slashes.
std::string host(const std::string& below_content) {
    std::string p = below_content;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

bool archive_of(const texture_metadata_file& m, std::vector<uint8_t>& out) {
    storage_ref storage(memory_writer::create());
    if (!storage) return false;
    {
        // The inner scope lets go of the writer, after finish, before the storage's bytes are
        // read.
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), 0);
        // io works on a copy, so the caller's metadata cannot change while it is written.
        texture_metadata_file copy = m;
        if (!w || !copy.io(*w)) return false;
        w->finish();
    }
    out.assign(storage->bytes(), storage->bytes() + storage->content_length());
    return true;
}

bool read_colour(token_stream& ts, uint32_t& out, error& err, const char* what) {
    int64_t v = 0;
    // Read as a 64-bit number so that the whole range up to 0xFFFFFFFF passes the check before it
    // is narrowed.
    if (!read_integer(ts, v, 0, 0xFFFFFFFFll, err, what)) return false;
    out = uint32_t(v);
    return true;
}

// fill, checker or noise after its word.
bool read_rule(token_stream& ts, const std::string& word, image_rule& r, error& err) {
    if (word == "fill") {
        r.kind = image_rule::fill;
        return read_colour(ts, r.a, err, "fill");
    }
    int64_t v = 0;
    if (word == "checker") {
        r.kind = image_rule::checker;
        if (!read_colour(ts, r.a, err, "checker") || !read_colour(ts, r.b, err, "checker")) return false;
        if (!read_integer(ts, v, 1, 4096, err, "the checker's square")) return false;
        r.cell = uint32_t(v);
        return true;
    }
    // Any word other than fill and checker ends up here, so callers must have checked the word
    // first. The seed comes before the two colours, whereas a checker gives its colours first and
    // its square last.
    r.kind = image_rule::noise;
    if (!read_integer(ts, v, 0, 0xFFFFFFFFll, err, "the noise's seed")) return false;
    r.seed = uint32_t(v);
    return read_colour(ts, r.a, err, "noise") && read_colour(ts, r.b, err, "noise");
}

// The statements of a block, after its '{' up to its '}', one a line: each is handed its first
// token and reads the rest itself. `what` names the block in the error of a missing '}'.
template <class F> bool read_block(token_stream& ts, error& err, const char* what, F statement) {
    for (;;) {
        skip_lines(ts);
        if (take_punct(ts, "}")) return true;
        if (ts.at_end()) return ts.fail(err, std::string("expected '}' to end the ") + what);
        const token key = ts.next();
        // end_statement runs after every statement, so a handler must consume all of its own
        // values and nothing beyond them.
        if (!statement(key) || !end_statement(ts, err)) return false;
    }
}

bool compile_texture(token_stream& ts, texture_source& t, error& err) {
    // The line is taken before the keyword is consumed, so errors about the block as a whole point
    // at its start.
    t.line = ts.line();
    ts.next(); // "texture"
    if (!read_name(ts, t.name, err, "the texture's name")) return false;
    if (t.name.empty()) return ts.fail_at(err, t.line, "a texture needs a name");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the name");
    const bool read = read_block(ts, err, "texture", [&](const token& key) {
        if (key.kind != token::word) return ts.fail_at(err, key.line, "expected a statement");
        const std::string& k = key.value;
        int64_t v = 0;
        float f[3];
        if (k == "image") {
            // fill, checker and noise write to the same rule, so the last of these statements
            // decides the kind.
            t.image.kind = image_rule::file;
            if (!read_name(ts, t.image.path, err, "the image's file")) return false;
        } else if (k == "fill" || k == "checker" || k == "noise") {
            if (!read_rule(ts, k, t.image, err)) return false;
        } else if (k == "face") {
            if (!read_integer(ts, v, 0, 5, err, "face")) return false;
            const token rule = ts.next();
            if (!(is_word(rule, "fill") || is_word(rule, "checker") || is_word(rule, "noise")))
                return ts.fail_at(err, rule.line, "a face takes fill, checker or noise");
            if (!read_rule(ts, rule.value, t.faces[v], err)) return false;
        } else if (k == "rect") {
            texture_rect r;
            r.line = key.line;
            int64_t n[4] = {};
            // x and y may be 0, but width and height start at 1, so a rect always covers
            // something.
            for (int i = 0; i < 4; ++i)
                if (!read_integer(ts, n[i], i < 2 ? 0 : 1, 8192, err, "the rect's x, y, width and height"))
                    return false;
            if (!read_colour(ts, r.colour, err, "rect")) return false;
            r.x = uint32_t(n[0]), r.y = uint32_t(n[1]), r.width = uint32_t(n[2]), r.height = uint32_t(n[3]);
            t.rects.push_back(r);
        } else if (k == "size") {
            int64_t h = 0;
            if (!read_integer(ts, v, 1, 8192, err, "size") || !read_integer(ts, h, 1, 8192, err, "size"))
                return false;
            t.width = uint32_t(v);
            t.height = uint32_t(h);
        } else if (k == "format") {
            const token w = ts.next();
            if (is_word(w, "bc1"))
                t.format = texture_format_bc1;
            else if (is_word(w, "bc3"))
                t.format = texture_format_bc3;
            else if (is_word(w, "rgba8"))
                t.format = texture_format_rgba8;
            else
                return ts.fail_at(err, w.line, "format takes bc1, bc3 or rgba8");
        } else if (k == "type") {
            if (!read_integer(ts, v, 0, 15, err, "type")) return false;
            t.meta.type = uint8_t(v);
        } else if (k == "no_mips") {
            t.mips = false;
        } else if (k == "streamable") {
            t.streamable = true;
        } else if (k == "cube") {
            t.cube = true;
        } else if (k == "priority") {
            if (!read_integer(ts, v, 0, 255, err, "priority")) return false;
            t.meta.priority = uint8_t(v);
        } else if (k == "bump") {
            std::string n;
            if (!read_name(ts, n, err, "the bump texture")) return false;
            t.meta.bump_name = str_shared(n.c_str());
        } else if (k == "bump_height") {
            if (!read_numbers(ts, f, 1, err, "bump_height")) return false;
            t.meta.bump_height = f[0];
        } else if (k == "detail") {
            std::string n;
            if (!read_name(ts, n, err, "the detail texture") || !read_numbers(ts, f, 3, err, "detail"))
                return false;
            t.meta.det_name = str_shared(n.c_str());
            t.meta.det_u_scale = f[0];
            t.meta.det_v_scale = f[1];
            t.meta.det_intensity = f[2];
        } else if (k == "irradiance") {
            // A repeated statement overwrites the numbers rather than adding to them. skip_lines
            // before each number lets the 27 values spread over several lines.
            t.irradiance.resize(27);
            for (int i = 0; i < 27; ++i) {
                skip_lines(ts);
                if (!read_numbers(ts, &t.irradiance[i], 1, err, "irradiance (27 numbers)")) return false;
            }
        } else {
            return ts.fail_at(err, key.line, "unknown statement '" + k + "'");
        }
        return true;
    });
    if (!read) return false;
    // Required even for a cube that sets all six faces, since face rules do not fill `image`.
    if (t.image.kind == image_rule::none)
        return ts.fail_at(err, t.line, "a texture needs an image, fill, checker or noise");
    if (t.streamable && (t.cube || t.format == texture_format_rgba8))
        return ts.fail_at(err, t.line, "only plain bc1 and bc3 textures stream");
    // A power of two has a single bit set, so v & (v - 1) is 0: 64 & 63 is 0, but 96 & 95 is 64.
    // Zero is ruled out separately.
    const auto power_of_two = [](uint32_t v) { return v && !(v & (v - 1)); };
    // Only a made image has its size at this point; a PNG's sides are tested by write_texture
    // after decoding.
    if (t.streamable && t.image.kind != image_rule::file &&
        !(power_of_two(t.width) && power_of_two(t.height)))
        return ts.fail_at(err, t.line, "a streamed texture's sides are powers of two");
    return true;
}

bool compile_animation(token_stream& ts, texture_source& t, error& err) {
    t.line = ts.line();
    // Sends write_texture down its text branch, which ignores the image fields.
    t.animated = true;
    ts.next(); // "animation"
    if (!read_name(ts, t.name, err, "the animation's name")) return false;
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the name");
    const bool read = read_block(ts, err, "animation", [&](const token& key) {
        int64_t v = 0;
        if (is_word(key, "rate")) {
            if (!read_integer(ts, v, 1, 500, err, "rate")) return false;
            t.rate = int32_t(v);
        } else if (is_word(key, "cycled")) {
            t.cycled = true;
        } else if (is_word(key, "frame")) {
            std::string n;
            if (!read_name(ts, n, err, "a frame's texture")) return false;
            // The order of the statements is the order of the frames, and a texture may appear
            // more than once.
            t.frames.push_back(n);
        } else {
            return ts.fail_at(err, key.line, "unknown statement '" + key.value + "'");
        }
        return true;
    });
    if (!read) return false;
    if (t.frames.empty()) return ts.fail_at(err, t.line, "an animation needs frames");
    return true;
}

// A block without a tint is accepted and gives a table of no change.
bool compile_grade(token_stream& ts, grade_source& g, error& err) {
    g.line = ts.line();
    ts.next(); // "grade"
    if (!read_name(ts, g.name, err, "the grade's name")) return false;
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the name");
    return read_block(ts, err, "grade", [&](const token& key) {
        if (!is_word(key, "tint")) return ts.fail_at(err, key.line, "unknown statement '" + key.value + "'");
        return read_numbers(ts, g.tint, 3, err, "tint");
    });
}

bool compile_level(token_stream& ts, level_list& l, error& err) {
    l.line = ts.line();
    ts.next(); // "level_textures"
    if (!read_name(ts, l.folder, err, "the level's folder")) return false;
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{' after the folder");
    return read_block(ts, err, "list", [&](const token& key) {
        if (!is_word(key, "texture"))
            return ts.fail_at(err, key.line, "unknown statement '" + key.value + "'");
        std::string n;
        if (!read_name(ts, n, err, "a texture")) return false;
        // Nothing is looked up yet: the texture may stand further down or in a later source.
        l.names.emplace_back(n, key.line);
        return true;
    });
}

// The bytes are moved, not copied; callers are done with their buffer afterwards.
void add(std::vector<texture_output>& out, const std::string& below_content, std::vector<uint8_t> bytes) {
    out.push_back({host(below_content), std::move(bytes)});
}

// Adds all files of one texture to `out`. Files added before a failure stay in `out`, so its
// contents count only when the result is true.
bool write_texture(texture_source& t, std::vector<texture_output>& out, error& err, const std::string& file) {
    const std::string base = "textures\\" + t.name;
    if (t.animated) {
        // One item a line: the optional word "cycled", then the rate, then the frames. A cycled
        // animation at rate 10 starts "cycled", "10".
        std::string text = t.cycled ? "cycled\n" : "";
        text += std::to_string(t.rate) + "\n";
        for (const std::string& f : t.frames)
            text += f + "\n";
        add(out, base + ".ani", std::vector<uint8_t>(text.begin(), text.end()));
        t.meta.animated = true;
        std::vector<uint8_t> meta;
        if (!archive_of(t.meta, meta)) {
            err = {file, t.line, "the metadata cannot be written"};
            return false;
        }
        add(out, base + ".bin", std::move(meta));
        return true;
    }
    picture faces[6];
    std::string why;
    // Ready pixels take the place of face 0 and the loop starts at 1, so a texture that is not a
    // cube makes no picture by rule at all.
    if (!t.given.rgba.empty()) faces[0] = t.given;
    for (uint32_t f = t.given.rgba.empty() ? 0u : 1u; f < (t.cube ? 6u : 1u); ++f)
        if (!make_picture(t.faces[f].kind != image_rule::none ? t.faces[f] : t.image, t, faces[f], why)) {
            err = {file, t.line, why};
            return false;
        }
    // Rects are drawn in script order, later ones covering earlier ones, and before anything is
    // encoded, so the smaller levels and the average colour include them.
    for (const texture_rect& r : t.rects)
        for (uint32_t f = 0; f < (t.cube ? 6u : 1u); ++f) {
            picture& p = faces[f];
            // Summed in 64 bits so that the addition cannot wrap. A rect may end exactly at the
            // edge: x 48 and width 16 fit a width of 64.
            if (uint64_t(r.x) + r.width > p.width || uint64_t(r.y) + r.height > p.height) {
                err = {file, r.line,
                       "the rect reaches past the image's " + std::to_string(p.width) + " x " +
                           std::to_string(p.height)};
                return false;
            }
            for (uint32_t y = r.y; y < r.y + r.height; ++y)
                for (uint32_t x = r.x; x < r.x + r.width; ++x)
                    put(p.rgba, size_t(y) * p.width + x, r.colour);
        }
    // Refers to face 0 after the rects; for a cube, its size and average stand for the whole
    // texture in the metadata.
    const picture& top = faces[0];
    const auto power_of_two = [](uint32_t v) { return v && !(v & (v - 1)); };
    // Halving a power of two lands exactly on 512 or 64; other sides would skip past those edges.
    if (t.streamable && !(power_of_two(top.width) && power_of_two(top.height))) {
        err = {file, t.line, "a streamed texture's sides are powers of two"};
        return false;
    }
    if (t.cube && top.width != top.height) {
        err = {file, t.line, "a cube's faces must be square"};
        return false;
    }
    t.meta.width = top.width;
    t.meta.height = top.height;
    t.meta.format = uint8_t(t.format);
    t.meta.mipmapped = t.mips;
    t.meta.streamable = t.streamable;
    t.meta.avg_color = average(top);
    // Without mips only the full-size level is written.
    const uint32_t levels = t.mips ? chain_levels(top.width, top.height) : 1;
    if (!t.streamable) {
        dds_info d;
        d.width = top.width;
        d.height = top.height;
        d.mips = levels;
        d.format = t.format;
        // The vector starts with room for the header, and encode_level appends the levels behind
        // it.
        std::vector<uint8_t> dds(dds_header_bytes);
        dds_write_header(d, t.cube, dds.data());
        // A face's whole chain is written before the next face begins, which is the order a DDS
        // cube map uses.
        for (uint32_t f = 0; f < (t.cube ? 6u : 1u); ++f) {
            picture p = faces[f];
            for (uint32_t i = 0; i < levels; ++i, p = half(p))
                encode_level(p, t.format, dds);
        }
        add(out, base + ".dds", std::move(dds));
    } else {
        // streamed_crunched takes the packed form, so `meta` must hold its size, format and flags
        // by now.
        texture_metadata packed;
        packed.pack(t.meta);
        // The shorter side decides which sizes exist: 2048 x 512 gets only the .512 file, 1024 x
        // 1024 gets .512 and .1024. A texture below 512 gets none of them, just its first image
        // and the metadata.
        const uint32_t smaller = top.width < top.height ? top.width : top.height;
        for (uint32_t size : {512u, 1024u, 2048u}) {
            if (smaller < size) break;
            // The chain from 512 down for the 512 class; the larger classes take their top level.
            std::vector<uint8_t> chain;
            picture p = down_to(top, size);
            // For 512 this runs from 512 down to 1, which makes the 10 levels passed to
            // crunched_encode below; then e becomes 0 and the loop ends. The larger sizes leave
            // after one level, so the loop and that count must change together.
            for (uint32_t e = size; e >= 1; e /= 2, p = half(p)) {
                encode_level(p, t.format, chain);
                if (size != 512) break;
            }
            const bool crunched = texture_pool::streamed_crunched(packed, size);
            std::vector<uint8_t> bytes = chain;
            if (crunched) {
                u_vector32<uint8_t> crn;
                if (!crunched_encode(size, t.format, size == 512 ? 10 : 1, chain.data(),
                                     uint32_t(chain.size()), &crn)) {
                    err = {file, t.line, "the streamed levels cannot be packed"};
                    return false;
                }
                bytes.assign(crn.begin(), crn.end());
            }
            // The suffix tells the two forms apart: "name.512c" for crunched data, "name.512" for
            // plain blocks.
            add(out, base + "." + std::to_string(size) + (crunched ? "c" : ""), std::move(bytes));
        }
        const picture first = down_to(top, 64);
        // down_to does not enlarge, so 128 x 32 becomes 64 x 32 and is refused here.
        if (first.width != 64 || first.height != 64) {
            err = {file, t.line, "a streamed texture needs both edges of at least 64"};
            return false;
        }
        // Kept in the texture rather than in `out`; the level lists of compile_textures pick it up
        // later.
        encode_level(first, t.format, t.first_image);
    }
    if (!t.irradiance.empty()) {
        // The 27 floats are stored as 108 raw bytes, without a header.
        std::vector<uint8_t> dc(27 * 4);
        std::memcpy(dc.data(), t.irradiance.data(), dc.size());
        add(out, base + ".dc", std::move(dc));
    }
    std::vector<uint8_t> meta;
    if (!archive_of(t.meta, meta)) {
        err = {file, t.line, "the metadata cannot be written"};
        return false;
    }
    add(out, base + ".bin", std::move(meta));
    return true;
}

// A texel's byte k holds the offset along axis k from the texel's centre to the colour it maps
// to, as byte x 2/255 - 1; the axes run blue, green, red (byte 0 is blue), the tint per colour.
std::vector<uint8_t> grade_bytes(const grade_source& g) {
    std::vector<uint8_t> b(16 * 16 * 16 * 4);
    for (uint32_t z = 0; z < 16; ++z)
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                // x runs fastest, then y, then z, so x is the blue axis, y green and z red.
                const size_t i = ((size_t(z) * 16 + y) * 16 + x) * 4;
                const uint32_t c[3] = {x, y, z};
                for (int k = 0; k < 3; ++k) {
                    // The middle of the texel's cell: index 0 gives 0.03125 and index 15 gives
                    // 0.96875.
                    const float centre = (float(c[k]) + 0.5f) / 16.0f;
                    // The tint is stored red first while the axes start at blue, hence 2 - k.
                    float to = centre * g.tint[2 - k];
                    to = to < 0 ? 0 : to > 1 ? 1 : to;
                    // Shifts an offset of -1 to 1 into 0 to 255. For index 15 and a tint of 0.5,
                    // `to` is 0.484375, so v is 0.515625 x 127.5 = 65.7, stored as 66. No offset
                    // gives 127.5, stored as 128.
                    const float v = (to - centre + 1.0f) * 127.5f;
                    b[i + k] = uint8_t(std::lround(v < 0 ? 0 : v > 255 ? 255 : v));
                }
                // The fourth byte belongs to no axis and is the same in every texel.
                b[i + 3] = 128;
            }
    return b;
}

} // namespace

bool image_texture_files(const std::string& name, const std::vector<uint8_t>& rgba, uint32_t width,
                         uint32_t height, bool bc3, bool streamable, std::vector<texture_output>& out,
                         std::string& why) {
    // The product is taken in 64 bits so that large sides cannot wrap to a matching size. A zero
    // size with no pixels passes here but fails in make_picture, which finds no size.
    if (uint64_t(width) * height * 4 != rgba.size()) return why = "the pixels do not match the size", false;
    texture_source t;
    t.name = name;
    t.format = bc3 ? texture_format_bc3 : texture_format_bc1;
    t.streamable = streamable;
    t.given.width = width;
    t.given.height = height;
    t.given.rgba = rgba;
    error err;
    // There is no script, so the texture's name stands in for the file in an error.
    if (!write_texture(t, out, err, name)) return why = err.text(), false;
    return true;
}

// `texts` and `files` run in parallel: files[s] names the source in errors, and its folder is
// where the PNG paths of texts[s] start.
bool compile_textures(const std::vector<std::string>& texts, const std::vector<std::string>& files,
                      std::vector<texture_output>& out, error& err) {
    std::vector<texture_source> textures;
    std::vector<grade_source> grades;
    std::vector<level_list> levels;
    std::map<std::string, std::pair<std::string, int>> seen; // kind + lowered name -> file and line
    for (size_t s = 0; s < texts.size(); ++s) {
        token_stream ts;
        // Each source gets a stream of its own, so a block cannot run on into the next source,
        // while the name table spans them all.
        if (!ts.tokenize(texts[s], files[s], err)) return false;
        for (;;) {
            skip_lines(ts);
            if (ts.at_end()) break;
            const token& t = ts.peek();
            std::string kind, name;
            int line = t.line;
            if (is_word(t, "texture") || is_word(t, "animation")) {
                texture_source x;
                x.folder = std::filesystem::path(files[s]).parent_path().string();
                x.file = files[s];
                if (!(is_word(t, "texture") ? compile_texture(ts, x, err) : compile_animation(ts, x, err)))
                    return false;
                // Animations share the kind of textures because both write textures\<name>.bin;
                // one of each with the same name would collide.
                kind = "texture";
                name = x.name;
                textures.push_back(std::move(x));
            } else if (is_word(t, "grade")) {
                grade_source g;
                if (!compile_grade(ts, g, err)) return false;
                kind = "grade";
                name = g.name;
                grades.push_back(g);
            } else if (is_word(t, "level_textures")) {
                level_list l;
                l.file = files[s];
                if (!compile_level(ts, l, err)) return false;
                kind = "level";
                name = l.folder;
                levels.push_back(l);
            } else {
                return ts.fail(err, "expected a texture, animation, grade or level_textures block");
            }
            // The name is lowered first, so "Fx\Glow" repeats "fx\glow", while a grade and a
            // texture may share a name.
            const auto [it, fresh] =
                seen.emplace(kind + ":" + lowered_path(name), std::make_pair(files[s], line));
            if (!fresh) {
                err = {files[s], line,
                       "'" + name + "' repeats the one of " + it->second.first + ":" +
                           std::to_string(it->second.second)};
                return false;
            }
        }
    }
    // Must come before the level lists: write_texture fills the first_image they copy.
    for (size_t i = 0; i < textures.size(); ++i)
        if (!write_texture(textures[i], out, err, textures[i].file)) return false;
    for (const grade_source& g : grades)
        add(out, "cc\\" + g.name + ".cc", grade_bytes(g));
    for (const level_list& l : levels) {
        std::vector<uint8_t> b;
        put_u32(b, 0);
        // The number of records follows, and each record carries its own byte length.
        put_u32(b, uint32_t(l.names.size()));
        for (const auto& [name, line] : l.names) {
            const texture_source* t = nullptr;
            for (const texture_source& x : textures)
                if (lowered_path(x.name) == lowered_path(name)) t = &x;
            // first_image is empty for animations and for textures without `streamable`, so those
            // are refused like an unknown name.
            if (!t || t->first_image.empty()) {
                err = {l.file, line,
                       "the level list names '" + name + "', which is no streamed texture of this run"};
                return false;
            }
            // The name goes in as the list spells it, then a zero byte, a format byte and the
            // blocks. For "fx\a" in bc1 that is 4 + 1 + 1 + 2048 = 2054 bytes, as 64 x 64 texels
            // make 256 blocks of 8 bytes.
            std::vector<uint8_t> payload(name.begin(), name.end());
            payload.push_back(0);
            // Only bc1 and bc3 can get here, since compile_texture refuses to stream rgba8; so 1
            // means bc3.
            payload.push_back(t->format == texture_format_bc1 ? 0 : 1);
            payload.insert(payload.end(), t->first_image.begin(), t->first_image.end());
            put_u32(b, 1);
            put_u32(b, uint32_t(payload.size()));
            b.insert(b.end(), payload.begin(), payload.end());
        }
        add(out, "maps\\" + l.folder + "\\level.textures", std::move(b));
    }
    return true;
}

} // namespace content
