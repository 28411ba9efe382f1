// Class parameter blocks: one per (class id, static data key), owned by its creator's cache, laid
// out in sections that follow the class chain so that each layer of an object reads its own part.
// Every block holds a uobject_params section, which begins with the pair it was loaded under; the
// pointer that creators hand around and that an object keeps is that section. Blocks of classes
// that are not items begin with it; item blocks begin with a leading part of their own and are
// found from the section by stepping back over it.
//
// A block type provides
//   static constexpr size_t block_alignment;                    8, or 16 (items, the player)
//   static void load_block(Block&, param_reader&, uint16_t);   its loaders, after "version"
// and, for item blocks (which do not derive from uobject_params), the member `entity` and
//   static Block* from_entity(uobject_params*);
// It is constructed with its type's defaults and destroyed by its destructor.
#pragma once

#include <cstddef>
#include <type_traits>

#include "game/entity/uobject/uobject_params.h"
#include "game/object/param_reader.h"
#include "sound/manager/sound_ref.h"

template <class Block> struct block_ops {
    static constexpr bool leads_with_entity = std::is_base_of_v<uobject_params, Block>;
    static constexpr size_t alignment = Block::block_alignment;

    static uobject_params* entity_section(Block* b) {
        if constexpr (leads_with_entity)
            return b;
        else
            return &b->entity;
    }
    static Block* from_entity(uobject_params* p) {
        if constexpr (leads_with_entity)
            return static_cast<Block*>(p);
        else
            return Block::from_entity(p);
    }
};

// Elements of the parameter lists of blocks. A sound entry releases its sound, three names, then
// two counted objects; a name entry its seven names.
struct param_sound_entry {
    ref_ptr<ref_counted> counted[2];
    str_shared names[3];
    sound_ref sound;
};
struct param_name_entry {
    str_shared names[7];
};

// The block of the classes whose parameters are the uobject_params alone.
struct uobject_block : uobject_params {
    static void load_block(uobject_block& b, param_reader& r, uint16_t) { b.load(r); }
};

// A class section whose values arrive with the class's own subsystem: it takes its place in the
// block now, so the layer views that point at it are in place; its loader reads what its class
// knows (nothing yet).
template <int Tag> struct class_section {
    static void load(class_section&, param_reader&, uint16_t) {}
};

// A record's own part when nothing else lies under it.
struct no_own_section {
    static void load(no_own_section&, param_reader&, uint16_t) {}
};

// What most records add to the record they are built on: one index of -1 between two cleared
// blocks. A record built on another starts with that record's section, so code of a base class
// reads its part of any record below it. Starting values only: the class's static data
// overwrites what it holds.
template <int Tag, class Base> struct indexed_section : Base {
    uint32_t cleared_before[2] = {};
    int32_t own_index = -1;
    uint32_t cleared_after[2] = {};
    static void load(indexed_section& s, param_reader& r, uint16_t version) { Base::load(s, r, version); }
};

// A block of Base followed by one class section (the "own section" blocks).
template <class Base, class Section> struct with_section : Base {
    Section own;
    static void load_block(with_section& b, param_reader& r, uint16_t version) {
        Base::load_block(b, r, version);
        Section::load(b.own, r, version);
    }
};

// ---- the bindings of the layer views (the init kinds) -------------------------------------------

// plain: the uobject_params view alone.
struct init_plain {
    template <class F, class B> static void bind(F* o, B*, uobject_params* p) { o->params = p; }
};
// The class's own section that follows the entity part of its block.
struct init_own_section {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        o->params = p;
        o->own_params = b ? &b->own : nullptr;
    }
};
// The class binds every view of its layers itself (characters).
struct init_class_binder {
    template <class F, class B> static void bind(F* o, B* b, uobject_params* p) {
        o->bind_class_params(b, p);
    }
};
