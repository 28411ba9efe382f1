// Writes the seed inputs of the player-record fuzz target: records written by the player's own
// writer, plain and keyed, of data version 27 and 26, whole and cut short.
#include <string>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/player/player_classes.h"
#include "fuzz/seed_file.h"
#include "sound/manager/sound_manager.h"

namespace {

// The version goes in first under key 0, where the fuzz target reads it before handing the same
// archive to the loader. An empty vector means that no writer was made or that the saver reported
// failure.
std::vector<uint8_t> record(const player_class_params& b, uint8_t flags, uint16_t version) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    if (!w) return {};
    w->write_u16(0, "version", version);
    if (!cplayer::save_class_params(b, *w)) return {};
    // The writer is finished before the storage's bytes are copied out.
    w->finish();
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

void fill(player_class_params& b) {
    b.caption = str_shared("player");
    b.npc.correct_hill_orient = 1;
    b.walk_accel = 2.0f;
    b.jump_end_track = str_shared("cam_shake_small");
    sound_find(b.snd_heartbeat, str_shared("player\\heartbeat"));
    // Not in descending order, while the target aborts if a loaded threshold is greater than the
    // one before it: all three, once loaded, have to stand as 0.7, 0.5, 0.3.
    const float thresholds[] = {0.3f, 0.7f, 0.5f};
    for (float t : thresholds) {
        health_set h;
        h.threshold = t;
        h.track = str_shared("cam_shake_small");
        h.particles_left = str_shared("hud\\blood_left");
        b.health_sets.push_back(static_cast<health_set&&>(h));
    }
    // hit_power runs 64, 96, 128, 160, 192, 224, and vorlan_mode is false for the first three sets
    // and true for the last three.
    for (uint32_t d = 0; d < 6; ++d) {
        balance_set s;
        s.hit_power = uint16_t(64 + 32 * d);
        s.vorlan_mode = d >= 3;
        b.balance_sets.push_back(s);
    }
    b.vision.range = 5000.0f;
    b.ghost_max_time = 1000;
    b.ghost_strict_time = 500;
    b.ghost_danger_time = 3000;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    player_class_params b;
    fill(b);
    bool ok = true;
    // The saver is not given the version, so plain_v26 differs from plain only in the number
    // written ahead of the block.
    const struct {
        const char* name;
        uint8_t flags;
        uint16_t version;
    } kinds[] = {{"plain", 0, 27}, {"keyed", archive_stream::flag_keyed, 27}, {"plain_v26", 0, 26}};
    for (const auto& k : kinds) {
        const std::vector<uint8_t> whole = record(b, k.flags, k.version);
        if (whole.empty()) return false;
        // With ok tested first, nothing more is written after a failed write.
        ok = ok && seed_file::write(dir, k.name, whole);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
        ok = ok && seed_file::write(dir, std::string(k.name) + "_cut", cut);
    }
    return ok;
}

} // namespace

static const seed_file::registration
    registered_seeds({"player_class_params", {"corpus folder"}, &write_seeds});
