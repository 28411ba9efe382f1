// Making and releasing an entity's physics shell. The entity asks for a shell built from its model's
// physics description; the builder reads the description (and, when told so, the shell's stored
// state from the entity's configuration) and answers the shell, or null when it cannot build one.
// Until a builder is installed no shell is made: creation answers null and releases only delete.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "physics/shells/shell_reuse_cache.h"

class archive_stream;
class cphysics_shell;
class shell_owner;
class cloth_soft_mesh;

struct physics_shell_request {
    weak_ref owner;                     // the entity the shell is built for
    shell_owner* bound_owner = nullptr; // what the shell asks of that entity; null: no owner
    bool mode = false;                  // the bodies start kinematic and follow the animation
    str_shared model_name;              // the physics description's model
    const u_vector<str_shared>* fixed_bones = nullptr;
    uint8_t group = 1;          // the collision group
    uint32_t kind = 0;          // 0: the entity's own shell; any other: a shell for a purpose
    uint32_t shell_kind = 2;    // 0 as asked, 1 rigid, 2 articulated
    bool counted = false;       // takes a serial from its group's creation counter
    bool keep_elements = false; // the entity's "keep elements" flag
    bool build_flag = false;    // continuous collision on the physics model's bodies (weapons set it)
    bool restore = false;       // the stored state belongs to this model: apply it
    bool stored = false;        // a stored state follows in `reader`: read it either way
    archive_stream* reader = nullptr;
    uint16_t version = 0;
    // A cloth shell's: its settings word and two factors, and the owner's soft mesh it feeds.
    shell_creation_params params;
    cloth_soft_mesh* soft_mesh = nullptr;
};

// The shell class asked for: shell_kind when set, else kind. 0 and 4 plain (4 marked), 1 and 2
// breakable (1 with breaking blocked), 3 cloth.
inline uint32_t physics_shell_class_kind(const physics_shell_request& r) {
    return r.shell_kind != 0 ? r.shell_kind : r.kind;
}

class physics_shell_builder {
  public:
    // The shell, or null. A stored state the builder refuses fails the reader's archive.
    virtual cphysics_shell* create(const physics_shell_request& request) = 0;
    // Takes the shell's bodies out of the world and deletes it.
    virtual void release(cphysics_shell* shell) = 0;
    // The shell's own state, as create reads it back.
    virtual void save_state(cphysics_shell& shell, archive_stream& ar) = 0;
    // Whether the shell breaks apart under a strong hit.
    virtual bool is_breakable(const cphysics_shell& shell) const = 0;
    // Keeps the shell for the next owner of the same model and parameters; false when it is not
    // a shell that can be kept (the caller releases it then).
    virtual bool park(cphysics_shell* shell) {
        (void)shell;
        return false;
    }

  protected:
    ~physics_shell_builder() = default;
};

// Null uninstalls. Installed before entities exist, read from any thread.
void physics_shell_set_builder(physics_shell_builder* builder);
physics_shell_builder* physics_shell_get_builder();

// The installed builder's shell; null without a builder (a stored state is then left unread and
// the reader's archive fails, since nothing could find what follows it).
cphysics_shell* physics_shell_create(const physics_shell_request& request);
// Releases the shell through the builder (deletes it without one) and clears the pointer.
void physics_shell_release(cphysics_shell*& shell);
// Parks the shell through the builder when it can be kept, else releases it; clears the pointer.
void physics_shell_park(cphysics_shell*& shell);
void physics_shell_save_state(cphysics_shell& shell, archive_stream& ar);
bool physics_shell_is_breakable(const cphysics_shell& shell);
