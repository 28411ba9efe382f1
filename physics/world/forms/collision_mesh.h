// Collision meshes: the triangle-mesh parts of a model's or the level's static geometry, read from
// ".nxcform33x" files once and shared by name, and the writer the content tools make those files
// with.
//
// A file is a little-endian description stream: its header (byte order, SDK version), u32 version,
// u32 (not read), u32 part count, then the parts as mesh records (read_mesh_record). The version decides
// which optional fields the name form of a record carries: sector, group and ray-testable switch from version
// 6, 7 and 8 of a model file, from 9, 10 and 11 of a level file. A part that does not read ends the file: the
// parts read whole before it are kept, and the path is logged once.
//
// A model's file is "<level folder>meshes\<name>.nxcform33x" when the packages hold that one (a
// loose copy there does not count), else "content\meshes\<name>.nxcform33x". The level's is
// "<level folder>level.nxcform33x", or "<level folder>empty\level.nxcform33x" for a level without
// a name.
//
// Threads: every cache operation holds the cache's "cnx_mesh" lock for its whole run, file reading
// included; a mesh is read-only once it is handed out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"
#include "physics/world/px_object_utils.h"

class NX_TRIANGLE_MESH_DESC;
class physics_services;

constexpr const char collision_form_extension[] = ".nxcform33x";
constexpr size_t form_stream_header = 5;
// The versions from which a file's name-form records carry the sector (then the group, then the
// ray-testable switch).
constexpr uint32_t model_form_first_switch = 6;
constexpr uint32_t level_form_first_switch = 9;

class collision_mesh final : public ref_object {
  public:
    collision_mesh(px::physics* sdk, const str_shared& mesh_name) : name(mesh_name), sdk_(sdk) {}
    ~collision_mesh() override;
    collision_mesh(const collision_mesh&) = delete;
    collision_mesh& operator=(const collision_mesh&) = delete;

    // Takes the part; its triangles count towards triangle_count when `counted`.
    bool add_part(collision_mesh_part* part, bool counted = true);
    uint32_t part_count() const { return parts.size(); }
    const collision_mesh_part* part(uint32_t i) const { return i < parts.size() ? parts[i] : nullptr; }

    str_shared name;
    u_vector<collision_mesh_part*> parts;
    uint32_t triangle_count = 0;

  private:
    px::physics* sdk_;
};

// Reads a whole form file into the mesh. False when the header is short or a part did not read
// (the parts before it stay, the path is logged once).
bool read_collision_form(collision_mesh& mesh, px::physics& sdk, const uint8_t* data, size_t size,
                         uint32_t first_switch_version, engine_material_source& materials,
                         uint16_t material_count, const char* path);

// Where the cache finds its files.
class collision_form_files {
  public:
    virtual ~collision_form_files() = default;
    // The whole file; with packed_only only a file the packages hold. False when there is none.
    virtual bool read(const char* path, bool packed_only, u_vector32<uint8_t>& out) = 0;
    // Whether the packages hold the file (it may then be read on the I/O threads).
    virtual bool packed(const char* path) {
        u_vector32<uint8_t> bytes;
        return read(path, true, bytes);
    }
    virtual bool exists(const char* path) {
        u_vector32<uint8_t> bytes;
        return read(path, false, bytes);
    }
};

// The process's content: the packages, then the loose tree under the content root.
collision_form_files& content_form_files();

// The physics world's cache of model meshes. The level's mesh is read for every level form and
// not kept here.
class collision_mesh_cache {
  public:
    collision_mesh_cache(physics_services& services, collision_form_files& files)
        : services_(services), files_(&files) {}
    ~collision_mesh_cache() { clear(); }
    collision_mesh_cache(const collision_mesh_cache&) = delete;
    collision_mesh_cache& operator=(const collision_mesh_cache&) = delete;

    // The SDK parts are made with (null: nothing loads).
    void bind(px::physics* sdk) { sdk_ = sdk; }
    void set_files(collision_form_files& files) { files_ = &files; }

    // The model's mesh, shared by every model whose name differs only after its last "@"; null when
    // its file does not open. A file without parts is cached all the same.
    ref_ptr<collision_mesh> model_mesh(const char* model_name);
    // The running level's mesh; null without a level, a file or collidable parts.
    ref_ptr<collision_mesh> level_mesh();
    // The triangle meshes of a physics model's descriptions, shared by the model's path: made from
    // their cooked bytes the first time (they add nothing to triangle_count), and every description
    // not yet linked takes the mesh of its part at the same place.
    ref_ptr<collision_mesh> physics_model_mesh(const char* name, NX_TRIANGLE_MESH_DESC* const* meshes,
                                               uint32_t count);
    // Drops the cache's reference to every entry.
    void clear();
    uint32_t size() const { return entries_.size(); }

  private:
    ref_ptr<collision_mesh> load_model_mesh(const str_shared& name);

    physics_services& services_;
    collision_form_files* files_;
    px::physics* sdk_ = nullptr;
    u_vector<collision_mesh*> entries_; // one reference each
    named_lock lock_{"cnx_mesh"};
};

// Builds form files (the content tools' writer).
class collision_form_writer {
  public:
    explicit collision_form_writer(uint32_t version) : version_(version) {}
    // A part in the index form: the level's material index.
    void add_indexed(uint16_t material, const uint8_t* cooked, uint32_t size);
    // A part in the name form; sector, group and switch are written as the version asks.
    void add_named(const char* shader, const char* textures, const char* material, uint16_t sector,
                   uint16_t group, bool ray_testable, const uint8_t* cooked, uint32_t size);
    // The file: header and parts.
    void finish(u_vector32<uint8_t>& out) const;
    uint32_t first_switch = model_form_first_switch;

  private:
    void put(const void* p, size_t n);
    void put_u16(uint16_t v);
    void put_u32(uint32_t v);
    void put_string(const char* s);
    uint32_t version_;
    uint32_t count_ = 0;
    u_vector32<uint8_t> parts_;
};
