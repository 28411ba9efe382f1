// The object factory: every game object (entities, the level, the persistent game object, the HUD
// manager, camera-track players, particle objects) is made by class id through it, never by a
// direct constructor call from game code.
//
// The factory maps each registered class id to one object_creator (an id_map, sorted by the
// unsigned id). A creator allocates and constructs objects of its class and, for classes with
// static parameters, keeps a cache of class parameter blocks keyed by (class id, static data key):
// a block is read once from its static data record, shared by every object created with the same
// pair, and bound to each new object before the object's apply_class_params runs.
//
// Creation by class id: create (allocate, construct, post_construct), get_class_params for
// (the creator's class id, key), init (bind the layer views, apply_class_params). An exhausted heap
// gives null before any constructor runs and no parameters are asked for; a block that cannot be
// made fails the creation, and the object already made is destroyed (before_delete, destructor).
// A missing record gives a block with its type's defaults, cached like any other, and one log line.
//
// Threads: the factory is filled once on the main thread at start-up and only read afterwards.
// Objects may be created from several threads at once (replicated spawns on the main thread,
// script spawns on the game thread): each creator's cache is under a lock of its own, and a record
// is read once however many threads ask for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/archive/static_data.h"
#include "core/containers/id_map.h"
#include "core/containers/u_vector.h"
#include "core/log/log.h"
#include "core/threading/spin_lock.h"
#include "game/object/game_alloc.h"

class uobject;
struct uobject_params;

// One class parameter block's name: the requested class id and static data key.
struct class_params_key {
    uint32_t class_id;
    uint32_t key;
    // Lexicographic by class id, then key, both unsigned.
    uint64_t sort_key() const { return (uint64_t(class_id) << 32) | key; }
};

// The static data key of objects created without one.
constexpr uint32_t static_data_key_none = 0xFFFFFFFFu;

class object_creator {
  public:
    explicit object_creator(uint32_t id) : class_id(id) {}
    virtual ~object_creator() = default;
    object_creator(const object_creator&) = delete;
    object_creator& operator=(const object_creator&) = delete;
    // Creators live on the engine heap (alignment 8).
    static void operator delete(void* p) { game_free(p); }

    // The new object bound to its class parameters, or null. For entity classes the result is the
    // object's uobject (also where that base does not start the object).
    virtual void* create_and_init(const uint32_t* key) = 0;
    // The uobject_params section of the block for the pair, read on first use and cached.
    virtual uobject_params* get_class_params(const class_params_key* key) = 0;
    // Item creators: the class's HUD item for an entity view. Every other creator's body stops the
    // program as a failed assertion does: nothing may call it.
    virtual void* get_hud_item(void* ignored, uobject_params* entity_view);
    // Binds the block to the object and runs its apply_class_params; returns the object.
    virtual void* init(void* object, uobject_params* params) = 0;
    // Destroys every cached block and empties the cache.
    virtual void clear_cache() = 0;

    // True for the creators of entity classes (their objects are uobjects).
    bool makes_entities() const { return entities_; }
    uint32_t class_id;

  protected:
    // The trapping body of the operations a creator does not have.
    [[noreturn]] void trap(const char* operation) const;
    bool entities_ = false;
};

// ---- the factory ---------------------------------------------------------------------------------

// The process-wide factory (created empty on first use; at exit only its array is released).
id_map<object_creator>& object_factory();
// Inserts (creator's class id, creator); false when the id is taken (the first creator stays) or
// the factory cannot grow. The creator stays the caller's in both cases.
bool object_factory_register(object_creator* c);
object_creator* object_factory_find(uint32_t class_id);
uint32_t object_factory_count();
// Shutdown: deletes every creator, nulling each entry first, then empties the factory.
void object_factory_clear();
// The level teardown: every creator forgets its cached blocks; the next creation reads again.
void object_factory_clear_caches();

// The engine's object-creation callback: the creator of the class id, its create_and_init with the
// key. An id without a creator gives null and a log line.
void* create_object_by_class(uint32_t class_id, uint32_t static_data_key);
// create_object_by_class for entity classes: the object as its uobject; null for an id without a
// creator or one whose creator does not make entities.
uobject* create_entity(uint32_t class_id, uint32_t static_data_key = static_data_key_none);
// The engine's object-destruction callback: before_delete, then the virtual destructor (null is
// ignored).
void destroy_object(uobject* object, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0);

// ---- creators of classes with parameter blocks -------------------------------------------------

// The name of a record, as the static data lookup spells it (lower case), for messages.
struct record_name {
    char text[64];
    record_name(uint32_t creator_id, const class_params_key& k);
};

// Block types and their operations: class_params.h; the creators of one class: class_creator.h.
class entity_creator : public object_creator {
  public:
    explicit entity_creator(uint32_t id);
    ~entity_creator() override;

    void* create_and_init(const uint32_t* key) override;
    // Allocates the object from the engine heap (16-byte aligned), constructs it and runs its
    // post_construct; null (nothing constructed) when the heap is exhausted.
    virtual uobject* create() = 0;
    // The block itself (its start), read on first use and cached; null when it cannot be made.
    virtual void* load_class_params(const class_params_key* key) = 0;
    // The entity view of a block this creator made.
    virtual uobject_params* entity_view(void* block) const = 0;

    uobject_params* get_class_params(const class_params_key* key) override;
    void clear_cache() override;
    uint32_t cached_blocks();

  protected:
    struct cache_entry {
        class_params_key key;
        void* block;
    };
    // Finds or reads the block; the type-specific steps come from the derived class.
    void* find_or_load(const class_params_key& k);
    void* find_or_load_locked(const class_params_key& k);
    virtual void* make_block(const class_params_key& k, const char* record) = 0;
    virtual void destroy_block(void* block) = 0;

    spin_lock cache_lock_;             // the cache itself, held for a lookup or an insert
    std::mutex load_lock_;             // one record read at a time per creator
    std::atomic<uint64_t> generation_; // new with every clearing (see find_or_load)
    u_vector<cache_entry> cache_;
};

// The plain creators ("G_LEVEL ", "G_PERSIS", "HUD_MNGR", "CAM_TRACK"): they make their object
// without parameters; get_class_params, the reserved slot and init trap.
class direct_creator : public object_creator {
  public:
    using make_fn = void* (*)();
    direct_creator(uint32_t id, make_fn make) : object_creator(id), make_(make) {}
    void* create_and_init(const uint32_t* key) override;
    uobject_params* get_class_params(const class_params_key* key) override;
    void* init(void* object, uobject_params* params) override;
    void clear_cache() override {}

  private:
    make_fn make_;
};

// "PARTICLES": one process-wide block holding only the header of the first request's pair, shared
// by every particles object whatever its key; nothing is read from a record.
class particles_creator : public object_creator {
  public:
    explicit particles_creator(uint32_t id) : object_creator(id) { entities_ = true; }
    void* create_and_init(const uint32_t* key) override;
    uobject_params* get_class_params(const class_params_key* key) override;
    void* init(void* object, uobject_params* params) override;
    void clear_cache() override {}
};

// Plain objects: allocated with the alignment given (16, or 8 for the camera-track player),
// constructed, post_construct, returned. Null when the heap is exhausted.
template <class T> void* make_plain_object(size_t alignment) {
    T* o = game_new<T>(alignment);
    if (!o) return nullptr;
    o->post_construct();
    return o;
}
