// Writes the seed inputs of the subtitles' saved-state target: a state as a save of the yard holds
// it (a hint framed at (312, 560, 400, 40), a guard's line with 1200 ms left of its 1800), plain
// and keyed, the plain one cut short, and one saved with no subtitle.
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"

namespace {

void write_state(archive_stream& ar, bool subtitle) {
    io(ar, "_hint_rect", vec4f{-0.390625f, 0.458333f, 0.78125f, 0.104167f});
    str_shared hint("$hint_walk"), line(subtitle ? "npc\\guard_a\\chat" : "");
    io(ar, "_hint", io_tagged(archive_string_kind::choose, hint));
    io(ar, "_subt_text", io_tagged(archive_string_kind::choose, line));
    io(ar, "_show_background", true);
    io(ar, "_wms_changed", false);
    io(ar, "_subt_ttl", subtitle ? uint32_t(0xFFFFFFFFu - 1199u) : uint32_t(0xFFFFFFFEu));
    io(ar, "_subt_length", uint32_t(subtitle ? 1800 : 0));
    io(ar, "_falloff", int32_t(0));
    io(ar, "_subt_mode", uint32_t(0));
    io(ar, "_subt_change_mode_time", uint32_t(0xFFFFFFFEu));
    io(ar, "_wms_list", uint32_t(0));
    io(ar, "_wms_render", uint32_t(0));
}

bool write_seeds(const std::vector<std::string>& folders) {
    for (uint8_t flags : {uint8_t(0x10), uint8_t(0x11)}) {
        for (bool subtitle : {true, false}) {
            if (!subtitle && (flags & 1)) continue;
            storage_ref out(memory_writer::create());
            ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
            if (!w) return false;
            write_state(*w, subtitle);
            w->finish();
            const std::vector<uint8_t> bytes(out->bytes(), out->bytes() + out->content_length());
            const std::string base = std::string(flags & 1 ? "keyed" : "plain") + (subtitle ? "" : "_silent");
            if (!seed_file::write(folders[0], base, bytes)) return false;
            if (!(flags & 1) && subtitle &&
                !seed_file::write(
                    folders[0], base + "_cut",
                    std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2))))
                return false;
        }
    }
    return true;
}

} // namespace
static const seed_file::registration registered_seeds({"subtitle_state", {"corpus folder"}, &write_seeds});
