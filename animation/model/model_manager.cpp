#include "animation/model/model_manager.h"

#include "animation/resources/anim_resource_manager.h"

model_manager::~model_manager() {
    cached_.free();
    second_.free();
}

bool model_manager::cache(ref_counted* model, bool second_list) {
    if (!model) return false;
    return (second_list ? second_ : cached_).emplace_back(model) != nullptr;
}

void model_manager::release_cached() {
    cached_.free();
    if (release_second) {
        second_.free();
        release_second = false;
    }
}

model_manager* model_manager::instance() {
    return &anim_resource_manager::process().level_models();
}
