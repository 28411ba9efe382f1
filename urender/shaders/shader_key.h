// Material shader keys: a surface's shader name and texture text become the shader key (the base
// name and its options, ordered by the CRC-32 of the option name) and the texture string (slot =
// texture pairs), by the material rules (models and level geometry) or the surface rules
// (particles). Texture metadata decides bump mapping, parallax, displacement, detail and lightmaps.
//
// Keys and texture strings fit 259 characters: a longer one is refused with a line (false) rather
// than cut. A "%s" in a shader name takes the object kind text; no other character is formatting.
//
// Threads: any; only the tables passed in are read.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class texture_metadata_table;

constexpr uint32_t shader_key_capacity = 260;

// "render_subst_all": shader names and their replacements, one per name, sorted by string handle.
class shader_substitutions {
  public:
    // Adds or replaces (the last value given for a name stays).
    bool set(const char* name, const char* value);
    // The replacement of the name, or null.
    const char* find(const char* name) const;
    uint32_t size() const { return entries_.size(); }
    void clear() { entries_.free(); }
    // Reads the typed data bytes of "render_subst_all" (an array "render_subst_all" of records with
    // "name" and "value") and merges them in. False, logged, for damaged bytes.
    bool load_bytes(const uint8_t* bytes, uint32_t size);
    // "content\scripts\render_subst_all.bin" through the file system.
    bool load();

  private:
    struct entry {
        uint64_t key; // the name's string handle
        str_shared name, value;
    };
    u_vector<entry> entries_;
};

struct shader_key_context {
    const shader_substitutions* substitutions = nullptr;
    const texture_metadata_table* metadata = nullptr;
    bool tessellation = false;          // DX11 with the tessellation field on
    const char* default_kind = nullptr; // the loaders' kind of object ("level", "imodel", ...)
};

// Material rules. key and textures: shader_key_capacity characters each.
bool material_shader_key(const shader_key_context& c, const char* shader, const char* texture_text,
                         const char* kind, char* key, char* textures);
// Surface rules (particles and other surfaces given one texture).
bool surface_shader_key(const shader_key_context& c, const char* shader, const char* texture, char* key,
                        char* textures);
