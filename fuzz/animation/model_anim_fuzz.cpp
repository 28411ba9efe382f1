// Model files come from the content and from mods: any bytes must be refused, or give a model with
// its skeleton, table entries in key order and only the names the chunks hold. The skeleton of a
// model is its embedded one (no file system is mounted).
#include <cstdint>
#include <vector>

#include "animation/model/model_resource.h"
#include "animation/resources/anim_resource_manager.h"
#include "core/files/memory_reader.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "testing/debug_msg_hook.h"

namespace {

void quiet(const char*) {}

void check_sorted(const u_vector<pair_u16>& v) {
    for (uint32_t i = 1; i < v.size(); ++i)
        if (v[i - 1].key > v[i].key) __builtin_trap();
}

void check_table(const model_id_table& t, uint8_t version) {
    check_sorted(t.base);
    if (version < 9 && !t.variants.empty()) __builtin_trap();
    for (const model_id_variant& v : t.variants)
        check_sorted(v.entries);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    debug_msg_set_hook(&quiet);
    static vfs nothing;
    static config_records records(&nothing);
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> bytes(data, data + size);
    ref_ptr<memory_reader> r(memory_reader::create_view(bytes.data(), int32_t(bytes.size())));
    anim_resource_manager manager({&nothing, &records, nullptr});
    ref_ptr<model_resource> m(new model_resource);
    m->name = str_shared("fuzz");
    if (!m->load(*r, anim_flag_shared, manager)) return 0;
    if (!m->skeleton_ref || m->version < 7) __builtin_trap();
    check_table(m->materials, m->version);
    check_table(m->melees, m->version);
    check_table(m->steps, m->version);
    if (m->version < 8 && !m->hit_preset_name.is_null()) __builtin_trap();
    return 0;
}
