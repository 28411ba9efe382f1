// The invoker for rows handlers f(list, value), which own what they receive: the handler gets
// fresh copies, and the list and value the invoker was handed are emptied after the call, so the
// caller holds nothing afterwards. Kept apart from delegate.h to keep that header light.
#pragma once

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/strings/str_shared.h"
#include <utility>

using list_choose_fn = void (*)(u_vector<named_value> list, choose_value value);

inline void function_invoker_list_choose(void* f, u_vector<named_value>& list, choose_value& value) {
    choose_value value_copy(value);
    u_vector<named_value> list_copy;
    list_copy.reserve(list.size());
    for (const named_value& e : list)
        list_copy.push_back(e);
    reinterpret_cast<list_choose_fn>(f)(std::move(list_copy), std::move(value_copy));
    list.free();
    value.text = str_shared();
    value.fields = 0;
    value.value = 0;
}

inline delegate make_delegate(list_choose_fn f) {
    return delegate(function_address(f), function_address(&function_invoker_list_choose));
}
