/*
 * Keeps two lists under shell_lock_: the parked entries, searched by model and parameters, and the
 * changed shells, which gather each parking and each reuse until the next pass. The transition
 * flag ties them together: parking and reuse set it, reuse skips shells that carry it, and
 * take_changed_shells clears it. Shells are held as plain pointers, so one about to be destroyed
 * has to go through forget first. Prefetch requests have a queue and a lock of their own.
 */
#include "physics/shells/shell_reuse_cache.h"

#include <cmath>

#include "core/threading/lock_guard.h"
#include "physics/shells/physics_shell.h"

bool shell_params_match(const shell_creation_params& a, const shell_creation_params& b) {
    // When just one side carries shell_params_any the flags differ, so the pair fails below. The
    // tolerance there is per value: 1.000 and 1.005 match, 1.00 and 1.02 do not.
    if ((a.flags & shell_params_any) && (b.flags & shell_params_any)) return true;
    return a.flags == b.flags && std::fabs(a.first - b.first) < 0.01f &&
           std::fabs(a.second - b.second) < 0.01f;
}

shell_reuse_cache::~shell_reuse_cache() {
    // Shells still parked belong to whoever should have taken them at level end; none are freed
    // here, since their bodies may still sit in a scene the cache knows nothing of.
    parked_.free();
}

void shell_reuse_cache::park_shell(cphysics_shell* shell, const str_shared& model,
                                   const shell_creation_params& params) {
    if (!shell) return;
    // Set before the entry is listed, so a concurrent reuse_shell cannot find the shell parked but
    // unmarked.
    shell->set_flags(shell_in_transition);
    {
        lock_guard<spin_lock> g(shell_lock_);
        parked_.push_back(entry{shell, model, params});
        changed_.push_back(shell);
    }
    shell->bind_owner(nullptr);
}

cphysics_shell* shell_reuse_cache::reuse_shell(const str_shared& model, const shell_creation_params& params,
                                               shell_owner* owner) {
    cphysics_shell* found = nullptr;
    {
        lock_guard<spin_lock> g(shell_lock_);
        for (uint32_t i = 0; i < parked_.size(); ++i) {
            entry& e = parked_[i];
            if (e.shell->test_flags(shell_in_transition)) continue;
            if (!(e.model == model) || !shell_params_match(e.params, params)) continue;
            found = e.shell;
            found->set_flags(shell_in_transition);
            // The last entry fills the gap, so parked shells keep no order; the loop ends here, so
            // the moved entry needs no visit.
            parked_[i] = parked_.back();
            parked_.pop_back();
            changed_.push_back(found);
            break;
        }
    }
    if (found) found->bind_owner(owner);
    return found;
}

void shell_reuse_cache::queue_model_prefetch(const weak_ref& owner) {
    lock_guard<spin_lock> g(prefetch_lock_);
    for (const weak_ref& r : prefetch_)
        if (r.cell() == owner.cell()) return;
    prefetch_.push_back(owner);
}

u_vector<cphysics_shell*> shell_reuse_cache::take_changed_shells() {
    u_vector<cphysics_shell*> out;
    {
        lock_guard<spin_lock> g(shell_lock_);
        out.swap(changed_);
    }
    for (cphysics_shell* s : out)
        s->clear_flags(shell_in_transition);
    return out;
}

u_vector<weak_ref> shell_reuse_cache::take_prefetch_requests() {
    u_vector<weak_ref> out;
    lock_guard<spin_lock> g(prefetch_lock_);
    out.swap(prefetch_);
    return out;
}

u_vector<cphysics_shell*> shell_reuse_cache::take_parked_shells() {
    take_changed_shells(); // a shell just taken by an owner must not stay in transition
    u_vector<cphysics_shell*> out;
    lock_guard<spin_lock> g(shell_lock_);
    out.reserve(parked_.size());
    for (const entry& e : parked_)
        out.push_back(e.shell);
    parked_.free();
    return out;
}

void shell_reuse_cache::forget(cphysics_shell* shell) {
    lock_guard<spin_lock> g(shell_lock_);
    // A shell reused and parked again between two passes is listed twice, so the scan goes on
    // after a match. The index stays put then, because the element swapped in is still untested.
    for (uint32_t i = 0; i < changed_.size();)
        if (changed_[i] == shell) {
            changed_[i] = changed_.back();
            changed_.pop_back();
        } else {
            ++i;
        }
    for (uint32_t i = 0; i < parked_.size();)
        if (parked_[i].shell == shell) {
            parked_[i] = parked_.back();
            parked_.pop_back();
        } else {
            ++i;
        }
}
