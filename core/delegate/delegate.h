// delegate: a bound call, {object, function}; calling it calls function(object, arguments...).
//
// Member functions are bound through a thunk per method, a plain function taking the object as its
// first argument; a virtual method's thunk dispatches through the object's own table, so a derived
// class's override runs. Plain functions ride in the same pair through an invoker shared by all
// functions of one call shape: the function's address sits in the object field and the invoker in
// the function field. Users therefore take plain and member functions alike.
//
// Bits 0, 1 and 63 of the object field are tags (63: a script block, 1: an entity, 0: carried by
// the saved form); they say how the delegate is saved and are cleared when the call is made. Code
// is aligned to 16 bytes by the build, so a plain function's address never has a tag bit set.
#pragma once

#include <cstdint>

struct delegate {
    void* object = nullptr;
    void* function = nullptr;

    static constexpr uintptr_t tag_bit0 = uintptr_t(1);
    static constexpr uintptr_t tag_entity = uintptr_t(1) << 1;
    static constexpr uintptr_t tag_block = uintptr_t(1) << 63;
    static constexpr uintptr_t tag_mask = tag_block | tag_entity | tag_bit0;

    delegate() = default;
    delegate(void* o, void* f) : object(o), function(f) {}

    uintptr_t word() const { return reinterpret_cast<uintptr_t>(object); }
    uintptr_t tags() const { return word() & tag_mask; }
    // The object the call receives: the object word without its tags.
    void* target() const { return reinterpret_cast<void*>(word() & ~tag_mask); }
    bool empty() const { return function == nullptr; }
    void clear() { object = function = nullptr; }

    // The same call with the object word's tags replaced.
    delegate tagged(uintptr_t t) const {
        return delegate(reinterpret_cast<void*>((word() & ~tag_mask) | (t & tag_mask)), function);
    }

    template <class R = void, class... A> R call(A... args) const {
        using fn = R (*)(void*, A...);
        return reinterpret_cast<fn>(function)(target(), args...);
    }
    // The argument-less call of delayed calls and named callbacks.
    void invoke() const { call<void>(); }

    bool operator==(const delegate& o) const { return object == o.object && function == o.function; }
};

template <class F> inline void* function_address(F* f) {
    return reinterpret_cast<void*>(f);
}

// Invokers for plain functions: f comes from the object field and is dropped from the arguments.
// (f, a) -> f(a): thread bodies and the menus' handler tables.
template <class R, class A> R function_invoker_1(void* f, A a) {
    return reinterpret_cast<R (*)(A)>(f)(a);
}
// (f, a, b) -> f(a, b).
template <class R, class A, class B> R function_invoker_2(void* f, A a, B b) {
    return reinterpret_cast<R (*)(A, B)>(f)(a, b);
}
// (f, a, x, n) -> f(a, x, n): list-item drawing handlers; the float travels as a float.
template <class R, class A> R function_invoker_f32_u32(void* f, A a, float x, uint32_t n) {
    return reinterpret_cast<R (*)(A, float, uint32_t)>(f)(a, x, n);
}

// Binding plain functions: {object = f, function = the invoker of f's call shape}.
template <class R, class A> delegate make_delegate(R (*f)(A)) {
    return delegate(function_address(f), function_address(&function_invoker_1<R, A>));
}
template <class R, class A, class B> delegate make_delegate(R (*f)(A, B)) {
    return delegate(function_address(f), function_address(&function_invoker_2<R, A, B>));
}
template <class R, class A> delegate make_delegate(R (*f)(A, float, uint32_t)) {
    return delegate(function_address(f), function_address(&function_invoker_f32_u32<R, A>));
}

namespace delegate_detail {
template <auto M> struct thunk;
template <class T, class R, class... A, R (T::*M)(A...)> struct thunk<M> {
    using object_type = T;
    static R call(void* obj, A... a) { return (static_cast<T*>(obj)->*M)(a...); }
};
template <class T, class R, class... A, R (T::*M)(A...) const> struct thunk<M> {
    using object_type = T;
    static R call(void* obj, A... a) { return (static_cast<const T*>(obj)->*M)(a...); }
};
} // namespace delegate_detail

// The function word that stands for method M: one per method, whatever object it is bound to, so
// it can be registered and compared without an object.
template <auto M> void* member_function() {
    return function_address(&delegate_detail::thunk<M>::call);
}

// Binds method M of obj, with the given tag bits on the object word.
template <auto M>
delegate make_member_delegate(typename delegate_detail::thunk<M>::object_type* obj, uintptr_t tags = 0) {
    return delegate(obj, member_function<M>()).tagged(tags);
}

// The older spelling: method T::M taking one argument.
template <class T, class R, class A, R (T::*M)(A)> delegate make_member_delegate(T* obj) {
    return make_member_delegate<M>(obj);
}
