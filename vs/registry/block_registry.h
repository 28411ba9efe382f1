// The script-block registry: one factory per block class, kept sorted by class id (compared
// unsigned) for the script loaders, which name classes only by id. A class id is the CRC-32 of the
// class's internal name ("logic/counter"); registering a name interns it (string tag 2) for the
// whole run, so class_name and old files that store the CRC of a name find it without a list.
//
// Filled once at start-up on one thread (register_script_blocks), read by the loaders from any
// thread afterwards, emptied at shutdown after every script is gone. No lock.
#pragma once

#include <cstdint>
#include <new>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class vs_block;

// The string tag of interned internal block names.
constexpr uint16_t block_name_tag = 2;

class block_factory {
  public:
    virtual ~block_factory() = default;
    // A new block of the class whose class id is the factory's; null when out of memory.
    virtual vs_block* create() = 0;
    // A new block copying source (of the same class), which keeps the source's class id.
    virtual vs_block* clone(const vs_block* source) = 0;

    int32_t class_id = -1;
    // Where an editor's palette shows the class; null for hidden entries.
    str_shared editor_path;
    // The interned internal name.
    str_shared internal_name;
};

// The factory of block class T: create default-constructs and sets the factory's id; clone
// default-constructs, copies the source through T::copy_from when the class has one (else its
// class id alone) and gives every listed output pin its source's links.
//
// Blocks that hold 16-byte values (matrix_43T, packed positions) are aligned by their class
// (alignas); operator new honours it.
template <class T> class block_factory_of final : public block_factory {
  public:
    vs_block* create() override {
        T* b = new (std::nothrow) T;
        if (b) b->set_class_id(class_id);
        return b;
    }
    vs_block* clone(const vs_block* source) override {
        T* b = new (std::nothrow) T;
        if (!b) return nullptr;
        const T& s = *static_cast<const T*>(source);
        if constexpr (requires { b->copy_from(s); })
            b->copy_from(s);
        else
            b->set_class_id(s.class_id());
        // Whatever the class copies, its listed pins lead where its source's do, unless the class
        // says its clone starts unwired.
        if constexpr (!requires { T::clone_leaves_pins_unwired; }) b->copy_pin_links(const_cast<T&>(s));
        return b;
    }
};

// A class's registrar: a new factory of class T under the id and editor path (which it keeps a
// reference on), or null when the heap cannot supply it. The table's rows name it.
using block_registrar_fn = block_factory* (*)(int32_t class_id, const str_shared& editor_path);
template <class T> block_factory* block_registrar(int32_t class_id, const str_shared& editor_path) {
    // A table class copies its base fields and members itself: the class id alone would drop them.
    static_assert(
        requires(T & b, const T& s) { b.copy_from(s); }, "a block class of the table needs copy_from");
    block_factory* f = new (std::nothrow) block_factory_of<T>;
    if (!f) return nullptr;
    f->class_id = class_id;
    f->editor_path = editor_path;
    return f;
}

class block_registry {
  public:
    struct entry {
        int32_t class_id;
        block_factory* factory;
        uint64_t key() const { return uint32_t(class_id); }
    };
    struct insert_result {
        entry* at;
        bool inserted;
    };

    // The one registry, created empty on first use.
    static block_registry& instance();

    // Stores the pair unless the id is present (the first factory keeps it; the caller still owns
    // a factory that was not stored). at is null when the list could not grow.
    insert_result insert(int32_t class_id, block_factory* f);
    // Sets the factory's class id and names from the internal name, then inserts; false when the
    // factory was not stored (it is then deleted).
    // A null factory (out of memory) is logged and skipped.
    bool register_class(const char* internal_name, const char* editor_path, block_factory* f);
    // One row of the block table: the id of the name, the registrar's factory under it, inserted.
    // A registrar that gets no memory is logged ("! script blocks: no memory for '%s'") and the
    // name skipped; false then and when the id was taken.
    bool register_row(const char* internal_name, const char* editor_path, block_registrar_fn registrar);
    block_factory* find(int32_t class_id) const;
    // Frees every factory and the array.
    void destroy_all();
    uint32_t size() const { return entries_.size(); }
    const u_vector<entry>& entries() const { return entries_; }

  private:
    // The ids' open-addressed index over entries_ (position + 1, 0 empty), rebuilt when the list
    // changes: a stored script makes each of its blocks through find, so the look-up is a probe
    // or two instead of a search. Empty when it could not grow; find then searches.
    void rebuild_index();
    u_vector<entry> entries_;
    u_vector32<uint32_t> index_;
    uint32_t index_shift_ = 32;
};

// The interned internal name with that class id (tag 2), null when none was registered or the id
// is 0 or -1.
str_shared block_class_name(int32_t class_id);

// Registers every built row of the block table (block_names.tsv, family by family in the table's
// order) with the registry; the game object's start-up calls it once. A class id already
// registered keeps its factory.
void register_script_blocks();
