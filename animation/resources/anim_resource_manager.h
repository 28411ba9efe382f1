// anim_resource_manager: the one owner of the shared animation resources: skeletons, the animation
// side of models, hit presets, sequence sets, FaceFX actors and the skeletons' animation graphs. Each loads
// once per name and sits in a registry sorted by the address of its name's shared entry, so look-ups compare
// handles, never texts. Each registry entry holds one reference; holders take their own. The manager also
// creates and destroys the skeleton instances of models, reports what is still held when it is purged, keeps
// the playing-motion pool and the motion prefetch lists of the level loads.
//
// Flags of get_skeleton, get_model and model_creation_desc: shared (look the name up first and
// register what is loaded), reload (skip the look-up but register, replacing the registry's
// reference; holders of the old resource keep it). With neither the resource is private.
//
// One process-wide manager, published by the engine's module start (anim_manager()); tests build
// their own over their own file system and records.
//
// Threads: the registries and the request lists are used by the loading thread and by model
// creation on the render side, which may run on other threads, so one lock guards them (a skeleton
// that loads announces its motions under it). Counts are atomic; the pool has its own spin lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "animation/graph/anim_node_registry.h"
#include "animation/model/model_manager.h"
#include "animation/resources/motion_requests.h"
#include "animation/resources/playing_motion_pool.h"
#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class async_queue;
class config_records;
class facefx_actor;
class facefx_kit;
class hit_preset;
class memory_reader;
class model_resource;
class motion;
class motion_set;
class sequence_set;
class skeleton;
class skeleton_instance;
class state_node;
class vfs;

enum anim_resource_flags : uint32_t {
    anim_flag_shared = 1u << 0,
    anim_flag_reload = 1u << 2,
};

// A creator's override of a model's names; an empty name overrides nothing.
struct model_creation_override {
    str_shared hit_preset_name;
    str_shared extra_name;
};

struct model_creation_options {
    const model_creation_override* low = nullptr;  // lower priority
    const model_creation_override* high = nullptr; // higher priority
};

// What the render side passes with a skinned model it creates.
struct model_creation_desc {
    str_shared name;
    const model_creation_options* options = nullptr;
    // The render side's size factor from the model's header (1 - its level-of-detail bias); the
    // animation side does not read it.
    float size_factor = 1.0f;
    uint32_t flags = anim_flag_shared;
};

// Where the manager reads from; null members take the process's file system and records.
struct anim_resource_context {
    vfs* fs = nullptr;
    config_records* config = nullptr;
    async_queue* queue = nullptr;
    // Makes the FaceFX actors; without one no actor is made.
    facefx_kit* facefx = nullptr;
};

class anim_resource_manager {
  public:
    explicit anim_resource_manager(const anim_resource_context& ctx = {});
    // Frees the registries (no report), the request lists and the pool's pages.
    virtual ~anim_resource_manager();
    anim_resource_manager(const anim_resource_manager&) = delete;
    anim_resource_manager& operator=(const anim_resource_manager&) = delete;

    // The process's manager (what the engine publishes).
    static anim_resource_manager& process();
    // Where it reads from from now on (the engine's start sets the process's I/O queue).
    void set_context(const anim_resource_context& ctx) { ctx_ = ctx; }
    const anim_resource_context& context() const { return ctx_; }

    // ---- the interface -----------------------------------------------------------------------
    // Registers the animation graph's node classes with node_classes(); the manager's construction
    // did so already, so a later call (the renderer's) changes nothing.
    virtual void init_node_classes() { register_anim_node_classes(node_classes_); }
    // purge(false) with its leak report; the speech-language flag is cleared, the node classes are
    // let go and the FaceFX kit is shut down.
    virtual void shutdown();
    // An instance of the model (loaded from reader when given, else from its file) bound to its
    // skeleton, hit preset and extra name; null with "Can't create model: %s" when the model
    // cannot be had.
    virtual skeleton_instance* create_instance(const str_shared& name, memory_reader* reader,
                                               const model_creation_desc& desc);
    // Deletes *pp (null does nothing) and clears it; the model outlives the instance's destructor.
    virtual void destroy_instance(skeleton_instance** pp);
    // The root of the instance's skeleton's graph, from "content\scripts\<skeleton>.bin" (its
    // section "skeleton", read by load_anim_graph). A registered graph is shared (the registry owns
    // it and notes the skeleton's name); uncached, a new graph is read for the caller, who destroys
    // it (destroy_anim_graph). Null without a file or section, or when the graph is refused:
    // nothing is cached, so the next request tries again.
    virtual state_node* get_skeleton_graph(skeleton_instance* inst, bool uncached);
    // The same for a skeleton through one of its models (the level load's graph search).
    state_node* get_skeleton_graph(model_resource* model, bool uncached);
    // free_all: every registry freed. Otherwise what only its registry holds goes silently and the
    // rest stays with one line each ("model leaked: %s : %d" ...), models first so their skeleton
    // references are gone before skeletons are examined.
    virtual void purge(bool free_all);
    // Frees the sequence sets; after a change of speech language the FaceFX actors too.
    virtual void clear_sequences();
    // Models only the registry holds, then skeletons only the registry holds, without a report.
    virtual void release_unused();
    virtual void release_unused_and_preload_facefx();
    virtual const motion* load_motion(motion_set* set, uint16_t id);
    virtual void unload_motion_set(motion_set* set);

    // ---- motion prefetch of level loads --------------------------------------------------------
    // A non-empty name, wanted in every skeleton that has a motion of that name.
    virtual void request_motion_name(const str_shared& name);
    // An empty skeleton name or one starting with "$" asks every skeleton; an unknown skeleton too.
    virtual void request_skeleton_motion(const str_shared& skeleton_name, const str_shared& motion_name);
    // Nothing for 0xFFFF; dropped when the list cannot grow.
    virtual void request_motion(skeleton* s, uint16_t id);
    virtual void request_model_motion(model_resource* m, uint16_t id);
    virtual void clear_requests();
    // The names and skeleton references announced since the last flush, dropped unflushed: a save
    // loaded into a running level leaves no flush behind it, and the references would keep
    // skeletons past the next level's release of unused ones.
    virtual void drop_caches();
    // The names the registered skeletons' driven bones twist with, and the motion aliases of the
    // models of those skeletons.
    virtual void gather_requests();
    // Resolves the pending names, then hands every touched skeleton's motion set its sorted ids;
    // with unload_others every other registered motion set unloads what was not asked for. Nothing
    // pending and no unload: nothing is touched.
    virtual void flush_requests(bool unload_others);
    virtual void flush_and_wait(bool unload_others);
    // Dispatches completions (100 at least a round) and sleeps 1 ms until the I/O queue is idle.
    virtual void wait_idle();
    // Empties every graph's skeleton-name list; the graphs stay.
    virtual void clear_graph_names();

    // ---- resources ---------------------------------------------------------------------------
    // Null when the skeleton file (or the given chunk) cannot be read or loaded. A given reader is a
    // counted one (the archive over it takes a reference), such as a model's chunk view.
    ref_ptr<skeleton> get_skeleton(const str_shared& name, memory_reader* reader, uint32_t flags);
    // A given reader is only read (it may live on the caller's stack); without one the file
    // "content\meshes\<name>.model" is read. Null when the model cannot be had.
    ref_ptr<model_resource> get_model(const str_shared& name, memory_reader* reader, uint32_t flags);
    // Null for an empty name; a missing file or one that gives no bone of the skeleton a factor
    // logs "!G Can't load hit factors preset: '%s'" and gives null.
    ref_ptr<hit_preset> get_hit_preset(const str_shared& name, skeleton* s);
    // The registered actor of the name, else one made from the skeleton's actor file of the current
    // speech language ("FX: Actor successfully created: %s / %s"); null silently when there is no
    // such file or the kit refuses it (nothing registered, the next request tries again).
    ref_ptr<facefx_actor> get_facefx_actor(const str_shared& name, const skeleton& s);
    // The registered set of the name, else a new one loaded from its file and registered whether or
    // not the file exists.
    ref_ptr<sequence_set> get_sequence_set(const str_shared& name, const model_resource* model);
    // Set by the sound side when it applies a new speech language.
    void note_speech_language_change() { speech_language_changed_ = true; }
    bool speech_language_changed() const { return speech_language_changed_; }
    // The language the actor files are read in; a different one counts as a change.
    void set_speech_language(const str_shared& language);

    anim_node_registry& node_classes() { return node_classes_; }
    // How often a graph file was read (cached or not; a missing file reads nothing), for tests.
    uint32_t graph_reads() const { return graph_reads_; }
    // The models the level keeps cached.
    model_manager& level_models() { return level_models_; }
    playing_motion_pool& motion_pool() { return pool_; }
    motion_request_list& requests() { return requests_; }

    // ---- for tests and reports ---------------------------------------------------------------
    uint32_t skeleton_count();
    uint32_t model_count();
    uint32_t hit_preset_count();
    uint32_t sequence_set_count();
    uint32_t facefx_actor_count();
    uint32_t skeleton_graph_count();
    // The names of the registered models that use the skeleton (empty when it is not registered).
    uint32_t skeleton_model_names(const str_shared& skeleton_name, str_shared* out, uint32_t capacity);

  protected:
    struct skeleton_entry {
        str_shared name;
        ref_ptr<skeleton> res;
        u_vector<str_shared> model_names; // sorted by handle, no repeats
    };
    struct model_entry {
        str_shared name;
        ref_ptr<model_resource> res;
    };
    struct preset_entry {
        str_shared name;
        ref_ptr<hit_preset> res;
    };
    struct sequence_entry {
        str_shared name;
        ref_ptr<sequence_set> res;
    };
    struct actor_entry {
        str_shared name;
        ref_ptr<facefx_actor> res;
    };
    struct graph_entry {
        str_shared name;                     // the skeleton the graph was loaded for
        state_node* root = nullptr;          // owned
        u_vector<str_shared> skeleton_names; // the skeletons that asked since the last clear
    };

    // The motions of a name in the skeleton: its motion, else every member of a collection of that
    // name (collections of collections down to a depth of 8, so one naming itself ends).
    void request_motion_by_name(skeleton* s, const str_shared& name, uint32_t depth = 0);
    // The motion and alias names of every motion alias of the entry's models (names of models no
    // longer registered are dropped from the entry).
    void request_alias_motions(skeleton_entry& e);
    // Pending names, with the aliases models give them (one level), into requests of every skeleton.
    void resolve_pending_names();
    // The graphs of the registered skeletons are loaded (once: a skeleton with a graph entry is
    // passed over); then each graph asks for its motions through the first registered model of its
    // first skeleton, then the aliases of the models of each of its skeletons.
    void search_graphs();
    state_node* load_graph(model_resource* model, float factor, bool uncached);
    // Every graph's root let go of its children and deleted; the registry freed.
    void destroy_graphs();

    vfs* fs() const;
    config_records& config() const;
    void note_model_of_skeleton(model_resource& m);
    void free_registries();

    anim_resource_context ctx_;
    std::recursive_mutex lock_;
    u_vector<skeleton_entry> skeletons_;
    u_vector<model_entry> models_;
    u_vector<preset_entry> presets_;
    u_vector<sequence_entry> sequences_;
    u_vector<actor_entry> actors_;
    u_vector<graph_entry> graphs_;
    anim_node_registry node_classes_;
    uint32_t graph_reads_ = 0;
    model_manager level_models_;
    str_shared speech_language_;
    playing_motion_pool pool_;
    motion_request_list requests_;
    bool speech_language_changed_ = false;
};

// The published manager: set by the engine's module start (null before).
void anim_set_manager(anim_resource_manager* m);
anim_resource_manager* anim_manager();
