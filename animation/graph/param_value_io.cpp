#include "animation/graph/param_value_io.h"

#include <cstdio>

#include "core/archive/archive_stream.h"
#include "core/values/vs_value.h"

namespace {
struct key_name {
    char text[96];
    key_name(const char* base, const char* suffix) { std::snprintf(text, sizeof text, "%s%s", base, suffix); }
};
} // namespace

void write_param_value(archive_stream& ar, const char* name, const vs_value& v) {
    ar.write_u8(0, key_name(name, "_type0").text, v.type);
    switch (v.type) {
    case vs_value::type_fp32:
        ar.write_fp32(0, key_name(name, "_fp32").text, v.as_fp32());
        break;
    case vs_value::type_string: {
        const str_shared* s = v.string();
        ar.write_stringz(0, key_name(name, "_str").text, s ? *s : str_shared());
        break;
    }
    case vs_value::type_small:
        ar.write_u16(0, key_name(name, "_u16").text, v.small());
        break;
    default:
        break;
    }
    ar.write_u8(0, key_name(name, "_type1").text, v.type);
}

bool read_param_value(archive_stream& ar, const char* name, vs_value& v) {
    v.reset();
    uint8_t k0 = 0, k1 = 0;
    ar.read_u8(0, key_name(name, "_type0").text, k0);
    if (k0 == vs_value::type_fp32) {
        float f = 0.0f;
        ar.read_fp32(0, key_name(name, "_fp32").text, f);
        v.set_fp32(f);
    } else if (k0 == vs_value::type_string) {
        str_shared s;
        ar.read_stringz(0, key_name(name, "_str").text, s);
        v.set_string(s);
    } else if (k0 == vs_value::type_small) {
        uint16_t n = 0;
        ar.read_u16(0, key_name(name, "_u16").text, n);
        v.set_small(&n, vs_value::type_small);
    } else {
        // No payload stored: the kind with a zero payload (null handles, id 0).
        v.type = k0;
    }
    ar.read_u8(0, key_name(name, "_type1").text, k1);
    if (k1 != k0) {
        // Kind only: handle fields stay null, so the value owns nothing.
        v.reset();
        v.type = k1;
    }
    return !ar.failed();
}
