// member_callback_registry: the process-wide list of member functions that saved games may name.
//
// Each entry is {CRC-32 of a "class:method" name, case as written; the function}. A saved delegate
// stores the code, never the address: loading finds the function by code, saving finds the code by
// function. Both lookups take the first matching entry, so where one function has several names the
// one registered first is the one saved; registrations that depend on that say so explicitly with
// member_callback_registration's saved-as form rather than trusting the order of static
// initialisers across files.
//
// Filled by static initialisers before main, single-threaded; afterwards lookups are unlocked reads.
#pragma once

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include <cstdint>

constexpr uint32_t callback_code_none = 0xFFFFFFFFu;

// The kind of object a registered callback is a method of, as the saved type byte names it. A
// saved game pairs an object with a code; a code declared for blocks is never called on an entity
// (nor the reverse) however the bytes were damaged. Undeclared callbacks accept either.
enum class callback_kind : uint32_t { any = 0, block = 1, entity = 2 };

class member_callback_registry {
  public:
    struct entry {
        uint32_t code;
        uint32_t kind; // callback_kind; 0 when not declared
        void* function;
    };
    static_assert(sizeof(entry) == 16);

    // Created on first use, destroyed at exit.
    static member_callback_registry& instance();

    virtual ~member_callback_registry() = default;
    // Appends {CRC-32 of name, kind, d.function}; no duplicate check. Silently dropped when the list
    // cannot grow (65535 entries), as the registration result is never checked.
    virtual void register_name(const char* name, const delegate& d, callback_kind kind = callback_kind::any);
    virtual bool ready() const { return true; }

    // The function registered first under code, or the all-ones value (no function) when none.
    void* find(uint32_t code) const;
    // The entry registered first under code, or null.
    const entry* lookup(uint32_t code) const;
    // The code registered first for function, or callback_code_none.
    uint32_t code_of(const void* function) const;
    // Whether some entry holds function.
    bool holds(const void* function) const { return code_of(function) != callback_code_none; }

    const u_vector<entry>& entries() const { return entries_; }

  private:
    u_vector<entry> entries_;
};

// The value find gives for an unknown code: not a function, never to be called.
inline void* const callback_function_none = reinterpret_cast<void*>(~uintptr_t(0));

// A start-up registration, one static object per name.
struct member_callback_registration {
    member_callback_registration(const char* name, void* function) {
        member_callback_registry::instance().register_name(name, delegate(nullptr, function));
    }
    // A method of entities or of script blocks only.
    member_callback_registration(const char* name, void* function, callback_kind kind) {
        member_callback_registry::instance().register_name(name, delegate(nullptr, function), kind);
    }
    // For a function known under several names: saved_as is the name it must be saved under. It is
    // registered first when the function has no entry yet (its own registration adds a second,
    // identical entry later), so the saved name does not depend on which file initialises first.
    member_callback_registration(const char* name, void* function, const char* saved_as) {
        member_callback_registry& r = member_callback_registry::instance();
        if (!r.holds(function)) r.register_name(saved_as, delegate(nullptr, function));
        r.register_name(name, delegate(nullptr, function));
    }
};
