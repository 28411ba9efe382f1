#include "ui/manager/menu_net_props.h"
#include "core/seams/seam.h"

namespace {
ORVEL_SEAM(menu_net_props::property_source, installed_source, "menu_net_props.source");
ORVEL_SEAM(menu_net_props::commit_receiver, installed_receiver, "menu_net_props.commit_sink");

template <class V> auto* find_key(V& list, uint32_t key) {
    for (auto& r : list)
        if (r.key == key) return &r;
    return static_cast<decltype(&*list.begin())>(nullptr);
}
} // namespace

menu_net_props::commit_receiver* menu_net_props::install_commit_receiver(commit_receiver* r) {
    commit_receiver* was = installed_receiver.load();
    installed_receiver.store(r);
    return was;
}

menu_net_props::property_source* menu_net_props::install_source(property_source* s) {
    property_source* was = installed_source.load();
    installed_source.store(s);
    return was;
}

menu_net_props::property_source* menu_net_props::source() {
    return installed_source.load();
}

uint32_t menu_net_props::get(uint32_t key) const {
    if (const menu_prop_record* r = find_key(changes_, key)) return r->value;
    if (property_source* s = source(); s && key < s->property_count()) return s->property_value(key);
    return 0;
}

void menu_net_props::set(uint32_t key, uint32_t value) {
    if (menu_prop_record* r = find_key(changes_, key)) {
        r->value = value;
        return;
    }
    changes_.push_back(menu_prop_record{key, value, 1});
}

void menu_net_props::remember(uint32_t key) {
    const uint32_t v = get(key);
    if (menu_prop_record* r = find_key(remembered_, key)) {
        r->value = v;
        return;
    }
    remembered_.push_back(menu_prop_record{key, v, 0});
}

uint32_t menu_net_props::remembered(uint32_t key) const {
    const menu_prop_record* r = find_key(remembered_, key);
    return r ? r->value : 0xFFFFFFFFu;
}

void menu_net_props::commit() {
    if (commit_receiver* receiver = installed_receiver.load()) {
        u_vector<menu_prop_record> dirty;
        for (const menu_prop_record& r : changes_)
            if (r.dirty) dirty.push_back(r);
        receiver->take_changes(dirty.data(), dirty.size());
    }
    changes_.free();
}
