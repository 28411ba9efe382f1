/*
 * Ties the key names that graph files refer to classes by to factories that build the matching
 * nodes. Registration walks a constant table, hashes each row's key name, and has the row's
 * function make a factory, which the registry takes over and keeps sorted by key. Later a lookup
 * by key yields the factory, and its create() or clone() yields the node. Nodes keep a pointer to
 * the key record inside their factory, so the registry has to stay filled for as long as a node's
 * key may be read.
 */
#include "animation/graph/anim_node_registry.h"

#include <cstring>
#include <new>

#include "animation/graph/blenders/blender_node.h"
#include "animation/graph/sources/cover_motion_node.h"
#include "animation/graph/transitions/dg_transition_node.h"
#include "animation/graph/double_node.h"
#include "animation/graph/empty_node.h"
#include "animation/graph/sources/gesture_motion_node.h"
#include "animation/graph/blenders/lock_movement_node.h"
#include "animation/graph/sources/locomotion_state_node.h"
#include "animation/graph/blenders/multi_blender_node.h"
#include "animation/graph/sources/motion_player_node.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/graph/sources/param_motion_node.h"
#include "animation/graph/transitions/param_transition_node.h"
#include "animation/graph/blenders/random_chooser_node.h"
#include "animation/graph/transitions/random_transition_node.h"
#include "animation/graph/blenders/redir_state_node.h"
#include "animation/graph/sources/signal_motion_node.h"
#include "animation/graph/state_node.h"
#include "animation/graph/process/bone_filter_node.h"
#include "animation/graph/process/ik_node.h"
#include "animation/graph/process/procedural_node.h"
#include "animation/graph/transitions/transition_node.h"
#include "core/crc/crc32.h"

namespace {

// One instance serves one table row, so rows sharing a class T still get separate factories and
// keys. T needs a default constructor and a copy_from() taking another T.
template <class T> class node_class final : public anim_node_factory {
  public:
    // The hash covers the characters without the terminating zero. key_name is kept as a bare
    // pointer, so the text must outlive the factory, as the table's literals do. A null display
    // leaves the record's name empty.
    node_class(const char* display, const char* key_name) {
        key_.key = crc32(key_name, std::strlen(key_name));
        if (display) key_.name = str_shared(display);
        key_.key_name = key_name;
    }
    // Both calls pass the address of this factory's own record, not a copy. The base
    // set_class_id() ignores it, so note_factory() is what makes factory_key() answer for the
    // node.
    anim_node* create() override {
        T* n = new (std::nothrow) T();
        if (!n) return nullptr;
        n->set_class_id(&key_);
        n->note_factory(&key_);
        return n;
    }
    // The cast of source is unchecked: the caller must pick a factory whose T is the source's real
    // class. The copy is made over a node that already has its key record, and is skipped when
    // create() returns null.
    anim_node* clone(const anim_node& source) override {
        T* n = static_cast<T*>(create());
        if (n) n->copy_from(static_cast<const T&>(source));
        return n;
    }
};

// Holds a function instead of a factory, so the table stays constant data and nothing is allocated
// until registration.
struct row {
    const char* display; // null: an extra key of a class registered under another name
    const char* key_name;
    anim_node_factory* (*make)(const char*, const char*);
};

// Gives every class the same plain function signature, which lets one table hold them all. Null
// when memory runs out, which add() refuses.
template <class T> anim_node_factory* make(const char* display, const char* key_name) {
    return new (std::nothrow) node_class<T>(display, key_name);
}

// The class table in its registration order; classes join it in their rows' places.
const row table[] = {
    {"state/redir", "state/redir", &make<redir_state_node>},
    {"state/state", "state/state", &make<state_node>},
    {"state/detached state", "state/detached state", &make<detached_state_node>},
    {"source/motion", "source/motion", &make<motion_source_node>},
    // The physics source plays its motion as the motion source does.
    {nullptr, "source/physics", &make<motion_source_node>},
    {"state/transition", "state/transition", &make<transition_node>},
    {"state/transition_match_events", "state/transition_match_events", &make<transition_node>},
    // One class plays the three: only their stored fields differ.
    {"process/double", "process/add", &make<double_node>},
    {"process/gesture_blender", "process/gesture_blender", &make<double_node>},
    {"process/replace", "process/replace", &make<double_node>},
    {"state/locomotion state", "state/locomotion state", &make<locomotion_state_node>},
    // One class blends by one parameter for the three: the stored synch_type tells them apart.
    {"process/blender", "process/blender", &make<blender_node>},
    {"process/blender_phased", "process/blender_phased", &make<blender_node>},
    {"process/blender_match_events", "process/blender_match_events", &make<blender_node>},
    {"process/multi blender", "process/multi_blender", &make<multi_blender_node>},
    {"state/lock movement", "state/lock_movement", &make<lock_movement_state_node>},
    {"chooser/random", "chooser/random", &make<random_chooser_node>},
    {"state/param transition", "state/param_transition", &make<param_transition_node>},
    {"empty/delta", "empty", &make<empty_delta_node>},
    {"empty/not_delta", "empty_not_delta", &make<empty_not_delta_node>},
    {"source/signal motion", "source/signal_motion", &make<signal_motion_node>},
    {"source/subst motion", "source/subst_motion", &make<subst_motion_node>},
    {"state/random transition", "state/random_transition", &make<random_transition_node>},
    {"state/dg transition", "state/dg_transition", &make<dg_transition_node>},
    {"source/gesture motion", "source/gesture_motion", &make<gesture_motion_node>},
    {"source/cover motion", "source/cover_motion", &make<cover_motion_node>},
    {"source/param motion", "source/param_motion", &make<param_motion_node>},
    {"process/IKs", "process/replace with IKs", &make<ik_node>},
    {"process/filter", "filter/bone_filter", &make<bone_filter_node>},
    // One class for the three: the procedural passes the animator runs tell them apart.
    {"procedural/driven", "procedural/driven", &make<procedural_node>},
    {"procedural/dynamic", "procedural/dynamic", &make<procedural_node>},
    {"procedural/constrained", "procedural/constrained", &make<procedural_node>},
};

} // namespace

// Finds the first entry whose key is not below the new one and inserts there. With keys 10, 20,
// 30, adding 25 moves lo to 2 and lands before 30; adding 20 stops at lo 1, where the equal key is
// found.
bool anim_node_registry::add(anim_node_factory* f) {
    if (!f) return false;
    const uint32_t key = f->key().key;
    uint32_t lo = 0, hi = entries_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (entries_[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo equals the size when every key is smaller, so the bound is tested before the entry is
    // read. A failed insert ends like a duplicate: f is deleted, and the caller must not touch it
    // after false.
    if ((lo < entries_.size() && entries_[lo].key == key) || !entries_.insert(lo, entry{key, f})) {
        delete f;
        return false;
    }
    return true;
}

// The same search as in add(), relying on the order add() keeps. An empty registry, or a key above
// all others, ends with lo at the size and gives null. The registry still owns the returned
// factory.
anim_node_factory* anim_node_registry::find(uint32_t key) const {
    uint32_t lo = 0, hi = entries_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (entries_[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < entries_.size() && entries_[lo].key == key ? entries_[lo].factory : nullptr;
}

// Pointers obtained from find() and the key records held by nodes dangle after this.
void anim_node_registry::clear() {
    for (entry& e : entries_)
        delete e.factory;
    // Dropping the entries matters as well: the destructor runs clear() again, and pointers left
    // behind would be deleted twice.
    entries_.free();
}

void register_anim_node_classes(anim_node_registry& r) {
    for (const row& t : table) {
        // Must be the same hash over the same text as in the factory's constructor, or the check
        // below would look for a different key than add() stores.
        const uint32_t key = crc32(t.key_name, std::strlen(t.key_name));
        // Skipping here saves building a factory that add() would only delete again. For two rows
        // with one key name, the earlier row wins.
        if (r.find(key)) continue;
        // The result is not checked: a row whose factory could not be made or inserted stays
        // unregistered, and the loop goes on with the next.
        r.add(t.make(t.display, t.key_name));
    }
}
