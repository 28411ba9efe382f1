// A shell's saved "active state": per element its bone, accumulated impulse, the bone's pose,
// velocity, whether it was awake and the bones of its shapes; and whether breaking was blocked.
// One io function states the layout for writer and reader; older versions are read-only branches
// (below 10 no awake flag, below 28 a 4x4 pose, below 30 breaking blocked is derived).
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"

class archive_stream;

struct element_active_state {
    uint16_t root_bone = 0xFFFF;
    float accumulated_impulse = 0.0f;
    matrix_43T xform = matrix_43T::identity();
    vec3f velocity{0, 0, 0};
    bool awake = false;
    u_vector<uint16_t> shape_bones; // the root bone first, then the others ascending, once each
};

struct shell_active_state {
    u_vector<element_active_state> elements;
    uint16_t version = 0;
    bool breaking_blocked = false;
};

// How the reader fills what older versions did not store.
struct shell_state_context {
    bool breakable = false;        // the shell is breakable
    bool breaking_blocked = false; // the shell's own flag, for versions below 30
    bool owner_asleep = false;     // the owner's answer, for versions below 10
};

// Writes (newest form) or reads the state; false when the archive failed. A failed read leaves
// `state` holding what was read before the fault.
bool io_shell_active_state(archive_stream& ar, shell_active_state& state, uint16_t version,
                           const shell_state_context& context);

// Sorts, drops repeats and moves the root bone to the front (inserting it when missing).
void normalise_shape_bones(u_vector<uint16_t>& bones, uint16_t root);

matrix_43T matrix_to_43T(const matrix& m);
matrix matrix_from_43T(const matrix_43T& t);
