// Writes the seed inputs of the skeleton state fuzz target with the controller's own writer:
// nothing playing, and a root motion with a part motion (its root reference taken), the motion
// with events, and a root mover with its move record and three values, plain and keyed.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

#include <string>

#include "fuzz/seed_file.h"
#include "fuzz/skeleton_state_ops.h"

namespace {

struct ender {
    void on_end() {}
};
ender g_ender;

// playing: 0 nothing, 1 a root motion and a part motion, 2 the motion with events part way through
// its cycle, a callback waiting on it, 3 the root motion with the root mover's record and values.
bool state_seed(const std::string& dir, const char* name, uint8_t flags, int playing) {
    ref_ptr<skeleton> skel = skeleton_state_fuzz::make_skeleton();
    skeleton_instance inst(skel.get());
    simple_skeleton* sk = inst.create_simple_skeleton();
    if (!sk) return false;
    sk->update_tracks(1000);
    if (playing == 2) {
        if (!sk->play(1, 0xFFFF, skel->find_motion(str_shared("steps")),
                      make_member_delegate<&ender::on_end>(&g_ender), 7, 0.5f, 1000.0f, 1000.0f))
            return false;
        sk->update_tracks(1150);
    } else if (playing == 3) {
        if (!sk->play(1, 0xFFFF, skel->find_motion(str_shared("walk")), delegate(), 0, 1.0f, 1000.0f,
                      1000.0f))
            return false;
        sk->update_tracks(1200);
        vs_value pos, rot, attach;
        pos.set_fp32(2.5f);
        rot.set_string(str_shared("yard_point_a"));
        const uint16_t word = 0x0190 | 0x1;
        attach.set_small(&word, 10);
        const skeleton_state_fuzz::plain_value a(pos), b(rot), c(attach);
        sk->set_root_values(&a, &b, &c);
        quatf q;
        vec4f t;
        sk->update_root_mover(q, t);
        if (!sk->move_record()) return false;
    } else if (playing) {
        if (!sk->play(1, 0xFFFF, skel->find_motion(str_shared("walk")), delegate(), 0, 1.0f, 1000.0f,
                      1000.0f) ||
            !sk->play(2, 0, skel->find_motion(str_shared("wave")), delegate(), 0, 1.0f, 4.0f, 4.0f))
            return false;
        sk->update_tracks(1300);
        quatf q;
        vec3f t;
        uint32_t f;
        sk->root_delta(q, t, f);
    }
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
    if (!w) return false;
    sk->save_state(*w, 1400, false);
    w->finish();
    return seed_file::write(dir, name, out->bytes(), out->content_length());
}

bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    return state_seed(dir, "idle_plain", 0, 0) && state_seed(dir, "idle_keyed", 1, 0) &&
           state_seed(dir, "playing_plain", 0, 1) && state_seed(dir, "playing_keyed", 1, 1) &&
           state_seed(dir, "events_plain", 0, 2) && state_seed(dir, "events_keyed", 1, 2) &&
           state_seed(dir, "moving_plain", 0, 3) && state_seed(dir, "moving_keyed", 1, 3);
}

} // namespace

static const seed_file::registration registered_seeds({"skeleton_state", {"corpus folder"}, &write_seeds});
