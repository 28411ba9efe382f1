/*
 * Queues requests for parts of resources under one spin lock and later hands the whole queue to
 * the registered streamers in a single pass. Each queued entry owns one reference on its resource,
 * and that reference is released once, when the entry leaves the queue through a prefetch, a clear
 * or the removal of its streamer. The queue is emptied under the lock, while streaming and
 * releasing happen after it is dropped. Streamers are held as plain pointers, so one must be
 * removed before it is destroyed.
 */
#include "urender/textures/render_resources.h"

#include <algorithm>
#include <mutex>

render_resources::~render_resources() {
    clear();
    streamers_.free();
}

// Registering a streamer twice succeeds and leaves a single entry, so prefetch_level serves it
// once per pass.
bool render_resources::add_streamer(resource_streamer* s) {
    if (!s) return false;
    std::lock_guard<spin_lock> g(lock_);
    for (resource_streamer* x : streamers_)
        if (x == s) return true;
    return streamers_.push_back(s) != nullptr;
}

void render_resources::remove_streamer(resource_streamer* s) {
    // Entries are moved here first so that their releases, which may destroy a resource, run
    // without the spin lock held.
    u_vector32<part_request> dropped;
    {
        std::lock_guard<spin_lock> g(lock_);
        for (uint32_t i = 0; i < streamers_.size(); ++i)
            if (streamers_[i] == s) {
                streamers_.erase(i);
                break;
            }
        // Its requests can no longer be issued.
        for (uint32_t i = 0; i < pending_.size();)
            if (pending_[i].streamer == s) {
                dropped.push_back(pending_[i]);
                pending_.erase(i);
            } else {
                // Advance only when nothing was erased, since an erase puts another entry at index
                // i.
                ++i;
            }
    }
    for (part_request& r : dropped)
        r.resource->release();
}

bool render_resources::request_part(resource_streamer* s, render_resource* r, uint16_t part) {
    if (!s || !r) return false;
    // The reference is taken before the entry becomes visible: once the lock drops, another thread
    // may take the queue and release it.
    r->add_ref();
    bool kept = false;
    {
        std::lock_guard<spin_lock> g(lock_);
        kept = pending_.push_back(part_request{s, r, part}) != nullptr;
    }
    if (!kept) r->release();
    return kept;
}

uint32_t render_resources::pending_count() {
    std::lock_guard<spin_lock> g(lock_);
    return pending_.size();
}

void render_resources::clear() {
    u_vector32<part_request> taken;
    {
        std::lock_guard<spin_lock> g(lock_);
        taken = static_cast<u_vector32<part_request>&&>(pending_);
        pending_ = u_vector32<part_request>();
    }
    for (part_request& r : taken)
        r.resource->release();
    taken.free();
}

uint32_t render_resources::prefetch_level() {
    u_vector32<part_request> taken;
    u_vector<resource_streamer*> streamers;
    {
        std::lock_guard<spin_lock> g(lock_);
        taken = static_cast<u_vector32<part_request>&&>(pending_);
        pending_ = u_vector32<part_request>();
        for (resource_streamer* s : streamers_)
            streamers.push_back(s);
    }
    // Grouped by streamer and resource, parts ascending within a resource.
    std::sort(taken.begin(), taken.end(), [](const part_request& a, const part_request& b) {
        // Addresses serve only to bring equal streamers and resources together; they also leave
        // the `asked` list ascending, as stream_rest_whole expects.
        if (a.streamer != b.streamer) return a.streamer < b.streamer;
        if (a.resource != b.resource) return a.resource < b.resource;
        return a.part < b.part;
    });
    uint32_t issued = 0;
    u_vector32<uint16_t> parts;
    u_vector32<const render_resource*> asked;
    for (resource_streamer* s : streamers) {
        asked.clear();
        // The loop header has no increment: either the skip or the inner loop moves i. Parts 3, 3,
        // 7 of one resource reach the streamer as 3, 7 and add 2 to the count.
        for (uint32_t i = 0; i < taken.size();) {
            if (taken[i].streamer != s) {
                ++i;
                continue;
            }
            render_resource* r = taken[i].resource;
            parts.clear();
            for (; i < taken.size() && taken[i].streamer == s && taken[i].resource == r; ++i)
                if (parts.empty() || parts[parts.size() - 1] != taken[i].part) parts.push_back(taken[i].part);
            s->stream_parts(r, parts.data(), parts.size());
            issued += parts.size();
            asked.push_back(r);
        }
        // Called even when `asked` is empty, so a streamer without requests still brings in its
        // whole kind.
        s->stream_rest_whole(asked.data(), asked.size());
    }
    // The second pass brings in what the first one's moves left room for.
    for (int pass = 0; pass < 2; ++pass)
        for (resource_streamer* s : streamers)
            for (uint32_t turn = 0; turn < max_turns && s->stream_step(); ++turn) {
            }
    // The references last until both passes are over, which keeps the resources alive while they
    // stream. Requests of an unregistered streamer are released here without being issued.
    for (part_request& r : taken)
        r.resource->release();
    taken.free();
    return issued;
}
