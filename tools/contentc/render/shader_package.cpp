/*
 * Turns the shader list into compiled packages on disk. build_shader_packages reads shaders.pf,
 * has shader_list_keys reduce it to unique keys, then calls shader_package_bytes for every pair of
 * quality and tessellation, and at last copies the source files to the output. Within a package
 * each key picks its .fx file and its defines, while folder_include serves the files that source
 * includes. The first error reported ends the run, and files already written stay on disk.
 */
#include "tools/contentc/render/shader_package.h"

#include "core/containers/u_vector.h"
#include "platform/gpu/fx.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/device/dx11_backend.h"
#include "urender/shaders/shader_key.h"
#include "urender/shaders/shader_manager.h"
#include "urender/shaders/ushader_cache.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace content {
namespace {

// Binary mode keeps the bytes as they are, so CRLF line ends reach the callers. When the file does
// not open, *out is left untouched.
bool read_text(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

// Includes from the source folder only, as the game resolves them under content\shaders\.
struct folder_include final : plat::gpu::fx_include {
    std::string folder;
    // Held by pointer because *data must stay valid until close: a short string can keep its
    // characters inside itself, so a growing vector of plain strings would move them.
    std::vector<std::string*> open_files;
    bool open(const char* name, const char** data, uint32_t* bytes) override {
        // Refuses rooted paths, drive letters and "..", so names stay relative to `folder`. The
        // ".." test looks at the whole name, so "a..b.h" is refused too.
        if (!name || !name[0] || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':') ||
            std::strstr(name, ".."))
            return false;
        std::string rel = name;
        for (char& c : rel)
            if (c == '\\') c = '/';
        auto* text = new std::string;
        if (!read_text(folder + "/" + rel, text)) {
            delete text;
            return false;
        }
        open_files.push_back(text);
        *data = text->data();
        *bytes = uint32_t(text->size());
        return true;
    }
    void close(const char* data) override {
        // The buffer's address is the only link back to its string; an address that open did not
        // hand out matches nothing and is ignored.
        for (size_t i = 0; i < open_files.size(); ++i)
            if (open_files[i]->data() == data) {
                delete open_files[i];
                open_files.erase(open_files.begin() + long(i));
                return;
            }
    }
};

// Indexed by the quality number and made part of the package's file name, so the order matters.
const char* const quality_names[4] = {"low", "nrm", "high", "vhigh"};

} // namespace

bool shader_list_keys(const std::string& text, std::vector<std::string>* keys, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    const shader_key_context ctx;
    while (std::getline(in, line)) {
        ++n;
        // getline splits at '\n' only, so a CRLF file leaves a '\r' that would otherwise end up in
        // the key.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#') continue;
        const size_t e = line.find_last_not_of(" \t");
        const std::string shader = line.substr(b, e - b + 1);
        char key[shader_key_capacity], textures[shader_key_capacity];
        if (!material_shader_key(ctx, shader.c_str(), "", nullptr, key, textures)) {
            *error = "shaders.pf:" + std::to_string(n) + ": the key of '" + shader + "' is too long";
            return false;
        }
        bool seen = false;
        // Compares keys, not lines: two different shader texts that give the same key are compiled
        // once. Keys the caller already had in the vector count as seen too.
        for (const std::string& k : *keys)
            seen = seen || k == key;
        if (!seen) keys->push_back(key);
    }
    return true;
}

bool shader_package_bytes(const std::string& folder, const std::vector<std::string>& keys, uint32_t quality,
                          uint32_t tessellation, std::vector<uint8_t>* out, std::string* error) {
    shader_package_key pk;
    pk.api = 2;
    pk.quality = quality;
    pk.tessellation = tessellation;
    // A package of every effect passes the 16-bit arrays' count.
    u_vector32<uint8_t> package;
    folder_include inc;
    inc.folder = folder;
    for (const std::string& key : keys) {
        const shader_defines defines(key.c_str(), pk);
        std::string text;
        // A key's base may name a sub-folder the game's way ("effects\\flare").
        std::string base = defines.base();
        for (char& c : base)
            if (c == '\\') c = '/';
        // With folder "src", the base "effects\flare" gives "src/effects/flare.fx".
        const std::string source = folder + "/" + base + ".fx";
        if (!read_text(source, &text)) {
            *error = "no source " + source + " for the key '" + key + "'";
            return false;
        }
        u_vector<uint8_t> compiled;
        if (!render_device().compile_effect(text.data(), text.size(), compiled, defines.list(), &inc)) {
            *error = "the effect of '" + key + "' does not compile (the compiler's text is in the log)";
            return false;
        }
        if (!shader_package_append(package, key.c_str(), compiled.data(), compiled.size())) {
            *error = "cannot pack '" + key + "'";
            return false;
        }
    }
    // Reached only when every key compiled and packed, so a failure leaves *out as it was.
    out->assign(package.begin(), package.end());
    return true;
}

bool build_shader_packages(const std::string& folder, const std::string& out,
                           std::vector<std::string>* written, std::string* error) {
    std::string list;
    if (!read_text(folder + "/shaders.pf", &list)) {
        *error = "no " + folder + "/shaders.pf";
        return false;
    }
    std::vector<std::string> keys;
    if (!shader_list_keys(list, &keys, error)) return false;
    std::error_code made;
    std::filesystem::create_directories(out + "/shaders", made);
    if (made) {
        *error = "cannot make " + out + "/shaders: " + made.message();
        return false;
    }
    // Four qualities by two tessellation settings make eight packages, each compiling the whole
    // key list afresh because the defines depend on both numbers.
    for (uint32_t q = 0; q < 4; ++q)
        for (uint32_t t = 0; t < 2; ++t) {
            std::vector<uint8_t> bytes;
            if (!shader_package_bytes(folder, keys, q, t, &bytes, error)) return false;
            const std::string rel =
                std::string("shaders/shaders.dx11_") + quality_names[q] + shader_package_tess_suffix(t);
            if (!vfx::write_host_file(out + "/" + rel, bytes, error)) return false;
            written->push_back(rel);
        }
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
        // The comparison is case-sensitive: "flare.fx" is copied, "flare.FX" is not.
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || (ext != ".fx" && ext != ".h" && ext != ".ps")) continue;
        std::string text;
        if (!read_text(e.path().string(), &text)) continue;
        // Keeps the sub-folder, with forward slashes: <folder>/effects/flare.fx becomes
        // shaders/effects/flare.fx.
        const std::string rel = "shaders/" + std::filesystem::relative(e.path(), folder, ec).generic_string();
        std::filesystem::create_directories(std::filesystem::path(out + "/" + rel).parent_path(), ec);
        if (!vfx::write_host_file(out + "/" + rel, std::vector<uint8_t>(text.begin(), text.end()), error))
            return false;
        written->push_back(rel);
    }
    return true;
}

} // namespace content
