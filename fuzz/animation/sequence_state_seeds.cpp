// Writes the seed inputs of the sequence state fuzz target with the sequences' own writer: nothing
// playing, and the walk grid with a wave over it part way through, plain and keyed.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

#include <string>

#include "animation/playback/param_values.h"
#include "fuzz/seed_file.h"
#include "fuzz/sequence_state_ops.h"
#include "testing/anim_test_clock.h"

namespace {

// Builds a small animation scene on a clock it steps by hand, lets the sequences save themselves
// into memory, and writes those bytes as a seed. The time is a global because the clock hook takes
// a plain function. state_seed sets it back to 1000 on each call, so a seed does not depend on
// those made before it.
uint32_t g_seed_now = 1000;
uint32_t seed_clock() {
    return g_seed_now;
}

bool state_seed(const std::string& dir, const char* name, uint8_t flags, bool playing) {
    test_support::set_anim_clock(&seed_clock);
    g_seed_now = 1000;
    ref_ptr<skeleton> skel = sequence_state_fuzz::make_skeleton();
    ref_ptr<sequence_set> set = sequence_state_fuzz::make_set(*skel);
    skeleton_instance inst(skel.get());
    simple_skeleton* sk = inst.create_simple_skeleton();
    if (!sk) return false;
    // Declared after the skeleton, set and instance it works on, so it is destroyed before them.
    skeleton_sequence seq(sk, set.get());
    param_values values;
    values.resize(1);
    values[0].set_fp32(0.75f);
    seq.update(values);
    if (playing) {
        // The second play is tried only if the first succeeded, and a refusal ends the seed, so no
        // playing seed is written with just one sequence started.
        if (!seq.play(0, seq.find_sequence(str_shared("walk_grid")), delegate(), 1.0f, false, 0.0f) ||
            !seq.play(1, seq.find_sequence(str_shared("wave0")), delegate(), 1.0f, false, 0.0f))
            return false;
        // Four steps of 100 take the clock from 1000 to 1400, with an update at each.
        for (int i = 0; i < 4; ++i) {
            g_seed_now += 100;
            seq.update(values);
        }
    }
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    if (!w) return false;
    seq.save_state(*w);
    // The writer is finished before the bytes and length are taken from out.
    w->finish();
    const bool ok = seed_file::write(dir, name, out->bytes(), out->content_length());
    // Stopping comes after the save, so the seed still holds what was playing.
    seq.stop_all();
    test_support::set_anim_clock(nullptr);
    return ok;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    // The chain ends at the first failure, and later seeds are not written.
    return state_seed(dir, "idle_plain", 0, false) && state_seed(dir, "idle_keyed", 1, false) &&
           state_seed(dir, "playing_plain", 0, true) && state_seed(dir, "playing_keyed", 1, true);
}

} // namespace

static const seed_file::registration registered_seeds({"sequence_state", {"corpus folder"}, &write_seeds});
