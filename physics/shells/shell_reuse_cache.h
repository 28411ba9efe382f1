// Parked shells and the prefetch queue of non-rigid models. Building a cloth shell from its model
// is dear, so an owner that lets its shell go may ask to keep it: the shell is parked, unowned, and
// the next request for a shell of the same model and creation parameters takes it back instead of
// building one. A shell parked or taken waits, marked in transition, until the world's next pass
// over the changed shells; only then can it be taken again.
//
// Threads: any; the lists sit behind their own spin locks, the shell's flags behind its lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class cphysics_shell;
class shell_owner;

// The shell's flag while it moves between an owner and the parked list.
constexpr uint32_t shell_in_transition = 0x2;
// Two shells that both carry it are interchangeable whatever their other parameters.
constexpr uint32_t shell_params_any = 0x200000;

// What an owner asks its shell to be built with.
struct shell_creation_params {
    uint32_t flags = 0;
    float first = 0, second = 0;
};
bool shell_params_match(const shell_creation_params& a, const shell_creation_params& b);

class shell_reuse_cache {
  public:
    ~shell_reuse_cache();
    // The shell leaves its owner and waits under its model's name and parameters.
    void park_shell(cphysics_shell* shell, const str_shared& model, const shell_creation_params& params);
    // A parked shell of the model and parameters, now bound to the owner; null when none is ready.
    cphysics_shell* reuse_shell(const str_shared& model, const shell_creation_params& params,
                                shell_owner* owner);
    // The owner's non-rigid model is to be loaded ahead; once per owner until the queue is taken.
    void queue_model_prefetch(const weak_ref& owner);

    // The world's pass: the shells parked or taken since the last one, their transition over.
    u_vector<cphysics_shell*> take_changed_shells();
    u_vector<weak_ref> take_prefetch_requests();
    // Level end: every parked shell, for the world to destroy; the cache is left empty.
    u_vector<cphysics_shell*> take_parked_shells();

    // A shell about to be destroyed leaves the cache's lists, so no pass touches it afterwards.
    void forget(cphysics_shell* shell);

    uint32_t parked() const { return parked_.size(); }

  private:
    struct entry {
        cphysics_shell* shell;
        str_shared model;
        shell_creation_params params;
    };
    spin_lock shell_lock_, prefetch_lock_;
    u_vector<entry> parked_;
    u_vector<cphysics_shell*> changed_;
    u_vector<weak_ref> prefetch_;
};
