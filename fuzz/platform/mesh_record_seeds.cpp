// Writes the seed inputs of the mesh-record fuzz target: records in both forms around meshes cooked
// by the content compiler, and a cut one.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/render/triangle_mesh.h"

namespace {

struct record {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void str(const std::string& s) {
        u32(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    void bytes(const std::vector<uint8_t>& v) {
        u32(uint32_t(v.size()));
        b.insert(b.end(), v.begin(), v.end());
    }
};

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    std::vector<uint8_t> mesh;
    std::string why;
    if (!content::cook_mesh_text("vertices 3\n0 0 0\n1 0 0\n0 0 1\ntriangles 1\n0 2 1\n", "seed", mesh, why))
        return false;
    record indexed;
    indexed.u8(0); // mode: no sector, group or flag
    indexed.u8(1);
    indexed.u16(3);
    indexed.bytes(mesh);
    indexed.u8(1);
    indexed.u16(15);
    indexed.bytes(mesh);
    record named;
    named.u8(7); // mode: sector, group and flag
    named.u8(0);
    named.str("default");
    named.str("textures\\floor");
    named.str("concrete");
    named.u16(2);
    named.u16(3);
    named.u8(1);
    named.bytes(mesh);
    bool ok = seed_file::write(dir, "indexed", indexed.b);
    ok = seed_file::write(dir, "named", named.b) && ok;
    std::vector<uint8_t> cut = named.b;
    cut.resize(cut.size() - 5);
    return seed_file::write(dir, "truncated", cut) && ok;
}

} // namespace

static const seed_file::registration registered_seeds({"mesh_record", {"corpus folder"}, &write_seeds});
