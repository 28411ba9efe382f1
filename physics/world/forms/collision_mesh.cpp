/*
 * Loads cooked collision meshes into reference-counted objects, caches them by name, and writes
 * the stream format they are read from. A request takes the cache's lock, builds a path, fetches
 * the bytes through the file source and passes them to read_collision_form(), which turns each
 * record into a part of the mesh. Model meshes and those made from physics descriptions stay
 * cached until clear(), while a level's mesh is not cached. The writer gathers records in a buffer
 * and puts the header before them at the end.
 */
#include "physics/world/forms/collision_mesh.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "core/vfs/vfs.h"
#include "physics/descriptions/desc_mesh.h"
#include "physics/world/physics_services.h"
#include "platform/os/os_files.h"

namespace {

constexpr size_t path_chars = 260;

// Materials of a world whose game installed no table: parts keep no material.
class no_engine_materials final : public engine_material_source {
  public:
    uint16_t remap(uint16_t) const override { return 0xFFFF; }
    uint16_t find_or_add(const char*, const char*, const char*, uint16_t) override { return 0xFFFF; }
};

class vfs_form_files final : public collision_form_files {
  public:
    // Tries the virtual file system first and then, unless `packed_only`, the loose file on the
    // host. `out` is emptied first, so a missing file leaves no old bytes behind.
    bool read(const char* path, bool packed_only, u_vector32<uint8_t>& out) override {
        out.clear();
        vfs* fs = vfs::instance();
        if (!fs) return false;
        if (packed_only && fs->package_count() == 0) return false;
        if (ref_ptr<memory_reader> r = fs->read_file(path)) {
            if (!out.resize(uint32_t(r->size))) return false;
            if (r->size) std::memcpy(out.data(), r->data, size_t(r->size));
            return true;
        }
        if (packed_only) return false;
        const std::string host = fs->host_path(path);
        std::string bytes;
        if (host.empty() || !plat::read_file(host, &bytes)) return false;
        // The size is passed on in 32 bits: 0x100000001 would be cut to 1, so larger files are
        // refused.
        if (bytes.size() > 0xFFFFFFFFu || !out.resize(uint32_t(bytes.size()))) return false;
        if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
        return true;
    }
    bool packed(const char* path) override {
        vfs* fs = vfs::instance();
        return fs && fs->package_count() > 0 && fs->file_exists(path);
    }
};

bool read_u32(mesh_record_stream& s, uint32_t& out) {
    return s.read_u32(&out);
}

} // namespace

collision_form_files& content_form_files() {
    static vfs_form_files files;
    return files;
}

// ---- collision_mesh ------------------------------------------------------------------------------

collision_mesh::~collision_mesh() {
    // Null parts are places kept by physics_model_mesh() for meshes that did not cook.
    for (collision_mesh_part* p : parts)
        if (sdk_ && p) release_mesh_record(*sdk_, p);
    parts.free();
}

// On false the mesh has taken nothing and a part that was given is still the caller's to release.
// With `counted` false, as physics_model_mesh() passes it, the triangle total is left alone.
bool collision_mesh::add_part(collision_mesh_part* part, bool counted) {
    if (!part) return false;
    if (!parts.push_back(part)) return false;
    part->count.fetch_add(1, std::memory_order_relaxed);
    if (counted && part->mesh) triangle_count += part->mesh->triangle_count();
    return true;
}

// False does not mean an empty mesh: parts read before the damage stay in `mesh`, and both loaders
// below go on with them.
bool read_collision_form(collision_mesh& mesh, px::physics& sdk, const uint8_t* data, size_t size,
                         uint32_t first_switch_version, engine_material_source& materials,
                         uint16_t material_count, const char* path) {
    // The description stream's header: the byte order, then the SDK's version.
    if (size < form_stream_header || !data) {
        log_printf("!![PhysX] Cform-file '%s' is cut short before its parts", path);
        return false;
    }
    if (data[0] != 1) {
        log_printf("!![PhysX] Cform-file '%s' is not little-endian: not read", path);
        return false;
    }
    mesh_record_stream s(data + form_stream_header, size - form_stream_header);
    uint32_t version = 0, unused = 0, count = 0;
    if (!read_u32(s, version) || !read_u32(s, unused) || !read_u32(s, count)) {
        log_printf("!![PhysX] Cform-file '%s' is cut short before its parts", path);
        return false;
    }
    // Each optional field needs a version one higher than the last. With first_switch_version 5, a
    // version 4 file has none, 5 has the sector, 6 the sector and group, 7 all three. Reading a
    // field that is not there would shift the rest of the stream.
    const bool sector = version >= first_switch_version;
    const bool group = version >= first_switch_version + 1;
    const bool flag = version >= first_switch_version + 2;
    for (uint32_t i = 0; i < count; ++i) {
        collision_mesh_part* part = read_mesh_record(sdk, s, materials, material_count, sector, group, flag);
        // A record that does not read leaves the stream at no known boundary: the rest is lost.
        if (!part) {
            log_printf("!![PhysX] Cform-file '%s' is damaged at part %u of %u: %u parts kept", path, i, count,
                       mesh.part_count());
            return false;
        }
        // The record was read whole, so the stream stands at the next one and the loop can go on.
        // A part without a mesh, or one add_part() could not store, is released here, so
        // part_count() may end below `count`.
        if (!part->mesh || !mesh.add_part(part)) release_mesh_record(sdk, part);
    }
    return true;
}

// ---- collision_mesh_cache ----------------------------------------------------------------------

ref_ptr<collision_mesh> collision_mesh_cache::model_mesh(const char* model_name) {
    // Held through the load, so two threads asking for one name do not load it twice.
    lock_guard<named_lock> g(lock_);
    char buf[path_chars];
    std::snprintf(buf, sizeof buf, "%s", model_name ? model_name : "");
    // What follows the last "@" names a variant of the same geometry.
    if (char* at = std::strrchr(buf, '@')) *at = 0;
    const str_shared name(buf);
    for (collision_mesh* m : entries_)
        if (m->name == name) return ref_ptr<collision_mesh>(m);
    ref_ptr<collision_mesh> m = load_model_mesh(name);
    if (!m) return {};
    // This reference is the cache's own. If the entry cannot be stored the caller still gets the
    // mesh, and the next request loads it again.
    if (entries_.push_back(m.get())) m->add_ref();
    return m;
}

ref_ptr<collision_mesh> collision_mesh_cache::load_model_mesh(const str_shared& name) {
    if (!sdk_) return {};
    char path[path_chars];
    u_vector32<uint8_t> bytes;
    const char* folder = services_.current_level_path();
    bool found = false;
    if (folder && *folder) {
        std::snprintf(path, sizeof path, "%smeshes\\%s%s", folder, name.c_str(), collision_form_extension);
        // The level's own mesh goes before the shared one, but is asked for as packed only. The
        // folder must end in a separator, as the format adds none.
        found = files_->read(path, true, bytes);
    }
    if (!found) {
        std::snprintf(path, sizeof path, "content\\meshes\\%s%s", name.c_str(), collision_form_extension);
        found = files_->read(path, false, bytes);
    }
    if (!found) {
        log_printf(
            "!![PhysX] Cform-file for model '%s' has invalid plain static format or invalid model format!",
            path);
        return {};
    }
    ref_ptr<collision_mesh> m(new (std::nothrow) collision_mesh(sdk_, name));
    if (!m) return {};
    no_engine_materials none;
    engine_material_source* materials = services_.engine_material_lookup();
    // A damaged file still gives a mesh with the parts read so far, which model_mesh() caches; a
    // missing file gives null and is looked for again on the next request.
    read_collision_form(*m, *sdk_, bytes.data(), bytes.size(), model_form_first_switch,
                        materials ? *materials : none, services_.level_geometry_materials(), path);
    return m;
}

// The mesh is not put into entries_, so each call reads the file again.
ref_ptr<collision_mesh> collision_mesh_cache::level_mesh() {
    lock_guard<named_lock> g(lock_);
    if (!services_.level_exists()) {
        log_printf("!P g_level not exists (exit from program?), skip level.cform_xxx loading...");
        return {};
    }
    if (!sdk_) return {};
    const char* folder = services_.current_level_path();
    const char* level = services_.level_name();
    char path[path_chars];
    // The level's name only chooses the folder: with folder "a\" the path starts "a\level", or
    // "a\empty\level" when the name is null or empty.
    std::snprintf(path, sizeof path, "%s%slevel%s", folder ? folder : "", level && *level ? "" : "empty\\",
                  collision_form_extension);
    u_vector32<uint8_t> bytes;
    if (!files_->read(path, false, bytes)) {
        debug_msg("!!A Cform-file for superstatic mesh '%s' not exists!", path);
        return {};
    }
    // The level's mesh is named by its path.
    ref_ptr<collision_mesh> m(new (std::nothrow) collision_mesh(sdk_, str_shared(path)));
    if (!m) return {};
    no_engine_materials none;
    engine_material_source* materials = services_.engine_material_lookup();
    read_collision_form(*m, *sdk_, bytes.data(), bytes.size(), level_form_first_switch,
                        materials ? *materials : none, services_.level_geometry_materials(), path);
    if (m->part_count() == 0) {
        debug_msg("!A cform-file for superstatic mesh '%s' has no collidable parts!", path);
        return {};
    }
    return m;
}

// Part i belongs to meshes[i]. The first request for a name turns the cooked data into parts;
// later ones find the entry and only hand its meshes to the descriptions.
ref_ptr<collision_mesh> collision_mesh_cache::physics_model_mesh(const char* name,
                                                                 NX_TRIANGLE_MESH_DESC* const* meshes,
                                                                 uint32_t count) {
    lock_guard<named_lock> g(lock_);
    const str_shared key(name ? name : "");
    ref_ptr<collision_mesh> m;
    for (collision_mesh* e : entries_)
        if (e->name == key) m = ref_ptr<collision_mesh>(e);
    if (!m) {
        if (!sdk_) return {};
        m = ref_ptr<collision_mesh>(new (std::nothrow) collision_mesh(sdk_, key));
        if (!m) return {};
        for (uint32_t i = 0; i < count; ++i) {
            const NX_TRIANGLE_MESH_DESC* d = meshes[i];
            collision_mesh_part* part = d && d->cooked_data
                                            ? create_mesh_record(*sdk_, d->cooked_data, d->cooked_size, 0, 1)
                                            : nullptr;
            // A mesh that does not cook keeps its place empty, so later ones keep theirs.
            if (!part) {
                m->parts.push_back(nullptr);
                continue;
            }
            if (!m->add_part(part, false)) release_mesh_record(*sdk_, part);
        }
        if (entries_.push_back(m.get())) m->add_ref();
    }
    // A cached mesh may come from a list of another length: with two parts and three descriptions
    // the third gets nothing. Descriptions that already have a mesh keep it.
    for (uint32_t i = 0; i < count && i < m->parts.size(); ++i)
        if (meshes[i] && !meshes[i]->mesh && m->parts[i]) meshes[i]->mesh = m->parts[i]->mesh;
    return m;
}

// Gives back the cache's references; meshes still held elsewhere live on.
void collision_mesh_cache::clear() {
    lock_guard<named_lock> g(lock_);
    for (collision_mesh* m : entries_)
        m->release();
    entries_.free();
}

// ---- collision_form_writer -----------------------------------------------------------------------

void collision_form_writer::put(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        parts_.push_back(b[i]);
}

// Shifts put the low byte first on any machine: 0x1234 is stored as 34 12.
void collision_form_writer::put_u16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    put(b, 2);
}

void collision_form_writer::put_u32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put(b, 4);
}

// Length first, no closing zero: "ab" gives 02 00 00 00 61 62. Null is written as an empty string.
void collision_form_writer::put_string(const char* s) {
    const size_t n = s ? std::strlen(s) : 0;
    put_u32(uint32_t(n));
    put(s, n);
}

// The leading 1 marks a record that gives its material by index. No sector, group or flag is
// written for it in any version.
void collision_form_writer::add_indexed(uint16_t material, const uint8_t* cooked, uint32_t size) {
    const uint8_t index_form = 1;
    put(&index_form, 1);
    put_u16(material);
    put_u32(size);
    put(cooked, size);
    ++count_;
}

void collision_form_writer::add_named(const char* shader, const char* textures, const char* material,
                                      uint16_t sector, uint16_t group, bool ray_testable,
                                      const uint8_t* cooked, uint32_t size) {
    const uint8_t name_form = 0;
    put(&name_form, 1);
    put_string(shader);
    put_string(textures);
    put_string(material);
    // These are the same version steps as in read_collision_form(); a field written below its
    // version would be read as part of the size.
    if (version_ >= first_switch) put_u16(sector);
    if (version_ >= first_switch + 1) put_u16(group);
    if (version_ >= first_switch + 2) {
        const uint8_t f = ray_testable ? 1 : 0;
        put(&f, 1);
    }
    put_u32(size);
    put(cooked, size);
    ++count_;
}

// The part count goes into the header, so the header is made here, once the records are gathered.
// The writer itself does not change: more parts can be added and finish() called again.
void collision_form_writer::finish(u_vector32<uint8_t>& out) const {
    out.clear();
    out.push_back(1); // little-endian
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(px::sdk_version >> (8 * i)));
    const uint32_t head[3] = {version_, 0, count_};
    for (uint32_t w : head)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    for (uint8_t b : parts_)
        out.push_back(b);
}
