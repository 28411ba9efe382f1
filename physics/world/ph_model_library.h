// The physics model library: the world's models read from ".pbi33x" files ("content\meshes\" +
// the name cut at its last "." + ".pbi33x"), each loaded once and kept until the world is cleared,
// with its materials made, its convex and triangle meshes cooked into SDK meshes and its values
// checked. While a map or a saved game loads (engine states 1 and 4), or without an I/O queue, a
// model is read at once; otherwise a packed file is read on the I/O threads (LZ4 packed files are
// unpacked there) and whoever asked meanwhile is told, in the order they asked, once the next
// process_ready has prepared it.
//
// A missing file gives an empty model (no description) that is not kept among the loaded ones:
// each request makes another; they are freed by clear. A file the reader refuses gives a kept
// model without a description.
//
// Threads: get from any thread; process_ready, clear and read completions on the main thread. The
// library's spin lock guards its lists only: files are read and descriptions made outside it, so a
// load never holds up another thread's lookup; waiters are told after it is released, so that they
// may ask for models again.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class NX_SDK_HOLDER;
class async_queue;
class collision_form_files;
class collision_mesh_cache;
class io_bytes;
class physics_services;
namespace px {
class physics;
class scene;
class material;
} // namespace px

class ph_model {
  public:
    ph_model(const str_shared& model_name, NX_SDK_HOLDER* description)
        : holder(description), name(model_name) {}
    ~ph_model();
    ph_model(const ph_model&) = delete;
    ph_model& operator=(const ph_model&) = delete;
    // Hands the model's convex meshes back and destroys the description (its triangle meshes are
    // the collision mesh cache's); the model stays, without one.
    void release_description(px::scene* main);

    NX_SDK_HOLDER* holder;
    str_shared name;
};

class shell_ray_source;
struct collision_box;
struct ray_hit_sink;

// The object that holds an entity's physics shell, as the world's forms and models meet it (the
// shells' owner implements it).
class physics_shell_holder : public ref_object {
  public:
    // The model the shell waited for is ready: the shell is built again from it.
    virtual void on_model_ready(ph_model& model) = 0;
    // The shell as ray tests see it; null while there is none.
    virtual const shell_ray_source* shell_rays() const = 0;
    // What of the shell overlaps the box, to the sink.
    virtual bool shell_box_query(const collision_box& box, const ray_hit_sink& sink) const = 0;
};

// Who waits for a model: a shell's holder, or a form (told through cform::on_model_ready).
struct ph_model_waiter {
    weak_ref shell;
    weak_ref form;
};

class ph_model_library {
  public:
    // `files` tells whether the packages hold a model file and reads the ones read at once.
    ph_model_library(physics_services& services, collision_form_files& files)
        : services_(services), files_(&files) {}
    ~ph_model_library();
    ph_model_library(const ph_model_library&) = delete;
    ph_model_library& operator=(const ph_model_library&) = delete;

    // `meshes`: where the models' triangle meshes are shared (null: they are not made).
    void bind(px::physics* sdk, px::scene* main, px::material* fallback, collision_mesh_cache* meshes) {
        sdk_ = sdk;
        scene_ = main;
        fallback_ = fallback;
        meshes_ = meshes;
    }
    void set_files(collision_form_files& files) { files_ = &files; }

    // The loaded model, or null while its file is read (the waiter is told then).
    ph_model* get(const str_shared& name, const ph_model_waiter& waiter);
    // The model loaded last: callers asking for its name use it without get.
    ph_model* last() const { return last_; }
    // Prepares every model whose file has been read, then tells its waiters.
    void process_ready();
    // Waits for the reads outstanding (preparing them and telling their waiters), then releases
    // every model; last reads null afterwards.
    void clear();

    uint32_t loaded_count() const { return loaded_.size(); }
    uint32_t pending_count() const { return reading_.size() + ready_.size() + preparing_.size(); }

  private:
    struct request {
        u_vector<ph_model_waiter> waiters;
        io_bytes* buffer = nullptr;
        str_shared name;
        char path[260] = {};
    };
    class model_read;
    friend class model_read;

    // Under the lock: the model kept, or a request for the caller to read at once (else null).
    ph_model* find_or_request(const str_shared& name, const ph_model_waiter& waiter, request*& read_now);
    // Reads and prepares the model of a request, outside the lock; not yet kept.
    ph_model* read_model(request& r);
    // Under the lock: joins the loaded models (null, and the model gone, when the list cannot grow).
    ph_model* keep(ph_model* m);
    void prepare(ph_model& m, const char* path);
    void read_done(request* r, io_bytes* bytes);
    static void free_request(request* r);

    physics_services& services_;
    collision_form_files* files_;
    px::physics* sdk_ = nullptr;
    px::scene* scene_ = nullptr;
    px::material* fallback_ = nullptr;
    collision_mesh_cache* meshes_ = nullptr;
    spin_lock lock_;
    u_vector<ph_model*> loaded_;
    u_vector<ph_model*> missing_; // the empty models of missing files, never among the loaded
    ph_model* last_ = nullptr;
    u_vector<request*> reading_;
    u_vector<request*> ready_;
    // Read requests whose models process_ready is making.
    u_vector<request*> preparing_;
};
