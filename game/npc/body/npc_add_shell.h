// npc_add_shell: the second set of rigid bodies some actors and plants switch on and off. The actor's model
// names it as its second physics model; the shell is made with the actor's configuration while the
// actor lives and goes with its release. Its bodies are carried by the actor's bones (kinematic), so
// switching it only wakes or sleeps them: it never turns into a ragdoll of its own. The class's
// collision-attack bounds ride along, since the shell is what the actor hits with.
#pragma once

#include <cstdint>

class archive_stream;
class centity;
class cphysics_shell;
struct matrix;
struct coll_attack_ranges;

class npc_add_shell {
  public:
    explicit npc_add_shell(centity& owner) : owner_(owner) {}
    ~npc_add_shell() { release(); }
    npc_add_shell(const npc_add_shell&) = delete;
    npc_add_shell& operator=(const npc_add_shell&) = delete;

    // Nothing is stored: the shell comes from the owner's model (when the owner has one and lives).
    bool load_config(archive_stream& ar);
    void save_config(archive_stream& ar) { (void)ar; }
    void release();
    // The current state when it already is; otherwise the shell's bodies wake (on) or go to sleep
    // (off). A living owner without a shell says so to the development log.
    bool set_enabled(bool on);
    // While on, the bodies are moved to the bones of the owner's pose at `owner_xform`; the owner
    // never follows them.
    void update(const matrix& owner_xform);
    bool enabled() const { return enabled_ != 0; }
    cphysics_shell* shell() const { return shell_; }

    const coll_attack_ranges* coll_attack = nullptr; // the class block's
    // The owner's collision attack: power and impulse drawn in the class bounds; false (both
    // kept) without bounds. The contact path asks off the game thread, so the draws have a
    // sequence of their own apart from the shared one.
    bool roll_attack(float& power, float& impulse) const;
    mutable uint32_t attack_seed = 0x2545F491u;

  private:
    bool create_if_described();

    centity& owner_;
    cphysics_shell* shell_ = nullptr;
    uint32_t enabled_ = 0;
};
