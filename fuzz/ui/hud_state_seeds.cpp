// Writes the seed inputs of the HUD saved-state target: a state as a save holds it (cursor mode,
// the panel's alternative, a hit-sound timer 400 ms ahead), plain and keyed, and the plain one
// cut short.
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"

namespace {

void write_state(archive_stream& ar) {
    uint8_t flags0 = 8 | 16;
    io(ar, "flags0", io_bits8(flags0));
    io(ar, "_hud_disabled", int32_t(1));
    io(ar, "_hud_draw_disabled", int32_t(0));
    io(ar, "_floating", int32_t(0));
    io(ar, "_ui_mode", uint8_t(1));
    io(ar, "_ui_mode_last", uint8_t(0));
    io(ar, "_disp", 0.01f);
    io(ar, "_disp_speed", 5.0f);
    io(ar, "_tgt_disp", 0.05f);
    io(ar, "_timer_hit_sound", uint32_t(400));
    io(ar, "_last_dir_inert", vec3f{0, 0, 1});
    io(ar, "_last_dir", vec3f{0, 0, 1});
    io(ar, "_last_pos", vec3f{1, 2, 3});
    io(ar, "_off_ang", 0.25f);
}

bool write_seeds(const std::vector<std::string>& folders) {
    for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return false;
        write_state(*w);
        w->finish();
        const std::vector<uint8_t> bytes(out->bytes(), out->bytes() + out->content_length());
        const std::string base = flags & 1 ? "keyed" : "plain";
        if (!seed_file::write(folders[0], base, bytes)) return false;
        if (!(flags & 1) &&
            !seed_file::write(
                folders[0], base + "_cut",
                std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2))))
            return false;
    }
    return true;
}

} // namespace

static const seed_file::registration registered_seeds({"hud_state", {"corpus folder"}, &write_seeds});
