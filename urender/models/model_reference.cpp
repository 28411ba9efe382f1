/*
 * Takes model references apart and puts them back together as plain text, without checking that
 * the names exist. model_name_replace_last runs the split first and hands the parts to the join.
 */
#include "urender/models/model_reference.h"

#include <cstdio>
#include <cstring>

bool model_name_split(const char* reference, model_name_parts* out) {
    *out = model_name_parts{};
    if (!reference) return false;
    const char* at = std::strrchr(reference, '@');
    const size_t model_len = at ? size_t(at - reference) : std::strlen(reference);
    if (model_len == 0) return false;
    out->model = str_shared(reference, model_len, 0);
    if (!at) return true;
    const char* preset = at + 1;
    const char* comma = std::strchr(preset, ',');
    const size_t preset_len = comma ? size_t(comma - preset) : std::strlen(preset);
    // For "gun@,worn" this length is 0, so the preset stays empty while the modificator is still
    // read.
    if (preset_len) out->preset = str_shared(preset, preset_len, 0);
    if (comma) {
        const char* mod = comma + 1;
        // A second comma ends the modificator: "gun@camo,worn,x" gives worn and drops x.
        const char* end = std::strchr(mod, ',');
        const size_t mod_len = end ? size_t(end - mod) : std::strlen(mod);
        if (mod_len) out->modificator = str_shared(mod, mod_len, 0);
    }
    return true;
}

str_shared model_name_join(const char* name, const char* a, const char* b) {
    char text[model_reference_max + 1];
    const char* n = name ? name : "";
    // A modificator without a preset keeps its comma, as in "gun@,worn", so a later split still
    // finds it.
    const bool has_a = a && *a, has_b = b && *b;
    if (has_b)
        std::snprintf(text, sizeof text, "%s@%s,%s", n, has_a ? a : "", b);
    else if (has_a)
        std::snprintf(text, sizeof text, "%s@%s", n, a);
    else
        std::snprintf(text, sizeof text, "%s", n);
    return str_shared(text);
}

str_shared model_name_replace_last(const char* reference, const char* b) {
    model_name_parts p;
    if (!model_name_split(reference, &p)) return str_shared();
    return model_name_join(p.model.c_str(), p.preset.empty() ? "" : p.preset.c_str(), b);
}
