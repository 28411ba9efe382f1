// Writes the seed inputs of the physical state fuzz target with the savers themselves: an entity
// with borders and a measured proximity, and an animation request half way through, each plain and
// keyed, after the byte that picks the reader.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

#include <string>
#include <vector>

#include "fuzz/physical_state_ops.h"
#include "fuzz/seed_file.h"

namespace {

template <class F> bool seed(const std::string& dir, const std::string& name, uint8_t reader, F&& save) {
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> w =
            archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
        if (!w) return false;
        save(*w);
        w->finish();
        std::vector<uint8_t> bytes(1, reader);
        bytes.insert(bytes.end(), out->bytes(), out->bytes() + out->content_length());
        if (!seed_file::write(dir, name + (flags ? "_keyed" : "_plain"), bytes)) return false;
    }
    return true;
}

bool write_seeds(const std::vector<std::string>& folders) {
    physical_state_fuzz::scene s;
    s.e.set_health_borders(40.0f, 80.0f, true, false);
    s.e.proximity[0].last_sq = 1.0f;
    anim_request_view* none = nullptr;
    uobject_request r(&none, nullptr);
    r.name = str_shared("open_door");
    r.begin0_reached = 1;
    return seed(folders[0], "entity", 0, [&](archive_stream& w) { s.e.save_state(w); }) &&
           seed(folders[0], "request", 1, [&](archive_stream& w) { r.io_state(w); });
}

} // namespace

static const seed_file::registration registered_seeds({"physical_state", {"corpus folder"}, &write_seeds});
