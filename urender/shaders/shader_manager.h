// shader_manager: the shading tables. It interns effect records (a loaded effect by its lower-cased
// shader key, from the package or, when the package lacks the key, compiled from its .fx source),
// texture binding sets (by content) and shader instances (effect + binding sets), answers the shader
// request behind crender::shader_by_name, purges what nobody references and reloads the shaders.
//
// A record exists only once its device effect does: an effect that cannot be made leaves nothing
// behind, so no later request waits on it. Effect and binding-set hits move one place toward the
// front; the first three instances are the main effects' and survive level purges.
//
// Threads: every operation takes "shading" (re-entrant).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/containers/u_vector.h"
#include "core/refs/render_resource.h"
#include "core/strings/str_shared.h"
#include "urender/shaders/shader_instance.h"
#include "urender/shaders/shader_key.h"
#include "urender/shaders/ushader_cache.h"

class dx11_backend;
class effect;
namespace plat::gpu {
struct fx_define;
}

// The defines an effect of a shader key is compiled with: the key's options (name=value after each
// "/"), then the platform's from the package key record, ending with an empty pair. The package
// builder compiles with the same list.
class shader_defines {
  public:
    shader_defines(const char* key, const shader_package_key& package);
    const plat::gpu::fx_define* list() const;
    uint32_t count() const { return uint32_t(names_.size()); }
    const char* name(uint32_t i) const { return names_[i].c_str(); }
    const char* value(uint32_t i) const { return values_[i].c_str(); }
    // The base name: the key up to its first "/".
    const char* base() const { return base_.c_str(); }

  private:
    std::string base_;
    std::vector<std::string> names_, values_;
    mutable std::vector<plat::gpu::fx_define> list_;
};

// One loaded effect: its name (the lower-cased key), device effect and technique table.
class effect_record : public render_resource {
  public:
    ~effect_record() override;
    str_shared name;
    effect* fx = nullptr; // one reference
    u_vector<shader_technique> techniques;
};

// What game and render code keep of a shader: one counted reference to an instance.
class shader_ref {
  public:
    shader_ref() = default;
    shader_ref(const shader_ref&) = delete;
    shader_ref& operator=(const shader_ref&) = delete;
    ~shader_ref() { reset(); }
    // Requests the shader; with index -1 the handle takes the instance (null when the key gives no
    // effect), with any other index the instance at that place is rebuilt and the handle unchanged.
    void create(const char* key, const char* textures, uint32_t flags, int32_t index, const char* debug_name);
    void reset();
    shader_instance* get() const { return instance_; }

  private:
    shader_instance* instance_ = nullptr;
};

// The material rules' shader for a surface of a model or of level geometry (null when none).
shader_instance* resolve_material_shader(const char* shader, const char* texture_text, const char* kind,
                                         const char* debug_name);
// The surface rules' shader (particles and other surfaces with one texture).
shader_instance* shader_for_surface(const char* shader, const char* texture);

class shader_manager {
  public:
    explicit shader_manager(dx11_backend& device);
    ~shader_manager();
    // The process's manager on the render device, made (and its package loaded) on first use.
    static shader_manager& instance();

    // ---- package and effects ----
    shader_package_key& package_key() { return key_; }
    ushader_cache& package() { return cache_; }
    // Reads the package of the key record (the record's checksum is cleared).
    void load_package();
    // The record of the key (lower-cased), made on first request; null when neither the package nor
    // an .fx source gives an effect.
    effect_record* effect_by_name(const char* key, const char* debug_name);

    // ---- requests ----
    shader_substitutions& substitutions() { return subst_; }
    // With index -1 an interned instance with one reference for the caller; with index i the instance
    // at position i rebuilt in place (its reference returned too). Null when the key gives no effect.
    shader_instance* request(const char* key, const char* textures, uint32_t flags, int32_t index,
                             const char* debug_name);
    // The technique's binding set for a texture string (interned; no reference for the caller).
    texture_binding_set* binding_set(effect_record* r, uint32_t technique, const char* textures);
    // Drops unreferenced instances (from 3 unless effects too), effects and binding sets.
    void purge(bool release_all, bool include_effects);
    // Reloads the package and rebuilds every instance in place; logs "Shaders reloaded, %.2f".
    void reload(const char* text);
    // The reload r_shaders_reload asked for, if any: all shaders for "1", else with its text. The
    // frame runs it on the main thread. True when one ran.
    bool reload_pending();
    // CRC of the .fx, .h and .ps sources under "content\shaders\" (word 0 of the key record).
    uint32_t source_checksum();

    uint32_t effect_count() const { return effects_.size(); }
    uint32_t instance_count() const { return instances_.size(); }
    uint32_t binding_set_count() const { return sets_.size(); }
    effect_record* effect_at(uint32_t i) const { return i < effects_.size() ? effects_[i] : nullptr; }
    shader_instance* instance_at(uint32_t i) const { return i < instances_.size() ? instances_[i] : nullptr; }

  private:
    effect_record* compile_source(const str_shared& key);
    effect_record* make_record(const str_shared& key, const u_vector<uint8_t>& bytes);
    void drop_unreferenced(bool effects, bool sets, uint32_t first_instance, bool instances);

    dx11_backend& device_;
    shader_package_key key_;
    ushader_cache cache_;
    shader_substitutions subst_;
    u_vector<effect_record*> effects_;
    u_vector<texture_binding_set*> sets_;
    u_vector<shader_instance*> instances_;
};
