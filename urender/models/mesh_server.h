// mesh_server: the front end's keeper of meshes and of render resources waiting to be destroyed.
//
// It holds its two locks and the pending release list: a render resource whose last reference
// went is appended here (from any thread) and destroyed at the next frame start, in list order,
// when no command buffer of the previous frame can still name it. And it keeps the model cache:
// models by their cache key, each loaded once and handed out again (or cloned while held).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"
#include "urender/models/skinned_bounds.h"

class memory_reader;
class model_presets;
class render_resource;
class shared_geometry;
class visual;
class vfs;
struct model_load_request;
class engine_material_source;

class mesh_server {
  public:
    mesh_server();
    ~mesh_server();
    mesh_server(const mesh_server&) = delete;
    mesh_server& operator=(const mesh_server&) = delete;

    // Appends a claimed resource. When the list cannot grow the resource is destroyed at once
    // rather than lost (the caller is never a command buffer's executor, see destroy_pending).
    void release_resource(render_resource* r);
    // Destroys every pending resource in list order and empties the list; returns how many.
    uint32_t destroy_pending();
    uint32_t pending_count();

    // The model of a name (its cache key and the name it gets); the file is named by the request's
    // name. With a reader (a sub-container of an open file) the cache is neither searched nor
    // filled. Null, with a line, for a missing or unusable file.
    ref_ptr<visual> load_model(const char* name, memory_reader* reader, model_load_request& rq);
    // The presets of a model file: cached by the request's name with flags bit 0 (reread with bit 2).
    ref_ptr<model_presets> find_presets(memory_reader& file, model_load_request& rq);
    // The cached presets of a model name, or null.
    model_presets* cached_presets(const str_shared& model) const;

    // The engine materials the parts register their surfaces in and the headers' material ids
    // are remapped through; null: none (parts keep material 0).
    void set_materials(engine_material_source* m) { materials_ = m; }
    engine_material_source* materials() const { return materials_; }
    // The files models are read from; null: none (every file is missing).
    void set_vfs(vfs* fs) { fs_ = fs; }
    vfs* files() const { return fs_; }
    // The level whose "$" models are read from its own meshes folder ("<folder>meshes\").
    void set_level(const char* folder, const char* level_name);
    const str_shared& level_folder() const { return level_folder_; }
    const str_shared& level_name() const { return level_name_; }
    uint32_t cached_model_count() const { return cache_.size(); }
    // Releases every cached model.
    void clear_models();
    // The key a model name is cached under ("$" names are the level's own); empty for a name past
    // the key buffer.
    str_shared cache_key(const char* name) const;
    // The cached model of a key, or null.
    ref_ptr<visual> find_cached(const str_shared& key) const;
    // Every cached model whose key is not among keys is released; returns how many went.
    uint32_t keep_models(const u_vector<str_shared>& keys);

    // The level's static models in file order; sectors and level references index them.
    u_vector<ref_ptr<visual>>& level_models() { return level_models_; }
    // The shared vertex and index buffers, null until the device provides them.
    void set_geometry(shared_geometry* g) { geometry_ = g; }
    shared_geometry* geometry() const { return geometry_; }

    named_lock& lock() { return lock_; }
    named_lock& group_update_lock() { return skinned_bounds_.lock(); }
    // The skinned models whose bounds the frame's jobs refresh.
    skinned_bounds_list& skinned_bounds() { return skinned_bounds_; }

  private:
    named_lock lock_{"mesh_server"};
    u_vector<render_resource*> pending_;
    skinned_bounds_list skinned_bounds_;

    struct cached_model {
        str_shared key;
        ref_ptr<visual> model;
    };
    // Sorted by the key's interned text, so equal names sit at one place.
    u_vector<cached_model> cache_;
    struct cached_presets_entry {
        str_shared key;
        ref_ptr<model_presets> presets;
    };
    u_vector<cached_presets_entry> presets_;
    uint32_t find_slot(const str_shared& key) const;
    vfs* fs_ = nullptr;
    engine_material_source* materials_ = nullptr;
    shared_geometry* geometry_ = nullptr;
    u_vector<ref_ptr<visual>> level_models_;
    str_shared level_folder_;
    str_shared level_name_;
};
