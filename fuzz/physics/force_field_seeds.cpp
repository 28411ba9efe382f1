// Writes the seed inputs of the force-field fuzz target with the engine's own writers: a
// description with one volume of each type and a parameter block, plain and keyed, and each cut
// short. The first byte chooses the reader: 0 the description, 1 the parameter block.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "physics/forces/force_field_description.h"
#include "fuzz/seed_file.h"

namespace {

template <class F> std::vector<uint8_t> saved(uint8_t reader, uint8_t flags, F&& save) {
    storage_ref storage(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(storage.get(), flags);
        if (!w || !save(*w)) return {};
    }
    std::vector<uint8_t> out{reader};
    out.insert(out.end(), storage->bytes(), storage->bytes() + storage->content_length());
    return out;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    force_field_description d;
    d.params.flags = 2 | ff_active | ff_rigid | ff_particles;
    d.params.params[0] = 10;
    d.params.params[2] = 5;
    force_field_volume v;
    v.type = volume_sphere, v.v = {0, 1, 0}, v.radius = 2;
    d.volumes.push_back(v);
    v.type = volume_box, v.v = {1, 2, 3};
    d.volumes.push_back(v);
    v.type = volume_capsule, v.radius = 0.5f, v.height = 2;
    d.volumes.push_back(v);
    bool ok = true;
    for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
        const std::string form = flags & 1 ? "_keyed" : "_plain";
        const std::vector<uint8_t> desc = saved(0, flags, [&](archive_stream& w) { return d.io(w); });
        const std::vector<uint8_t> params =
            saved(1, flags, [&](archive_stream& w) { return d.params.save(w); });
        if (desc.empty() || params.empty()) return false;
        ok = seed_file::write(dir, "description" + form, desc) && ok;
        ok = seed_file::write(dir, "params" + form, params) && ok;
        ok = seed_file::write(dir, "description" + form + "_cut", desc.data(), desc.size() * 2 / 3) && ok;
        ok = seed_file::write(dir, "params" + form + "_cut", params.data(), params.size() * 2 / 3) && ok;
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"force_field", {"corpus folder"}, &write_seeds});
