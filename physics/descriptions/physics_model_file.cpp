/*
 * Builds the path of a model's physics file and loads such a file into a holder. A load ends with
 * either a completely read description or a freshly reset one.
 */
#include "physics/descriptions/physics_model_file.h"

#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/descriptions/memory_desc_stream.h"

char* make_physics_model_path(const char* model_name, char (&out)[physics_path_chars],
                              const char* extension) {
    const char* name = model_name ? model_name : "";
    // Only the last dot counts: "crate.large.abc" gives a stem of 11 characters, "crate.large".
    const char* dot = std::strrchr(name, '.');
    const int stem = int(dot ? dot - name : std::strlen(name));
    std::snprintf(out, sizeof(out), "content\\meshes\\%.*s%s", stem, name, extension ? extension : "");
    return out;
}

namespace {

bool has_extension(const char* path, const char* ext) {
    const char* dot = std::strrchr(path, '.');
    return dot && std::strcmp(dot, ext) == 0;
}

} // namespace

bool load_physics_description(const char* path, NX_SDK_HOLDER& holder, uint32_t kind,
                              const desc_memory_block* block) {
    if (!path) return false;
    if (has_extension(path, ".pml2") || has_extension(path, ".dae")) return true;
    desc_reader* s = open_desc_stream(kind, path, block);
    if (!s) return false;
    // Both tests are needed: the result is an element type, where 0 is a normal value, while
    // failed() reports a stream that ran short or was refused.
    const bool ok = holder.read(*s) != uint32_t(desc_failed) && !s->failed();
    delete s;
    if (ok) return true;
    log_printf("!![PhysX] physics model file [%s] is damaged, model left empty", path);
    holder.reset();
    return false;
}
