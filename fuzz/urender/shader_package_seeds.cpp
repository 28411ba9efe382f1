// Writes the seeds of the shader package, .fx source and render_subst_all fuzz targets: a package
// of the demo's effects and damaged forms of it, the demo's effect sources, and substitution tables.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/seed_file.h"
#include "tools/contentc/render/shader_package.h"
#include "tools/contentc/typed_data.h"
#include "testing/test_paths.h"

namespace {

// A path that cannot be opened gives an empty string, not an error, so a missing source shows only
// in what the caller makes of the text.
std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string src = ORVEL_DEMO_SHADERS;
    std::vector<std::string> keys;
    std::string error;
    std::vector<uint8_t> package;
    if (!content::shader_list_keys(read(src + "/shaders.pf"), &keys, &error) ||
        !content::shader_package_bytes(src, {"portal", "_default"}, 3, 0, &package, &error)) {
        std::fprintf(stderr, "seedgen shader_package: %s\n", error.c_str());
        return false;
    }
    // Integer division rounds down, so a package of 101 bytes is cut to its first 50.
    std::vector<uint8_t> cut(package.begin(), package.begin() + long(package.size() / 2));
    std::vector<uint8_t> big = package;
    big[12] = 0xFF; // an unpacked size past the cap
    big[13] = 0xFF;
    big[14] = 0xFF;
    // The writes are chained, so the first that fails skips those after it and the function
    // returns false at the end.
    bool ok = seed_file::write(folders[0], "demo", package) && seed_file::write(folders[0], "cut", cut) &&
              seed_file::write(folders[0], "huge_unpacked", big);
    for (const char* f : {"portal.fx", "_default.fx", "dx10_main.fx"}) {
        // The include goes after a NUL, as the target reads it.
        std::string text = read(src + "/" + f);
        const size_t at = text.find("#include \"common.h\"");
        // 19 is the length of the include directive as searched for: 8 for the keyword, 1 for the
        // space, 10 for the quoted name. A source without it stays unchanged but still gets the
        // NUL and the common text.
        if (at != std::string::npos) text.replace(at, 19, "#include \"inc.h\"");
        // Appended as a char, since a "\0" literal would add nothing. The size is passed to the
        // write for the same reason: the text goes on after the NUL.
        text += '\0';
        text += read(src + "/common.h");
        ok =
            ok && seed_file::write(folders[1], f, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    std::vector<content::typed_data_file> files;
    content::error err;
    const std::string subst = read(std::string(ORVEL_DEMO_SHADERS) + "/../data/keyed/render_subst_all.txt");
    for (bool keyed : {false, true}) {
        // Cleared for each pass, so that files[0] is this pass's table and not the plain one left
        // from the pass before.
        files.clear();
        if (!content::compile_typed_data(subst, "render_subst_all.txt", keyed, files, err) || files.empty()) {
            std::fprintf(stderr, "seedgen shader_package: %s\n", err.text().c_str());
            return false;
        }
        ok = ok && seed_file::write(folders[2], keyed ? "keyed" : "plain", files[0].bytes);
    }
    return ok;
}

} // namespace

// The order of the folder names is the order of the indices in write_seeds: 0 for packages, 1 for
// effect sources, 2 for substitution tables.
static const seed_file::registration registered_seeds(
    {"shader_package",
     {"shader_package corpus folder", "fx_source corpus folder", "render_subst_all corpus folder"},
     &write_seeds});
