// Writes the seed inputs of the envelope fuzz target with the envelope's own saver: one envelope
// of every key shape and one with wrapping behaviours, each plain and keyed.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "game/session/camera/envelope.h"

#include <string>
#include <vector>

#include "fuzz/seed_file.h"

namespace {

// The envelope is passed by non-const reference because io is the same call the fuzz target loads
// with; the archive decides the direction. The 30.0f matches the target's call.
bool seed(const std::string& dir, const std::string& name, envelope& e) {
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> w =
            archive_writer_create(out.get(), uint8_t(archive_stream::flag_unsized | flags));
        if (!w || !e.io(*w, 30.0f, name.c_str())) return false;
        w->finish();
        // The copy is taken after finish(), and it owns its bytes, so it does not depend on the
        // storage behind out.
        std::vector<uint8_t> bytes(out->bytes(), out->bytes() + out->content_length());
        if (!seed_file::write(dir, name + (flags ? "_keyed" : "_plain"), bytes)) return false;
    }
    return true;
}

bool write_seeds(const std::vector<std::string>& folders) {
    envelope shapes;
    // The fuzz target traps on a loaded post_behaviour above envelope_extrapolate, so this is the
    // highest value it accepts.
    shapes.pre_behaviour = envelope_extrapolate;
    shapes.post_behaviour = envelope_extrapolate;
    // The loop includes both ends and relies on the shape constants being consecutive; a shape
    // numbered after envelope_bezier2d gets no key until the bound moves. Times rise by 0.5 a key,
    // so the keys are in ascending order, and values cycle through -1, 0 and 1 (s = 4 gives 0).
    for (uint32_t s = envelope_tcb; s <= envelope_bezier2d; ++s) {
        envelope_key k;
        k.time = float(s) * 0.5f;
        k.value = float(s % 3) - 1.0f;
        k.shape = s;
        k.tension = 0.25f;
        k.param[0] = 30000;
        k.param[1] = 34000;
        k.param[2] = 33000;
        k.param[3] = 31000;
        shapes.keys.push_back(k);
    }
    envelope wraps;
    wraps.pre_behaviour = envelope_oscillate;
    wraps.post_behaviour = envelope_offset;
    // Keys fall at times 1, 2 and 3 with values 0, 1 and 4, so the curve starts after time zero
    // and its two ends differ.
    for (int i = 0; i < 3; ++i) {
        envelope_key k;
        k.time = 1.0f + float(i);
        k.value = float(i * i);
        wraps.keys.push_back(k);
    }
    return seed(folders[0], "shapes", shapes) && seed(folders[0], "wraps", wraps);
}

} // namespace

static const seed_file::registration registered_seeds({"envelope_record", {"corpus folder"}, &write_seeds});
