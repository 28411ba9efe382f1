/*
 * Links type records into a tree through first_child and next_sibling and answers type tests by
 * comparing positions. Each new registration renumbers from the root, because a new record shifts
 * those behind it.
 */
#include "game/entity/uobject/uobject_type.h"

#include "core/log/log.h"
#include "game/entity/uobject/uobject.h"

template <> uobject_type& uobject_type_of<uobject>() {
    static uobject_type t{uobject::class_name, nullptr};
    return t;
}

namespace {

// A root with children A and C, where A has child B, gets root 0 to 3, A 1 to 2, B 2 to 2 and C 3
// to 3.
void number(uobject_type& t, uint32_t& next) {
    t.first = next++;
    for (uobject_type* c = t.first_child; c; c = c->next_sibling)
        number(*c, next);
    t.last = next - 1;
}

bool inside(const uobject_type& t, const uobject_type& of) {
    return of.registered() && t.registered() && of.first <= t.first && t.first <= of.last;
}

} // namespace

bool uobject_type_register(uobject_type& t) {
    uobject_type& root = uobject_type_of<uobject>();
    // Also ends the recursion when answered types lead back here, as t is numbered before its
    // answers are registered.
    if (t.registered()) return true;
    if (&t != &root) {
        if (!t.base) {
            log_printf("!G type record %s has no base: not registered", t.name);
            return false;
        }
        if (!uobject_type_register(*t.base)) return false;
        uobject_type** slot = &t.base->first_child;
        while (*slot)
            slot = &(*slot)->next_sibling;
        *slot = &t;
    }
    uint32_t next = 0;
    number(root, next);
    for (uobject_type* const* a = t.answers; a && *a; ++a)
        if (!uobject_type_register(**a)) return false;
    return true;
}

bool uobject_type_derives(const uobject_type& t, const uobject_type& of) {
    return inside(t, of);
}

bool uobject_type_is(const uobject_type& t, const uobject_type& of) {
    if (inside(t, of)) return true;
    for (uobject_type* const* a = t.answers; a && *a; ++a)
        if (inside(**a, of)) return true;
    return false;
}
