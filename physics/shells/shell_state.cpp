/*
 * Turns a shell's bodies into a plain shell_active_state and back through an archive. Saving fills
 * the state from the elements under the shell's read lock and then writes it; loading reads into a
 * new state and hands it to the caller, without touching the elements. Both go through
 * io_shell_active_state, where each branch for an older version is taken by the reader alone. A
 * loaded state lives on the heap until drop_active_state deletes it.
 */
#include "physics/shells/shell_state.h"

#include "core/archive/archive_io.h"
#include "core/containers/sort.h"

// Transposes: matrix keeps its translation in row 3, the packed form in column 3, so m.m[3][0]
// lands in t.m[0][3]. The fourth column of the matrix is not stored.
matrix_43T matrix_to_43T(const matrix& m) {
    matrix_43T t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = m.m[c][r];
    return t;
}

matrix matrix_from_43T(const matrix_43T& t) {
    // The identity supplies the fourth column (0, 0, 0, 1), which the packed form lacks.
    matrix m = matrix::identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[c][r] = t.m[r][c];
    return m;
}

// With root 3, {5, 2, 5, 3} sorts to {2, 3, 5, 5} and comes out as {3, 2, 5}; an empty list
// becomes just {3}. Sorting first puts repeats side by side, so comparing with the last one kept
// is enough.
void normalise_shape_bones(u_vector<uint16_t>& bones, uint16_t root) {
    const uint32_t n = bones.size();
    if (n > 1) shell_sort(&bones[0], n, [](uint16_t a, uint16_t b) { return a < b; });
    u_vector<uint16_t> out;
    out.push_back(root);
    for (uint32_t i = 0; i < n; ++i) {
        if (bones[i] == root) continue;
        if (out.size() > 1 && out[out.size() - 1] == bones[i]) continue;
        out.push_back(bones[i]);
    }
    bones = static_cast<u_vector<uint16_t>&&>(out);
}

namespace {

bool io_element(archive_stream& ar, element_active_state& e, uint16_t version,
                const shell_state_context& context) {
    io(ar, "root_bid", e.root_bone);
    io(ar, "accumulated_impulse", e.accumulated_impulse);
    if (!ar.is_writer() && version < 28) {
        matrix old = matrix::identity();
        io(ar, "xform", old);
        e.xform = matrix_to_43T(old);
    } else {
        io(ar, "xform", e.xform);
    }
    io(ar, "velocity", e.velocity);
    // Without a stored flag, every element of the shell takes the same answer from the owner.
    if (!ar.is_writer() && version < 10)
        e.awake = !context.owner_asleep;
    else
        io(ar, "nx_awake", e.awake);
    uint32_t count = e.shape_bones.size();
    if (!ar.is_writer()) e.shape_bones.clear();
    io_array(ar, 0, "shapes", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        uint16_t bid = ar.is_writer() ? e.shape_bones[i] : uint16_t(0xFFFF);
        if (!io(rec, "bid", bid)) return false;
        if (!ar.is_writer()) e.shape_bones.push_back(bid);
        return true;
    });
    if (!ar.is_writer()) normalise_shape_bones(e.shape_bones, e.root_bone);
    return !ar.failed();
}

} // namespace

bool io_shell_active_state(archive_stream& ar, shell_active_state& state, uint16_t version,
                           const shell_state_context& context) {
    const bool writing = ar.is_writer();
    if (!writing) state.version = version;
    io(ar, "breaking_blocked", state.breaking_blocked);
    // The value just read is replaced: a shell that is not breakable counts as blocked, a
    // breakable one keeps its own flag.
    if (!writing && version < 30)
        state.breaking_blocked = context.breakable ? context.breaking_blocked : true;
    uint32_t count = state.elements.size();
    if (!writing) state.elements.clear();
    io_array(ar, 0, "elements", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        if (writing) return io_element(rec, state.elements[i], version, context);
        // The list's count is 16 bits wide.
        if (state.elements.size() >= 0xFFFF) return false;
        // The element is added with its defaults first and read in place, so one that fails
        // halfway stays in the list.
        if (!state.elements.push_back(element_active_state{})) return false;
        return io_element(rec, state.elements[state.elements.size() - 1], version, context);
    });
    return !ar.failed();
}

// ---- the shell's side -------------------------------------------------------------------------

#include "animation/skeleton/skeleton.h"
#include "core/log/log.h"
#include "physics/shells/physics_shell.h"
#include "physics/shells/shell_lock.h"

void cphysics_shell::save_active_state(archive_stream& ar, bool step_pending) {
    shell_active_state state;
    {
        shell_read_guard g(lock_);
        state.breaking_blocked = breaking_blocked();
        skeleton_instance* k = owner_skeleton();
        const uint16_t bones = k && k->get_skeleton() ? k->get_skeleton()->bone_count() : 0;
        for (shell_element* e : elements_) {
            element_active_state s;
            s.root_bone = e->bone_id();
            s.accumulated_impulse = e->accumulated_impulse();
            // The skeleton's pose is preferred; the element's own matrix serves when there is no
            // skeleton or the bone lies outside its range.
            s.xform =
                matrix_to_43T(k && e->bone_id() < bones ? k->bone_matrix(e->bone_id()) : e->bone_matrix());
            s.velocity = e->linear_velocity();
            // The order decides: an element with the kinematic request is saved as asleep even if
            // its body is awake. The body is asked only while a step is pending; otherwise the
            // wake flag answers.
            if (e->test_flags(element_kinematic_request))
                s.awake = false;
            else if (step_pending)
                s.awake = e->is_awake();
            else
                s.awake = e->test_flags(element_wake_on_live) != 0;
            // Every shape of an element stands for the element's bone until shapes carry their own.
            if (px::rigid_actor* a = e->actor()) {
                px::scene_read_lock r(a->get_scene());
                const uint32_t n = a->shape_count();
                // The list is written with its repeats: three shapes on bone 7 give {7, 7, 7},
                // which the reader reduces to {7}.
                for (uint32_t i = 0; i < n; ++i)
                    s.shape_bones.push_back(e->bone_id());
            }
            state.elements.push_back(static_cast<element_active_state&&>(s));
        }
    }
    // The state is a copy, so the archive is written after the shell's lock is released. A writer
    // ignores version and context, hence the 0 and the empty context.
    io_shell_active_state(ar, state, 0, shell_state_context{});
}

void cphysics_shell::load_active_state(archive_stream& ar, uint16_t version, shell_active_state*& out,
                                       bool owner_asleep) {
    shell_write_guard g(lock_);
    shell_state_context c;
    c.breakable = breakable_;
    c.breaking_blocked = (flags_ & shell_breaking_blocked) != 0;
    c.owner_asleep = owner_asleep;
    shell_active_state* s = new shell_active_state;
    // A damaged archive costs only the saved state: the partly read one is deleted and the caller
    // gets null.
    if (!io_shell_active_state(ar, *s, version, c)) {
        log_printf("!G physics shell of [%s]: its saved state is damaged; the shell stays as built",
                   owner_ ? owner_->owner_name() : "");
        delete s;
        s = nullptr;
    }
    out = s;
}

void cphysics_shell::drop_active_state(shell_active_state*& state) {
    shell_write_guard g(lock_);
    // The caller's pointer is cleared under the lock before the delete; a null state passes
    // through harmlessly.
    shell_active_state* s = state;
    state = nullptr;
    delete s;
}
