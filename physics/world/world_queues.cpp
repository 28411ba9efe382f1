// The hand-over queues between SDK callbacks and the game update, the sleep timers and the deferred
// releases of shapes.
#include "core/log/log.h"
#include "physics/shells/physics_shell.h"
#include "physics/world/queries/group_filter.h"
#include "physics/world/physics_world.h"
#include "physics/u_character/cct_manager.h"
#include "physics/world/scene_releases.h"

namespace {

// Takes the entries out under the lock and leaves the queue reserved for a quarter more.
template <class T> void take_out(spin_lock& lock, u_vector<T>& queue, u_vector<T>& out) {
    lock_guard<spin_lock> g(lock);
    // Only the swap and the reserve happen under the spin lock. The caller works through the
    // entries with it released, so a handler may add to the same queue, as the release pass of
    // process_queues does.
    out.swap(queue);
    // The product is taken in 64 bits so a large count cannot wrap: 40 taken entries reserve room
    // for 50, and 3 reserve 3 (15 / 4).
    queue.reserve(uint64_t(out.size()) * 5 / 4);
}

template <class T> uint32_t size_under(spin_lock& lock, const u_vector<T>& queue) {
    lock_guard<spin_lock> g(lock);
    return queue.size();
}

} // namespace

// Turns an SDK trigger pair into entries that process_queues dispatches later. They hold weak
// links, so an element may die in between and its report is then dropped.
void cnx_world::queue_trigger_event(px::shape* trigger, px::shape* other, bool found, bool lost) {
    if (!trigger || !other || !trigger->user_data || !other->user_data) return;
    auto* te = static_cast<physics_element*>(trigger->user_data);
    auto* oe = static_cast<physics_element*>(other->user_data);
    if (te->is_dying()) return;
    weak_ref tl, ol;
    tl.set_object(te);
    ol.set_object(oe);
    lock_guard<spin_lock> g(trigger_lock_);
    // Kind 0 is an enter and 1 a leave, as dispatch_trigger_event reads them. A pair both found
    // and lost in one report queues the enter first.
    if (found) triggers_.push_back(trigger_entry{this, tl, ol, 0});
    if (lost) triggers_.push_back(trigger_entry{this, tl, ol, 1});
}

void cnx_world::on_sleep_state(px::rigid_actor* actor, bool awake) {
    if (!actor || !actor->user_data) return;
    px::scene* s = actor->get_scene();
    // The read lock covers just the SDK reads and is let go before the timer and queue locks are
    // taken.
    if (s) s->lock_read();
    const uint32_t shapes = actor->shape_count();
    px::shape* first = nullptr;
    if (shapes) actor->get_shapes(&first, 1);
    px::rigid_dynamic* d = actor->as_dynamic();
    const bool kinematic = d && (d->body_flags() & px::body_kinematic);
    if (s) s->unlock_read();
    if (!shapes || !first || !first->user_data || kinematic) return;
    // The shape's record, as the pose pass reads it.
    auto* element = static_cast<physics_element*>(first->user_data);
    if (element->is_dying()) return;
    // Only waking starts a timer: 7 seconds for shells flagged for quick sleep, 15 for the rest.
    // The entry queued below is made for either change of state.
    if (awake) start_sleep_timer(*element, (element->shell_flags & shell_quick_sleep) ? 7000 : 15000);
    weak_ref link;
    link.set_object(element);
    lock_guard<spin_lock> g(sleep_lock_);
    sleeps_.push_back(sleep_entry{this, link});
}

// Keeps at most one timer per element. While element_sleep_timer is set, another start only asks
// for a restart and its timeout is ignored: a 15000 ms timer started again with 7000 still runs
// 15000 ms from the restart.
void cnx_world::start_sleep_timer(physics_element& element, uint32_t timeout_ms) {
    if (element.test_flags(element_sleep_timer)) {
        element.set_flags(element_restart_timer);
        return;
    }
    element.set_flags(element_sleep_timer);
    weak_ref link;
    link.set_object(&element);
    // This lock guards new_timers_ alone. New timers wait there so that a callback never changes
    // running_timers_ while update_sleep_timers walks it.
    lock_guard<spin_lock> g(timer_lock_);
    new_timers_.push_back(sleep_timer{link, services_.engine_ms(), timeout_ms});
}

void cnx_world::update_sleep_timers() {
    {
        lock_guard<spin_lock> g(timer_lock_);
        for (sleep_timer& t : new_timers_)
            running_timers_.push_back(static_cast<sleep_timer&&>(t));
        new_timers_.clear();
    }
    const uint32_t now = services_.engine_ms();
    for (uint32_t i = 0; i < running_timers_.size();) {
        sleep_timer& t = running_timers_[i];
        ref_ptr<physics_element> e = t.element.lock<physics_element>();
        if (!e) {
            running_timers_.erase(i);
            continue;
        }
        // The restart is applied before the expiry test, so an element woken again since the last
        // pass is not put to sleep by its old start time.
        if (e->test_flags(element_restart_timer)) {
            t.start = now;
            e->clear_flags(element_restart_timer);
        }
        // Unsigned subtraction stays right when the millisecond clock wraps: start 0xFFFFFF00 and
        // now 0x100 give 512. The limit itself is not yet expiry, so 15000 ms ends at 15001.
        if (uint32_t(now - t.start) > t.timeout) {
            e->go_to_sleep();
            e->clear_flags(element_sleep_timer);
            running_timers_.erase(i);
            continue;
        }
        ++i;
    }
}

// Takes strong references, which keep all three objects alive until process_queues frees the taken
// entries.
void cnx_world::queue_release(physics_element* element, ref_counted* second, ref_counted* third) {
    release_entry e{this, ref_ptr<physics_element>(element), ref_ptr<ref_counted>(second),
                    ref_ptr<ref_counted>(third)};
    lock_guard<spin_lock> g(release_lock_);
    releases_.push_back(static_cast<release_entry&&>(e));
}

void cnx_world::queue_character_notice(character_physics* object) {
    weak_ref link;
    link.set_object(object);
    lock_guard<spin_lock> g(character_lock_);
    characters_.push_back(character_entry{this, link});
}

void cnx_world::drain_character_queue() {
    u_vector<character_entry> taken;
    take_out(character_lock_, characters_, taken);
    for (character_entry& e : taken)
        if (e.world)
            if (ref_ptr<character_physics> o = e.object.lock<character_physics>()) o->apply_pending_state();
    taken.free();
}

// The entry holds a bare pointer, so drop_limit_blends has to remove it before the shell is
// destroyed. False means a null shell or a failed push.
bool cnx_world::add_limit_blend(cphysics_shell* shell, uint32_t start, uint32_t finish) {
    if (!shell) return false;
    lock_guard<spin_lock> g(blend_lock_);
    return blends_.push_back(limit_blend{shell, start, finish});
}

uint32_t cnx_world::limit_blend_count() {
    lock_guard<spin_lock> g(blend_lock_);
    uint32_t n = blends_.size();
    for (const limit_blend& b : blends_running_)
        n += b.shell != nullptr;
    return n;
}

uint32_t cnx_world::drop_limit_blends(const cphysics_shell* shell) {
    lock_guard<spin_lock> g(blend_lock_);
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < blends_.size();)
        if (blends_[i].shell == shell) {
            blends_.erase(i);
            ++dropped;
        } else {
            ++i;
        }
    // Running entries are blanked, not erased: run_limit_blends walks them by index and releases
    // the lock between entries, so an erase could make it skip one.
    for (limit_blend& b : blends_running_)
        if (b.shell == shell) {
            b.shell = nullptr;
            ++dropped;
        }
    return dropped;
}

void cnx_world::run_limit_blends() {
    {
        lock_guard<spin_lock> g(blend_lock_);
        if (blends_.empty()) return;
        // blends_running_ is empty between passes, so the swap leaves blends_ empty to collect
        // blends added during this one.
        blends_running_.swap(blends_);
    }
    for (uint32_t i = 0;; ++i) {
        limit_blend b;
        {
            lock_guard<spin_lock> g(blend_lock_);
            if (i >= blends_running_.size()) break;
            b = blends_running_[i];
        }
        // Shells are cleared and destroyed on this thread (the deferred destruction follows this
        // pass), so an entry still named here names a live shell.
        if (!b.shell) continue;
        // Called without the lock, on a copy of the entry, so blends can be added or dropped
        // meanwhile. A drop during the call stays in force, since nothing writes the shell pointer
        // back.
        const bool more = b.shell->ragdoll_limit_blend(b.start, b.finish);
        lock_guard<spin_lock> g(blend_lock_);
        if (!more) blends_running_[i].shell = nullptr;
    }
    // The ones still running go back before any added meanwhile, in their order.
    lock_guard<spin_lock> g(blend_lock_);
    uint32_t n = 0;
    // Closes the gaps in place and keeps the order: A, null, C becomes A, C with n = 2.
    for (uint32_t i = 0; i < blends_running_.size(); ++i)
        if (blends_running_[i].shell) blends_running_[n++] = blends_running_[i];
    blends_running_.resize(n);
    uint32_t lost = 0;
    for (const limit_blend& b : blends_)
        if (!blends_running_.push_back(b)) ++lost;
    if (lost) log_printf("!P %u ragdoll limit blends dropped: out of memory", lost);
    blends_.swap(blends_running_);
    blends_running_.clear();
}

void cnx_world::process_queues() {
    lock_guard<named_lock> g(lock());
    links().update(services_.frame_counter(), services_.frame_seconds());
    run_limit_blends();
    {
        u_vector<trigger_entry> taken;
        take_out(trigger_lock_, triggers_, taken);
        for (trigger_entry& e : taken) {
            if (!e.world) continue;
            ref_ptr<physics_element> t = e.trigger.lock<physics_element>();
            ref_ptr<physics_element> o = e.other.lock<physics_element>();
            // A side that went between the step and now drops the report.
            if (t && o && t->owner() && o->owner()) dispatch_trigger_event(*t, *o, e.kind);
        }
        taken.free();
    }
    {
        u_vector<sleep_entry> taken;
        take_out(sleep_lock_, sleeps_, taken);
        for (sleep_entry& e : taken)
            if (e.world)
                if (ref_ptr<physics_element> el = e.element.lock<physics_element>()) dispatch_wake_event(*el);
        taken.free();
    }
    {
        u_vector<release_entry> taken;
        take_out(release_lock_, releases_, taken);
        for (release_entry& e : taken) {
            if (!e.world || !e.element) continue;
            // Still in use: the queue keeps its reference for another frame.
            if (e.element->test_flags(element_in_use)) queue_release(e.element.get(), nullptr, nullptr);
        }
        taken.free(); // drops the references: objects nobody else holds go now
    }
    dispatch_impacts();
    process_bottom_plane_touches();
    // Tells step that these results have been handled, so active_pose_pass does not run on them
    // again; the simulator loop clears the flag after its next step.
    results_consumed_.store(true, std::memory_order_release);
}

// Drops trigger and sleep entries without dispatching them. Releases and character notices stay
// queued.
void cnx_world::discard_queues() {
    lock_guard<named_lock> g(lock());
    u_vector<trigger_entry> t;
    take_out(trigger_lock_, triggers_, t);
    t.free();
    u_vector<sleep_entry> s;
    take_out(sleep_lock_, sleeps_, s);
    s.free();
}

// Each queue is locked in turn, so the sum is no snapshot of a single moment. Timers and limit
// blends are not counted.
uint32_t cnx_world::pending_count() const {
    auto* self = const_cast<cnx_world*>(this);
    return size_under(self->trigger_lock_, triggers_) + size_under(self->sleep_lock_, sleeps_) +
           size_under(self->release_lock_, releases_) + size_under(self->character_lock_, characters_);
}

void cnx_world::release_shape_deferred(px::shape* shape) {
    if (!shape) return;
    px::rigid_actor* a = shape->actor();
    // The scene is looked up before the detach, while the shape still has its actor. Without a
    // scene, or a list on it, the shape is released at once.
    px::scene* s = a ? a->get_scene() : nullptr;
    if (a) a->detach_shape(*shape, true);
    scene_release_list* list = releases_of(s);
    if (!list) {
        shape->release();
        return;
    }
    if (s == main_scene_ && controllers_) controllers_->invalidate_caches();
    // Given up at step count 100, the shape is stamped 104 and goes at the first purge with a
    // count of 105 or more. The caller must hold the scene's write lock, as none is taken here.
    list->queue_shape(shape, s->timestamp() + 4);
}

uint16_t cnx_world::default_group(const physics_owner* owner) const {
    // The leading :: is needed: inside the class the bare name finds this member and hides the
    // free function.
    return ::default_group(owner, services_);
}

uint8_t cnx_world::group_collides(uint16_t group, const physics_owner* owner, const void* argument) const {
    return ::group_collides(group, owner, argument, services_);
}
