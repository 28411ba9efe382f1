#include "animation/graph/param_value_io.h"

#include <cstdio>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/values/vs_value.h"

namespace {
struct key_name {
    char text[96];
    key_name(const char* base, const char* suffix) { std::snprintf(text, sizeof text, "%s%s", base, suffix); }
};
} // namespace

// The kind, the payload of the kinds that carry one, and the kind again (a reader whose second kind
// differs keeps that kind alone).
bool io_param_value(archive_stream& ar, const char* name, vs_value& v) {
    const bool w = ar.is_writer();
    if (!w) v.reset();
    uint8_t k0 = w ? uint8_t(v.type) : 0;
    io(ar, key_name(name, "_type0").text, k0);
    if (k0 == vs_value::type_fp32) {
        float f = w ? v.as_fp32() : 0.0f;
        io(ar, key_name(name, "_fp32").text, f);
        if (!w) v.set_fp32(f);
    } else if (k0 == vs_value::type_string) {
        const str_shared* held = w ? v.string() : nullptr;
        str_shared s = held ? *held : str_shared();
        io(ar, key_name(name, "_str").text, s);
        if (!w) v.set_string(s);
    } else if (k0 == vs_value::type_small) {
        uint16_t n = w ? uint16_t(v.small()) : 0;
        io(ar, key_name(name, "_u16").text, n);
        if (!w) v.set_small(&n, vs_value::type_small);
    } else if (!w) {
        // No payload stored: the kind with a zero payload (null handles, id 0).
        v.type = k0;
    }
    uint8_t k1 = w ? uint8_t(v.type) : 0;
    io(ar, key_name(name, "_type1").text, k1);
    if (!w && k1 != k0) {
        // Kind only: handle fields stay null, so the value owns nothing.
        v.reset();
        v.type = k1;
    }
    return !ar.failed();
}

void write_param_value(archive_stream& ar, const char* name, const vs_value& v) {
    io_param_value(ar, name, const_cast<vs_value&>(v));
}

bool read_param_value(archive_stream& ar, const char* name, vs_value& v) {
    return io_param_value(ar, name, v);
}
