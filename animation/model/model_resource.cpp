#include "animation/model/model_resource.h"

void named_array_list_free(u_vector<named_array>& list) {
    for (named_array& a : list) {
        a.values.free();
        a.name.release();
    }
    list.free();
}

void model_resource::destroy() {
    final_list.free();
    for (int g = 2; g >= 0; --g) {
        named_array_list_free(groups[g].named);
        groups[g].items.free();
    }
    for (int i = 1; i >= 0; --i)
        texts2[i].release();
    for (int i = 3; i >= 0; --i)
        texts4[i].release();
    for (int i = 2; i >= 0; --i)
        texts3[i].release();
    // The last model of a skeleton takes it along.
    skeleton_ref = ref_ptr<skeleton>();
    name.release();
}

void skeleton_delete(skeleton*& slot) {
    skeleton* s = slot;
    if (!s) return;
    slot = nullptr;
    delete s;
}

void model_resource_delete(model_resource*& slot) {
    model_resource* m = slot;
    if (!m) return;
    slot = nullptr;
    delete m;
}
