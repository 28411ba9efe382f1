// Writes the seed inputs of the cooked-mesh fuzz target: meshes cooked by the content compiler from
// its text form, a cut one, and one whose counts pass its bytes.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/render/triangle_mesh.h"

namespace {

bool cook(const char* text, std::vector<uint8_t>& out) {
    std::string why;
    return content::cook_mesh_text(text, "seed", out, why);
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::vector<uint8_t> tri, quad, empty;
    bool ok = cook("vertices 3\n0 0 0\n1 0 0\n0 0 1\ntriangles 1\n0 2 1\n", tri);
    ok = cook("vertices 4\n-1 0 -1\n1 0 -1\n1 0 1\n-1 0 1\ntriangles 2\n0 2 1\n0 3 2\n", quad) && ok;
    ok = cook("vertices 0\ntriangles 0\n", empty) && ok;
    if (!ok) return false;
    ok = seed_file::write(dir, "triangle", tri);
    ok = seed_file::write(dir, "quad", quad) && ok;
    ok = seed_file::write(dir, "empty", empty) && ok;
    std::vector<uint8_t> cut = quad;
    cut.resize(cut.size() - 3);
    ok = seed_file::write(dir, "truncated", cut) && ok;
    // A header whose triangle count asks for about 100 MB the bytes do not hold.
    std::vector<uint8_t> counted = quad;
    counted[12] = 0xFF, counted[13] = 0xFF, counted[14] = 0xFF, counted[15] = 0x00;
    return seed_file::write(dir, "counts_past_the_bytes", counted) && ok;
}

} // namespace

static const seed_file::registration registered_seeds({"cooked_mesh", {"corpus folder"}, &write_seeds});
