/*
 * Forwards the creation, release, parking and state saving of shells to one installed builder,
 * held in a global pointer. Installing stores that pointer with release order and each call loads
 * it with acquire order, so a thread that sees the builder also sees what was written before it
 * was installed.
 */
#include "physics/shells/shell_factory.h"
#include "core/seams/seam.h"

#include <atomic>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "physics/shells/physics_shell.h"

namespace {
ORVEL_SEAM(physics_shell_builder, g_builder, "physics_shell_builder");
}

void physics_shell_set_builder(physics_shell_builder* builder) {
    g_builder.store(builder, std::memory_order_release);
}

physics_shell_builder* physics_shell_get_builder() {
    return g_builder.load(std::memory_order_acquire);
}

cphysics_shell* physics_shell_create(const physics_shell_request& request) {
    // Loaded once, so the test and the call use the same pointer even if the builder is swapped in
    // between.
    physics_shell_builder* b = physics_shell_get_builder();
    if (b) return b->create(request);
    if (request.stored && request.reader) {
        log_printf("!P shell of model [%s]: a stored shell state cannot be read without the shell builder",
                   request.model_name.is_null() ? "" : request.model_name.c_str());
        request.reader->fail("a stored shell state cannot be read");
    }
    return nullptr;
}

void physics_shell_release(cphysics_shell*& shell) {
    if (!shell) return;
    cphysics_shell* s = shell;
    // Cleared before the shell goes, so code reached from the release finds null in the caller's
    // pointer.
    shell = nullptr;
    if (physics_shell_builder* b = physics_shell_get_builder())
        b->release(s);
    else
        delete s;
}

void physics_shell_park(cphysics_shell*& shell) {
    if (!shell) return;
    physics_shell_builder* b = physics_shell_get_builder();
    if (b && b->park(shell)) {
        shell = nullptr;
        return;
    }
    // The pointer is still set here, as the release needs it.
    physics_shell_release(shell);
}

void physics_shell_save_state(cphysics_shell& shell, archive_stream& ar) {
    if (physics_shell_builder* b = physics_shell_get_builder()) b->save_state(shell, ar);
}

bool physics_shell_is_breakable(const cphysics_shell& shell) {
    physics_shell_builder* b = physics_shell_get_builder();
    return b && b->is_breakable(shell);
}
