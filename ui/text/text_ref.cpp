#include "ui/text/text_ref.h"

#include <cstdio>
#include <cstring>

#include "ui/text/stable.h"

namespace {

// The table's text of key + suffix; null when the table lacks it or the key does not fit the
// 260-byte buffer variant keys are built in.
const str_shared* find_variant(const stable* table, const char* key, const char* suffix) {
    if (!table) return nullptr;
    if (!suffix) return table->find(str_shared(key));
    char buffer[260];
    const int n = std::snprintf(buffer, sizeof buffer, "%s%s", key, suffix);
    if (n < 0 || size_t(n) >= sizeof buffer) return nullptr;
    return table->find(str_shared(buffer));
}

} // namespace

str_shared resolve_text_ref(choose_value& ref, const text_ref_context& context) {
    ref.value = 0;
    const uint32_t source = ref.small_field();
    const char* key = ref.text.c_str();
    if ((!key || !*key) && source != 5) return str_shared();
    switch (source) {
    case 0:
    case 1:
    case 2:
    case 3: {
        const char* suffixes[3] = {};
        uint32_t count = 0;
        if (source == 2 || (source == 1 && context.pad_active)) suffixes[count++] = "_xbox";
        suffixes[count++] = nullptr;
        char campaign[72] = {};
        if (source == 1 && context.campaign && *context.campaign) {
            std::snprintf(campaign, sizeof campaign, "_%s", context.campaign);
            suffixes[count++] = campaign;
        }
        for (uint32_t i = 0; i < count; ++i)
            if (const str_shared* text = find_variant(context.table, key, suffixes[i])) {
                ref.value = 1;
                return *text;
            }
        return str_shared();
    }
    case 4:
    case 6:
        ref.value = 1;
        return ref.text;
    case 5: {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", int32_t(ref.large_field()));
        ref.value = 1;
        return str_shared(digits);
    }
    default:
        return str_shared();
    }
}
