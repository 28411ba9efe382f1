// Writes the seed inputs of the facial state fuzz target with the controller's own writer: nothing
// playing, and "Default\hello" part way through, plain and keyed.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

#include <string>

#include "fuzz/facial_state_ops.h"
#include "fuzz/seed_file.h"

namespace {

// True comes back only if the seed file was written; any step that fails before that leaves ok
// false.
bool state_seed(const std::string& dir, const char* name, uint8_t flags, bool speaking) {
    facefx_platform_kit kit;
    ref_ptr<skeleton> skel = facial_state_fuzz::make_skeleton();
    ref_ptr<facefx_actor> actor = facial_state_fuzz::make_actor(kit, *skel);
    if (!actor) return false;
    facial_state_fuzz::clock_services svc;
    facial_state_fuzz::timed_sounds sounds;
    sounds.clock = &svc;
    // The speech sounds pointer is shared and sounds lives in this stack frame, so the old pointer
    // is kept here and put back before returning; the early return above comes before the swap.
    anim_speech_sounds* saved = anim_get_speech_sounds();
    anim_set_speech_sounds(&sounds);
    bool ok = false;
    {
        skeleton_instance inst(skel.get());
        inst.set_services(&svc);
        facial_controller face(&inst);
        if (face.bind_actor(actor.get())) {
            facial_controller::speech s;
            s.sound = str_shared("Default\\hello");
            // With speaking false the short circuit skips play, and the state saved is an idle
            // one.
            if (!speaking || face.play(s)) {
                svc.now += 400;
                face.update(true);
                storage_ref out(memory_writer::create());
                ref_ptr<archive_stream> w =
                    archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
                if (w) {
                    face.save_state(*w);
                    // finish comes before the bytes and the length are taken from out.
                    w->finish();
                    ok = seed_file::write(dir, name, out->bytes(), out->content_length());
                }
            }
            // Stopped here, while sounds is still installed and inst is still alive.
            face.stop(0.0f);
        }
    }
    anim_set_speech_sounds(saved);
    return ok;
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    // The first failure stops the chain, so the seeds after it are not written.
    return state_seed(dir, "idle_plain", 0, false) && state_seed(dir, "idle_keyed", 1, false) &&
           state_seed(dir, "speaking_plain", 0, true) && state_seed(dir, "speaking_keyed", 1, true);
}

} // namespace

static const seed_file::registration registered_seeds({"facial_state", {"corpus folder"}, &write_seeds});
