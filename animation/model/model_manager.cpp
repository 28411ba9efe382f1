/*
 * Holds counted references to models in lists that are emptied together at a release. The second
 * list survives a release unless its flag was raised beforehand, and the flag covers one release.
 */
#include "animation/model/model_manager.h"

#include "animation/resources/anim_resource_manager.h"

model_manager::~model_manager() {
    prepared_.free();
    cached_.free();
    second_.free();
}

bool model_manager::cache(ref_counted* model, bool second_list) {
    if (!model) return false;
    return (second_list ? second_ : cached_).emplace_back(model) != nullptr;
}

bool model_manager::prepare_for_visual(ref_counted* model, ref_counted* visual) {
    if (!model || !visual) return false;
    // A model has at most one entry: preparing it again swaps the visual in place, which drops the
    // reference to the former one.
    for (prepared_model& p : prepared_)
        if (p.model.get() == model) {
            p.visual = ref_ptr<ref_counted>(visual);
            return true;
        }
    prepared_model* p = prepared_.emplace_back();
    if (!p) return false;
    p->model = ref_ptr<ref_counted>(model);
    p->visual = ref_ptr<ref_counted>(visual);
    return true;
}

const ref_counted* model_manager::prepared_visual(const ref_counted* model) const {
    for (const prepared_model& p : prepared_)
        if (p.model.get() == model) return p.visual.get();
    return nullptr;
}

void model_manager::release_cached() {
    // Prepared entries hold their visuals too, so both references go here.
    cached_.free();
    prepared_.free();
    if (release_second) {
        second_.free();
        release_second = false;
    }
}

model_manager* model_manager::instance() {
    return &anim_resource_manager::process().level_models();
}
