// Level designers write entity lists by hand: any text must compile or be refused with an error
// naming its line, and a compiled list must read back: its section, version, count and the first
// record's header. The first byte picks the form.
#include "core/archive/archive_stream.h"
#include "core/archive/entity_header.h"
#include "core/log/log.h"
#include "tools/contentc/entity_list.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {
void quiet(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (log_add_listener(&quiet), true);
    (void)once;
    if (size < 1 || size > (1u << 16)) return 0;
    content::entity_list_options o;
    o.keyed = data[0] & 1;
    o.version = (data[0] & 2) ? 24 : 30;
    o.class_ids = data[0] & 4;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<content::entity_list_source> out;
    content::error err;
    if (!content::compile_entity_lists(text, "fuzz", o, out, err)) {
        if (err.line < 0 || err.message.empty()) __builtin_trap();
        return 0;
    }
    const uint8_t load_kind = o.version < entity_header_id_version && !o.class_ids ? 2 : 0;
    for (const content::entity_list_source& l : out) {
        ref_ptr<archive_stream> ar = archive_reader_create({}, l.bytes.data(), uint32_t(l.bytes.size()));
        if (!ar) __builtin_trap();
        // A level's own file opens with its start properties (empty from these sources).
        if (!l.add && !ar->open_section(0, "startup")) __builtin_trap();
        ref_ptr<archive_stream> s = ar->open_section(0, "entities_params");
        uint16_t version = 0;
        if (!s || !s->read_u16(0, "version", version) || version != o.version) __builtin_trap();
        ref_ptr<archive_array> records = s->open_array(0, "entities", "rec_%04d");
        if (!records || records->count() != l.records) __builtin_trap();
        entity_header_t h;
        archive_stream* first = records->next(false);
        if (l.records && (!first || !read_entity_header(*first, version, load_kind, h))) __builtin_trap();
    }
    return 0;
}
