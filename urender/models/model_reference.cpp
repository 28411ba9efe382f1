#include "urender/models/model_reference.h"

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
    if (preset_len) out->preset = str_shared(preset, preset_len, 0);
    if (comma) {
        const char* mod = comma + 1;
        const char* end = std::strchr(mod, ',');
        const size_t mod_len = end ? size_t(end - mod) : std::strlen(mod);
        if (mod_len) out->modificator = str_shared(mod, mod_len, 0);
    }
    return true;
}
