// Writes the seed inputs of the wrist-timer block fuzz target: the three blocks written by their
// own writers, plain and keyed, whole and cut short.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "fuzz/seed_file.h"
#include "game/player/timers/timer_faces.h"
#include "game/player/timers/timer_light.h"

namespace {

// Builds the three blocks afresh on each call, so the plain and keyed seeds hold the same values,
// and saves them into one archive. Without a writer the result is empty, which write_seeds treats
// as failure.
std::vector<uint8_t> record(uint8_t flags) {
    timer_display_params d;
    d.font_size = 0.004f;
    d.font_name = str_shared("regular");
    d.locator_text = str_shared("locator_text");
    // Of the values set here, the target compares color, color_vs, the display's light_bone and
    // light_scurve after writing the blocks and reading them again.
    d.color = timer_pack_colour(120, 255, 120, 255);
    d.color_active = timer_pack_colour(255, 200, 60, 255);
    d.color_time = timer_pack_colour(200, 220, 255, 255);
    d.color_vs = timer_pack_colour(255, 90, 90, 255);
    const char* const locators[4] = {"locator0", "locator1", "locator2", "locator3"};
    for (int i = 0; i < 4; ++i)
        d.locators[i] = str_shared(locators[i]);
    d.light_bone = str_shared("light_bone");
    timer_dial_params a;
    a.light_bone = str_shared("light_bone");
    timer_light_params l;
    l.light_offset = {0.0f, 0.01f, 0.0f};
    l.light_scurve = 2;
    l.light_radius = 0.3f;
    l.light_radius_active = 0.6f;
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    if (!w) return {};
    // The blocks share one archive and the target loads them from one reader, so this order of
    // display, dial and light must match its order of loading.
    d.save(*w);
    a.save(*w);
    l.save(*w);
    w->finish();
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    const struct {
        const char* name;
        uint8_t flags;
    } kinds[] = {{"plain", 0}, {"keyed", archive_stream::flag_keyed}};
    for (const auto& k : kinds) {
        const std::vector<uint8_t> whole = record(k.flags);
        if (whole.empty()) return false;
        // A failed write leaves ok false, and the test of ok then skips each later write.
        ok = ok && seed_file::write(dir, k.name, whole);
        // Integer division drops the odd byte, so 75 bytes leave 37.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
        ok = ok && seed_file::write(dir, std::string(k.name) + "_cut", cut);
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"timer_params", {"corpus folder"}, &write_seeds});
