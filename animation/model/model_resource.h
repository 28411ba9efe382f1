// model_resource: a loaded ".model", shared by every visual that uses it, holding its skeleton by
// a counted reference so that a skeleton lives as long as every model that uses it. Its last
// release destroys the members from last to first and frees it; the skeleton goes with it when no
// other reference to it is left.
//
// Releases may come from several threads; only the last reaches destroy.
#pragma once

#include <cstdint>

#include "animation/skeleton/skeleton.h"
#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

// A named array of a model group.
struct named_array {
    str_shared name;
    u_vector<uint16_t> values;
};

// Each entry's array and name are released, then the list's own storage.
void named_array_list_free(u_vector<named_array>& list);

struct model_group {
    u_vector<str_shared> items;
    u_vector<named_array> named;
};

class model_resource : public ref_object {
  public:
    ~model_resource() override { destroy(); }
    // The members from last to first: the final list, the groups (third first), the strings, the
    // skeleton reference, the name. Safe to run twice.
    void destroy();

    str_shared name;
    ref_ptr<skeleton> skeleton_ref;
    str_shared texts3[3];
    str_shared texts4[4];
    str_shared texts2[2];
    model_group groups[3];
    u_vector<str_shared> final_list;
};

// The slot becomes empty before the object is destroyed and freed; an empty slot does nothing.
void skeleton_delete(skeleton*& slot);
void model_resource_delete(model_resource*& slot);
