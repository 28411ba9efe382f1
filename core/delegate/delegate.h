// delegate: a bound call, {object, function}; calling it calls function(object, arguments...).
//
// Plain functions ride in the same pair through an invoker shared by all functions of one call
// shape: the function's address sits in the object field and the invoker in the function field.
// Bits 0, 1 and 63 of the object field are tags (63: a script block, 1: an entity); they are
// cleared when the call is made.
#pragma once

#include <cstdint>

struct delegate {
    void* object = nullptr;
    void* function = nullptr;

    static constexpr uintptr_t tag_block = uintptr_t(1) << 63;
    static constexpr uintptr_t tag_entity = uintptr_t(1) << 1;
    static constexpr uintptr_t tag_mask = tag_block | tag_entity | uintptr_t(1);

    void* target() const { return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(object) & ~tag_mask); }
    bool empty() const { return function == nullptr; }

    template <class R, class... A> R call(A... args) const {
        using fn = R (*)(void*, A...);
        return reinterpret_cast<fn>(function)(target(), args...);
    }

    bool operator==(const delegate& o) const { return object == o.object && function == o.function; }
};

// (f, a) -> f(a): thread bodies and one-argument handlers.
template <class R, class A> R function_invoker_1(void* f, A a) { return reinterpret_cast<R (*)(A)>(f)(a); }

// Binds a plain one-argument function through function_invoker_1.
template <class R, class A> delegate make_delegate(R (*f)(A)) {
    delegate d;
    d.object = reinterpret_cast<void*>(f);
    d.function = reinterpret_cast<void*>(&function_invoker_1<R, A>);
    return d;
}

// Binds a member function T::M(A) of obj: the thunk is the call shape's "function".
template <class T, class R, class A, R (T::*M)(A)> R member_thunk(void* obj, A a) {
    return (static_cast<T*>(obj)->*M)(a);
}
template <class T, class R, class A, R (T::*M)(A)> delegate make_member_delegate(T* obj) {
    delegate d;
    d.object = obj;
    d.function = reinterpret_cast<void*>(&member_thunk<T, R, A, M>);
    return d;
}
