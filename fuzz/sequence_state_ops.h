// What the sequence state fuzz target and its seed writer share: the demo character's kind of set
// (stand; a walk grid over move_speed; a one-shot wave) over a small skeleton, whose sequences'
// channels are saved and loaded.
#pragma once

#include "animation/data/sequence_set.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "core/archive/archive_io.h"
#include "core/storage/storage_data.h"

namespace sequence_state_fuzz {

// Only name, frame count and flags are filled in, so these motions carry no root keys of their
// own.
inline void add(skeleton& s, const char* name, uint32_t frames, uint32_t flags) {
    skeleton::motion_keys k;
    k.name = name;
    k.frames = frames;
    k.flags = flags;
    s.add_motion(k);
}

// Bones come first: "root" gets index 0, which "spine" names as its parent, and the part masks
// below hold one byte per bone in that order.
inline ref_ptr<skeleton> make_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("spine", 0, matrix::identity());
    // "upper" gives root 0 and spine 255, so the wave's part leaves the root bone out.
    const uint8_t all[2] = {255, 255}, upper[2] = {0, 255};
    s->add_bone_part("default", all);
    s->add_bone_part("upper", upper);
    add(*s, "idle", 60, motion_flag_looped);
    add(*s, "walk", 30, motion_flag_looped);
    add(*s, "wave", 45, 0);
    s->add_param(str_shared("move_speed"), 0.0f, 3.0f, 0.0f);
    return s;
}

// The motion and part are stored as names, so they must match those make_skeleton registers.
inline sequence_file_record record(const char* name, const char* motion, bool looped, const char* part) {
    sequence_file_record r;
    r.name = str_shared(name);
    r.motion = str_shared(motion);
    r.looped = looped;
    r.bonepart = str_shared(part);
    return r;
}

// Builds the records in memory, writes them to an archive and loads the set back from those bytes
// against the given skeleton.
inline ref_ptr<sequence_set> make_set(const skeleton& s) {
    sequence_set_file f;
    f.sequences.push_back(record("stand", "idle", true, "default"));
    // No motion of its own: the grid cells below name the motions.
    sequence_file_record walk = record("walk_grid", "", true, "default");
    sequence_file_param p;
    p.name = str_shared("move_speed");
    p.keys.push_back(0.0f);
    p.keys.push_back(1.5f);
    walk.params.push_back(static_cast<sequence_file_param&&>(p));
    const char* corners[2] = {"idle", "walk"};
    // Each cell's key is an index into the parameter's keys, not a speed: cell 0 puts "idle" at
    // 0.0, cell 1 puts "walk" at 1.5.
    for (uint32_t k = 0; k < 2; ++k) {
        sequence_file_motion m;
        m.keys.push_back(k);
        m.motion = str_shared(corners[k]);
        walk.grid.push_back(static_cast<sequence_file_motion&&>(m));
    }
    f.sequences.push_back(static_cast<sequence_file_record&&>(walk));
    f.sequences.push_back(record("wave0", "wave", false, "upper"));
    storage_ref out(memory_writer::create());
    ref_ptr<sequence_set> set(new sequence_set);
    set->name = str_shared("demo_npc");
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), 0);
        // Without a writer the caller still gets a non-null set, with its name but no sequences
        // loaded.
        if (!w) return set;
        io(*w, f);
        w->finish();
    }
    ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    set->load(r.get(), s);
    return set;
}

} // namespace sequence_state_fuzz
