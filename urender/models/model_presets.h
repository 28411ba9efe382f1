// Model presets and modificators: named sets of surface overrides a model file carries. A
// reference "model@preset,modificator" selects one of each; the modificator is applied after the
// preset, so it wins where both override the same key.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class memory_reader;
class visual;

struct preset_override {
    str_shared key; // lower-case, as are the texture list and shader
    str_shared textures;
    str_shared shader;
};

struct model_preset {
    str_shared name;
    uint32_t flags = 0; // bit 0: a modificator
    u_vector<preset_override> overrides;

    // The override of a (lower-case) key, or null.
    const preset_override* find(const str_shared& key) const;
};

class model_presets : public ref_object {
  public:
    u_vector<model_preset> presets;
    u_vector<model_preset> modificators;

    const model_preset* find_preset(const str_shared& name) const;
    const model_preset* find_modificator(const str_shared& name) const;
};

// Chunk 32 of a model file of this format version; null (with a line when damaged) when the file
// has none or it does not hold what its counts say.
ref_ptr<model_presets> read_model_presets(memory_reader& file, uint8_t version, const char* model_name);

struct preset_binding {
    str_shared preset_name;
    str_shared modificator_name;
    const model_preset* preset = nullptr;
    const model_preset* modificator = nullptr;
    ref_ptr<model_presets> record;
    visual* owner = nullptr; // the model that bound it; null until bound

    // Selects the named entries of the record for the model, logging names it does not define.
    void bind(visual* model, model_presets* presets);
    // Applies the selected overrides of a (lower-cased) key to a surface.
    void apply(const str_shared& key, str_shared* textures, str_shared* shader) const;
};
