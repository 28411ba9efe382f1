/*
 * Hands out physics models by name, reading each file either at once on the calling thread or
 * through the I/O queue, and sharing one kept model between the callers. A queued request moves
 * from reading_ to ready_ when its bytes arrive and to preparing_ when process_ready takes it;
 * there it becomes a model in loaded_ and its waiters are told. The lists change under lock_,
 * while parsing and SDK preparation run outside it. Models stay owned by the library until clear,
 * which first drains the pending requests.
 */
#include "physics/world/ph_model_library.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/async/async_queue.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "physics/descriptions/desc_actor.h"
#include "physics/descriptions/desc_collection.h"
#include "physics/descriptions/desc_mesh.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/descriptions/physics_model_file.h"
#include "physics/world/forms/cform.h"
#include "physics/world/forms/collision_mesh.h"
#include "physics/world/physics_services.h"
#include "physics/world/ph_model_validation.h"
#include "physics/world/px_object_utils.h"
#include "physics/world/scene_releases.h"
#include "platform/os/os_sync.h"

namespace {

// Compared for equality with the engine state, not tested as bits, so a state of 5 would match
// neither.
constexpr uint32_t state_map_loading = 1, state_save_loading = 4;

} // namespace

// ---- ph_model -------------------------------------------------------------------------------------

ph_model::~ph_model() {
    // Deletes the description only. Convex meshes are given back by release_description, which
    // therefore runs before a model with a description is deleted; it leaves holder null and this
    // delete then does nothing.
    delete holder;
}

// Gives back what prepare created for the description, then drops the description itself. A model
// without a holder or without a parsed description passes through, so failed reads can use it too,
// and a second call finds nothing left to do.
void ph_model::release_description(px::scene* main) {
    if (holder && holder->desc()) {
        NX_SDK_DESC& d = *holder->desc();
        px::scene_write_lock g(main);
        scene_release_list* list = releases_of(main);
        // The triangle meshes stay with the cache's parts, which release them.
        for (NX_TRIANGLE_MESH_DESC* t : d.triangle_meshes)
            if (t) t->mesh = nullptr;
        for (NX_CONVEX_MESH_DESC* c : d.convex_meshes) {
            auto* m = static_cast<px::convex_mesh*>(c ? c->mesh : nullptr);
            if (m) {
                // The layer keeps a convex mesh alive while shapes use it.
                m->release();
                // Cleared so that the record does not keep a pointer to a mesh whose reference has
                // just been given up.
                c->mesh = nullptr;
            } else if (list) {
                list->purge(main->timestamp());
            }
        }
    }
    delete holder;
    holder = nullptr;
}

// ---- reads -----------------------------------------------------------------------------------------

class ph_model_library::model_read final : public io_request {
  public:
    model_read(ph_model_library& lib, request* r) : io_request(r->path), lib_(lib), r_(r) {}
    // Runs on the main thread: the bytes (unpacked on the I/O threads) go to the request.
    void complete() override {
        io_bytes* bytes = data();
        // The request gets a reference of its own, as it uses the bytes in process_ready, after
        // this read has completed; free_request drops it.
        if (bytes) bytes->add_ref();
        lib_.read_done(r_, bytes);
    }

  private:
    ph_model_library& lib_;
    request* r_;
};

// Moves the request from reading_ to ready_ under one lock, so a search by name never finds it in
// neither list. A null buffer is passed on as well: read_model then reads the file itself.
void ph_model_library::read_done(request* r, io_bytes* bytes) {
    std::lock_guard<spin_lock> g(lock_);
    r->buffer = bytes;
    for (uint32_t i = 0; i < reading_.size(); ++i)
        if (reading_[i] == r) {
            reading_.erase(i);
            break;
        }
    ready_.push_back(r);
}

// Undoes the mem_alloc and placement new of find_or_request, hence the explicit destructor call.
// The request must already be out of the lists, or leave them under the same lock.
void ph_model_library::free_request(request* r) {
    if (!r) return;
    if (r->buffer) r->buffer->release();
    r->~request();
    mem_free(r);
}

// ---- library ---------------------------------------------------------------------------------------

ph_model_library::~ph_model_library() {
    // Must come first: queued reads hold a reference to this library and a bare pointer to their
    // request, so none may be outstanding when the lists go.
    clear();
    loaded_.free();
    missing_.free();
    reading_.free();
    ready_.free();
    preparing_.free();
}

// Has three outcomes: a kept model is returned; null with read_now empty means the waiter was
// queued, or the request could not be made; null with read_now set means the caller has to read
// the file now.
ph_model* ph_model_library::find_or_request(const str_shared& name, const ph_model_waiter& waiter,
                                            request*& read_now) {
    read_now = nullptr;
    std::lock_guard<spin_lock> g(lock_);
    for (ph_model* m : loaded_)
        if (m->name == name) return m;
    for (u_vector<request*>* list : {&reading_, &ready_, &preparing_})
        for (request* r : *list)
            if (r->name == name) {
                // A second request for a name joins the first, so the file is read once. Waiters
                // are not compared: one that asks twice is listed twice and told twice.
                r->waiters.push_back(waiter);
                return nullptr;
            }
    const uint32_t state = services_.engine_state();
    async_queue* queue = services_.io_queue();
    const bool at_once = state == state_map_loading || state == state_save_loading || !queue;
    void* mem = mem_alloc(sizeof(request), "ph_model_request");
    if (!mem) return nullptr;
    request* r = new (mem) request;
    r->name = name;
    make_physics_model_path(name.c_str(), r->path, physics_model_extension);
    // Only packed files go through the queue; loose ones, and everything asked for during the two
    // loading states or without a queue, are read by the caller.
    if (!at_once && files_->packed(r->path)) {
        r->waiters.push_back(waiter);
        auto* read = new (std::nothrow) model_read(*this, r);
        // Listed before it is pushed, so that read_done finds the request in reading_ however soon
        // the read completes.
        if (read && reading_.push_back(r)) {
            queue->push(read);
            return nullptr;
        }
        delete read;
        free_request(r);
        return nullptr;
    }
    // This request is in no list and its waiter is not recorded, since the caller gets the model
    // directly. The caller owns it and must free it, and a second thread asking for the same name
    // meanwhile gets a request of its own.
    read_now = r;
    return nullptr;
}

ph_model* ph_model_library::get(const str_shared& name, const ph_model_waiter& waiter) {
    request* r = nullptr;
    if (ph_model* found = find_or_request(name, waiter, r)) return found;
    if (!r) return nullptr;
    // Read at once (a loose file always is), outside the lock, so other threads keep finding their
    // models meanwhile; a missing one gives an empty model, whenever asked.
    ph_model* m = files_->exists(r->path) ? read_model(*r) : nullptr;
    std::lock_guard<spin_lock> g(lock_);
    // Another thread may have read the same model meanwhile: the first one kept stays.
    for (ph_model* k : loaded_)
        if (k->name == name) {
            if (m) {
                m->release_description(scene_);
                delete m;
            }
            free_request(r);
            return k;
        }
    if (m) {
        m = keep(m);
    } else {
        // Empty models are kept apart from loaded_, which is the list searched by name, so a later
        // get of this name looks for the file again. missing_ owns them until clear.
        m = new (std::nothrow) ph_model(name, nullptr);
        if (m && !missing_.push_back(m)) {
            delete m;
            m = nullptr;
        }
        debug_msg("! physx model file [%s] does not exists!", r->path);
    }
    // Freed only here because the message above still prints the request's path.
    free_request(r);
    return m;
}

// Both callers hold lock_. Takes ownership either way: when the list cannot grow, the model is
// released and null comes back, so the old pointer must not be used afterwards.
ph_model* ph_model_library::keep(ph_model* m) {
    if (!loaded_.push_back(m)) {
        m->release_description(scene_);
        delete m;
        return nullptr;
    }
    last_ = m;
    return m;
}

// Returns null only when the model itself cannot be allocated. A file that cannot be read or
// parsed still gives a model, with a null holder; it is kept like any other, so later gets return
// it without another read.
ph_model* ph_model_library::read_model(request& r) {
    auto* m = new (std::nothrow) ph_model(r.name, new (std::nothrow) NX_SDK_HOLDER);
    if (!m) return nullptr;
    bool ok = false;
    if (m->holder) {
        if (r.buffer) {
            const desc_memory_block block{r.buffer->data(), r.buffer->size()};
            ok = load_physics_description(r.path, *m->holder, desc_kind_binary_swapped, &block);
        } else {
            u_vector32<uint8_t> bytes;
            if (files_->read(r.path, false, bytes)) {
                const desc_memory_block block{bytes.data(), bytes.size()};
                ok = load_physics_description(r.path, *m->holder, desc_kind_binary_swapped, &block);
            } else {
                log_printf("!![PhysX] physics model file [%s] cannot be read", r.path);
            }
        }
    }
    if (ok && m->holder->desc())
        prepare(*m, r.path);
    else
        m->release_description(scene_); // a refused file keeps no half-read description
    return m;
}

// Links the parsed records to SDK objects. The order matters: materials and meshes are made first,
// and shapes copy the mesh pointers last. Without an SDK the creation steps are skipped, but
// validation and the copying still run.
void ph_model_library::prepare(ph_model& m, const char* path) {
    NX_SDK_DESC& d = *m.holder->desc();
    if (sdk_) {
        // Materials: one SDK material per distinct description, the first of an index wins.
        for (NX_COLLECTION_DESC* c : d.models) {
            if (!c) continue;
            struct entry {
                uint16_t index;
                px::material* material;
            };
            // Built anew for each collection, so the same index may name different materials in
            // two collections of one file.
            u_vector<entry> by_index;
            for (NX_MATERIAL_DESC* md : c->materials) {
                if (!md) continue;
                material_desc want;
                want.static_friction = md->static_friction;
                want.dynamic_friction = md->dynamic_friction;
                want.restitution = md->restitution;
                want.flags = md->px_flags;
                want.friction_combine = px::combine_mode(md->friction_combine_mode);
                want.restitution_combine = px::combine_mode(md->restitution_combine_mode);
                px::material* pm = find_equal_material(*sdk_, want);
                if (!pm) pm = create_physx_material(*sdk_, want);
                if (!pm) continue;
                pm->user_data = nullptr;
                bool known = false;
                for (const entry& e : by_index)
                    known = known || e.index == md->index;
                // With two materials of index 3, the second is still looked up or created, but
                // shapes of index 3 get the first.
                if (!known) by_index.push_back({md->index, pm});
            }
            for (NX_ACTOR_DESC* a : c->actors) {
                if (!a) continue;
                for (NX_SHAPE_DESC* s : a->shapes) {
                    if (!s) continue;
                    s->material = nullptr;
                    for (const entry& e : by_index)
                        if (e.index == s->material_index) {
                            s->material = e.material;
                            break;
                        }
                    // An index the model lists no material for takes material 0; the rest reads on.
                    if (!s->material) {
                        log_printf(
                            "! physics model '%s': material index %u of a shape of [%s] is not among its "
                            "%u materials; material 0 used",
                            path, uint32_t(s->material_index), a->name.c_str(), c->materials.size());
                        s->material = fallback_;
                    }
                }
            }
        }
        // Triangle meshes are shared through the cache under the model's path; the entry stays
        // there, the reference here is not kept.
        if (meshes_ && !d.triangle_meshes.empty())
            meshes_->physics_model_mesh(path, d.triangle_meshes.begin(), d.triangle_meshes.size());
        // Vertices are passed straight from the description. Records that already have a mesh, or
        // have no points, are left alone.
        for (NX_CONVEX_MESH_DESC* c : d.convex_meshes)
            if (c && !c->mesh && c->points && c->vertex_count)
                c->mesh = sdk_->create_convex_mesh(static_cast<const px::vec3*>(c->points), c->vertex_count);
    }
    validate_joints(d, path);
    validate_materials(d, path);
    // Shapes take the SDK meshes of the mesh records they name.
    for (NX_COLLECTION_DESC* c : d.models) {
        if (!c) continue;
        for (NX_ACTOR_DESC* a : c->actors) {
            if (!a) continue;
            for (NX_SHAPE_DESC* s : a->shapes) {
                if (!s) continue;
                // Needed because creation stored the mesh in the shared record, while the shape's
                // geometry has its own pointer.
                if (s->geometry.type == px::geometry_type::convex_mesh && s->convex_mesh)
                    s->geometry.convex = static_cast<px::convex_mesh*>(s->convex_mesh->mesh);
                if (s->geometry.type == px::geometry_type::triangle_mesh && s->triangle_mesh)
                    s->geometry.mesh = static_cast<px::triangle_mesh*>(s->triangle_mesh->mesh);
            }
        }
    }
}

// Turns the requests whose bytes have arrived into models and tells their waiters. Requests
// completing during the call gather in ready_ for the next one.
void ph_model_library::process_ready() {
    struct notice {
        ph_model_waiter waiter;
        ph_model* model;
    };
    u_vector32<notice> notices;
    {
        std::lock_guard<spin_lock> g(lock_);
        preparing_.swap(ready_);
    }
    // The bytes are in: the descriptions are made outside the lock, then kept under it. Meanwhile
    // the requests stay listed, so a get of the same name waits for them.
    for (uint32_t i = 0;; ++i) {
        request* r = nullptr;
        {
            std::lock_guard<spin_lock> g(lock_);
            if (i < preparing_.size()) r = preparing_[i];
        }
        if (!r) break;
        ph_model* m = read_model(*r);
        // Keeping the model and collecting its waiters happen under one lock: a get before this
        // point adds its waiter to the list read here, and one after it finds the model in
        // loaded_, so no waiter falls between.
        std::lock_guard<spin_lock> g(lock_);
        if (m) m = keep(m);
        if (m)
            for (const ph_model_waiter& w : r->waiters)
                notices.push_back({w, m});
    }
    {
        std::lock_guard<spin_lock> g(lock_);
        // Freed and unlisted under the same lock, so a search by name cannot reach a freed
        // request.
        for (request* r : preparing_)
            free_request(r);
        preparing_.clear();
    }
    // Called without lock_, so a waiter may ask the library for another model from its callback.
    // Waiters are held weakly: one that has gone is skipped, and the locked reference keeps a live
    // one in place during the call. A shell is tried first, a form only when there is no shell.
    for (notice& n : notices) {
        if (ref_ptr<physics_shell_holder> s = n.waiter.shell.lock<physics_shell_holder>())
            s->on_model_ready(*n.model);
        else if (ref_ptr<cform> f = n.waiter.form.lock<cform>())
            f->on_model_ready();
    }
}

// Waits until no read is outstanding, then deletes every model, so pointers handed out earlier
// become invalid. Waiters of the drained requests are still told.
void ph_model_library::clear() {
    for (;;) {
        {
            std::lock_guard<spin_lock> g(lock_);
            if (reading_.empty() && ready_.empty()) break;
        }
        process_ready();
        // Completions dispatched here call read_done, which takes lock_ itself; the guard above
        // must have ended by now.
        if (async_queue* q = services_.io_queue()) q->dispatch_completed(0xFFFFFFFFu);
        taskpool* tasks = services_.tasks();
        // Helps with pending tasks while waiting and gives up the time slice only when there was
        // none to run.
        if (!tasks || (!tasks->run_one() && !tasks->run_low_one())) plat::thread_offer_slice();
    }
    std::lock_guard<spin_lock> g(lock_);
    for (u_vector<ph_model*>* list : {&loaded_, &missing_}) {
        for (ph_model* m : *list) {
            m->release_description(scene_);
            delete m;
        }
        list->clear();
    }
    // It pointed at one of the models just deleted.
    last_ = nullptr;
}
