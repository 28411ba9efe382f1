// Type records: one per entity class, holding its name and its base's record. Registration numbers
// the class tree depth first: each class gets its position and the last position of its subtree,
// so "is this object a T" is one range check (uobject_is / uobject_cast, uobject.h), without RTTI.
// A record may list further types its class answers without deriving from them; those answer
// uobject_is only, since there is no T inside such an object to cast to.
//
// Registering a record registers its base chain and the types it answers first, appends it after
// its siblings and numbers the whole tree again, so positions follow the registration order. A
// record nobody registered answers no test. Registration runs on the main thread at start-up
// with the classes' own registration; afterwards the records are only read, from any thread.
#pragma once

#include <cstdint>

class uobject;

struct uobject_type {
    const char* name = "";
    uobject_type* base = nullptr; // null for uobject alone
    // Further types the class answers (null-terminated; null: none).
    uobject_type* const* answers = nullptr;
    // The class-tree numbers: the record's position and the last position of its subtree.
    uint32_t first = 0xFFFFFFFFu;
    uint32_t last = 0;
    uobject_type* first_child = nullptr;
    uobject_type* next_sibling = nullptr;

    bool registered() const { return first <= last; }
};

// Links the record (and its base chain and answered types) into the tree under uobject's record;
// false, with a log line, for a record whose chain does not end at uobject's.
bool uobject_type_register(uobject_type& t);
// t derives from of (or is it): both registered and t's position inside of's subtree.
bool uobject_type_derives(const uobject_type& t, const uobject_type& of);
// uobject_type_derives, or one of t's answered types derives from of.
bool uobject_type_is(const uobject_type& t, const uobject_type& of);

// The record of class T (T::class_name, the record of T::base_class). A file that tests a type
// without including its class names the record with an explicit instantiation declaration; the
// class's family instantiates it.
template <class T> uobject_type& uobject_type_of();
template <> uobject_type& uobject_type_of<uobject>();

template <class T> uobject_type& uobject_type_of() {
    static uobject_type t{T::class_name, &uobject_type_of<typename T::base_class>()};
    return t;
}
