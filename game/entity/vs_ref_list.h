// Named script containers of an entity: the entries of its script list, and the attached and
// detached lists of effect entities.
//
// An entry names the script on the entity ("vs_name"), the script file it came from ("vs_ref") and
// the container, null for a reference that was not loaded. A list keeps eight entries inline and
// holds at most 65535.
#pragma once

#include "core/containers/u_small_vector.h"
#include "core/strings/str_shared.h"

class vs_container;

struct vs_ref_entry {
    str_shared name;
    str_shared reference;
    vs_container* container = nullptr;
};

struct vs_ref_list : u_small_vector<vs_ref_entry, 8> {};

// The attached ("commons") and detached ("removed") containers of an effect entity: one heap block,
// made by the first attach and freed as soon as both lists are empty. The entity owns the
// containers.
struct vs_attachment_lists {
    vs_ref_list attached;
    vs_ref_list detached;
    bool empty() const { return attached.empty() && detached.empty(); }
};
