/*
 * Parses a model file's preset chunk into named override lists and lays the chosen ones over a
 * surface's textures and shader. read_model_presets builds a shared record, split by a flag bit
 * into presets and modificators. preset_binding::bind looks up its two names there, and apply then
 * changes a surface by key. bind has to come first, since apply works on the pointers that bind
 * sets.
 */
#include "urender/models/model_presets.h"

#include <cstring>

#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "urender/models/model_file.h"
#include "urender/models/visual.h"

namespace {

// A NUL-terminated string, A to Z lower-cased when asked; false when the chunk ends first.
bool read_text(memory_reader& r, str_shared* out, bool lower) {
    const uint8_t* start = r.data + r.pos;
    // The search covers the bytes left in the chunk, so unterminated text fails here. On failure
    // neither the read position nor the output changes.
    const void* nul = std::memchr(start, 0, size_t(r.remaining()));
    if (!nul) return false;
    const size_t n = size_t(static_cast<const uint8_t*>(nul) - start);
    char buffer[260];
    // At most 259 characters fit beside the NUL; a longer string makes the whole chunk count as
    // damaged.
    if (n >= sizeof buffer) return false;
    std::memcpy(buffer, start, n);
    buffer[n] = 0;
    if (lower)
        for (size_t i = 0; i < n; ++i)
            if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] = char(buffer[i] - 'A' + 'a');
    *out = n ? str_shared(buffer) : str_shared();
    r.pos += int32_t(n + 1);
    return true;
}

const model_preset* find_in(const u_vector<model_preset>& list, const str_shared& name) {
    for (const model_preset& p : list)
        if (p.name == name) return &p;
    return nullptr;
}

} // namespace

const preset_override* model_preset::find(const str_shared& key) const {
    for (const preset_override& o : overrides)
        if (o.key == key) return &o;
    return nullptr;
}

const model_preset* model_presets::find_preset(const str_shared& name) const {
    return find_in(presets, name);
}

const model_preset* model_presets::find_modificator(const str_shared& name) const {
    return find_in(modificators, name);
}

ref_ptr<model_presets> read_model_presets(memory_reader& file, uint8_t version, const char* model_name) {
    ref_ptr<memory_reader> c = file.open_chunk(mchunk_presets);
    if (!c) return ref_ptr<model_presets>();
    ref_ptr<model_presets> out(new (std::nothrow) model_presets);
    if (!out) return out;
    uint16_t count = 0;
    bool ok = c->read(&count, 2);
    for (uint32_t i = 0; ok && i < count; ++i) {
        model_preset p;
        str_shared skip;
        // The layout depends on the version: a version 22 entry has a name and two skipped strings
        // but no flags word, so its flags stay 0 and it lands among the presets.
        ok = read_text(*c, &p.name, false) && (version <= 11 || read_text(*c, &skip, false)) &&
             (version <= 20 || read_text(*c, &skip, false)) && (version <= 22 || c->read_u32(&p.flags));
        uint16_t n = 0;
        ok = ok && c->read(&n, 2);
        for (uint32_t k = 0; ok && k < n; ++k) {
            preset_override o;
            ok = read_text(*c, &o.key, true) && read_text(*c, &o.textures, true) &&
                 read_text(*c, &o.shader, true) && p.overrides.push_back(o);
        }
        if (ok)
            ok = (p.flags & 1 ? out->modificators : out->presets).push_back(static_cast<model_preset&&>(p));
    }
    if (!ok) {
        log_printf("! [render] model '%s': damaged presets", model_name ? model_name : "");
        return ref_ptr<model_presets>();
    }
    return out;
}

void preset_binding::bind(visual* model, model_presets* presets) {
    owner = model;
    // The counted reference keeps the record alive, and with it the raw preset and modificator
    // pointers into its lists.
    record = ref_ptr<model_presets>(presets);
    preset = modificator = nullptr;
    const char* model_name = model && model->name.c_str() ? model->name.c_str() : "";
    if (!preset_name.empty()) {
        preset = presets ? presets->find_preset(preset_name) : nullptr;
        if (!preset)
            log_printf("!!Can't find model preset [%s] in model [%s]", preset_name.c_str(), model_name);
    }
    if (!modificator_name.empty()) {
        modificator = presets ? presets->find_modificator(modificator_name) : nullptr;
        if (!modificator)
            log_printf("!!Can't find model preset modificator [%s] in model [%s]", modificator_name.c_str(),
                       model_name);
    }
}

void preset_binding::apply(const str_shared& key, str_shared* textures, str_shared* shader) const {
    // Fields are overridden separately: a preset with textures a and shader s, followed by a
    // modificator with textures b and no shader, gives b and s.
    for (const model_preset* p : {preset, modificator}) {
        const preset_override* o = p ? p->find(key) : nullptr;
        if (!o) continue;
        if (!o->textures.empty()) *textures = o->textures;
        if (!o->shader.empty()) *shader = o->shader;
    }
}
