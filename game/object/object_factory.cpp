#include "game/object/object_factory.h"

#include "core/crc/crc32.h"
#include "core/log/log.h"
#include <algorithm>
#include <vector>

namespace {
std::vector<object_creator*>& creators() {
    static std::vector<object_creator*>* v = new std::vector<object_creator*>;
    return *v;
}
auto by_id = [](const object_creator* c, uint32_t id) { return c->class_id < id; };
} // namespace

object_creator::object_creator(const char* text) : class_id(make_clsid(text)), class_text(text) {}

bool object_factory_register(object_creator* c) {
    auto& v = creators();
    auto it = std::lower_bound(v.begin(), v.end(), c->class_id, by_id);
    if (it != v.end() && (*it)->class_id == c->class_id) return false;
    v.insert(it, c);
    return true;
}

object_creator* object_factory_find(uint32_t class_id) {
    auto& v = creators();
    auto it = std::lower_bound(v.begin(), v.end(), class_id, by_id);
    return (it != v.end() && (*it)->class_id == class_id) ? *it : nullptr;
}

uint32_t object_factory_count() {
    return uint32_t(creators().size());
}

void object_factory_clear() {
    auto& v = creators();
    for (object_creator* c : v)
        delete c;
    v.clear();
    v.shrink_to_fit();
}

void* create_object_by_class(uint32_t class_id, uint32_t static_data_key) {
    object_creator* c = object_factory_find(class_id);
    if (!c) {
        log_printf("!G cannot create object of unknown class %08x", class_id);
        return nullptr;
    }
    return c->create_and_init(static_data_key);
}
