/*
 * Holds menu property edits back until they are sent. A set value waits in the change list, where
 * reads find it before the installed source's value; sending hands the waiting values to the
 * source and then empties the list. Watched values are separate snapshots, refreshed only by
 * another watch call. The source is one pointer shared by all instances, and without one reads
 * fall back to 0.
 */
#include "ui/manager/menu_net_props.h"
#include "core/seams/seam.h"

#include <algorithm>

namespace {
ORVEL_SEAM(menu_net_props::property_source, installed_source, "menu_net_props.source");

// The pointer aims into the list, so use it before anything is added or removed.
template <class V> auto* find_key(V& list, uint32_t key) {
    for (auto& r : list)
        if (r.key == key) return &r;
    return static_cast<decltype(&*list.begin())>(nullptr);
}
} // namespace

// The second list must come in sorted by id; it receives the result, and its entry loses where
// both hold an id. First 5:a, 3:b, 5:c becomes 3:b, 5:a; with second 3:x, 4:y the result is 3:b,
// 4:y, 5:a.
bool id_value_list::merge(u_vector<id_value>& first, u_vector<id_value>& second) {
    // Stable, so that of equal ids the first stays first.
    std::stable_sort(first.begin(), first.end(),
                     [](const id_value& a, const id_value& b) { return a.id < b.id; });
    uint32_t kept = 0;
    for (uint32_t i = 0; i < first.size(); ++i)
        if (kept == 0 || first[kept - 1].id != first[i].id) first[kept++] = first[i];
    while (first.size() > kept)
        first.pop_back();
    if (second.empty()) {
        first.swap(second);
        return true;
    }
    u_vector<id_value> out;
    // On failure the second list is untouched, but the first is already sorted and thinned.
    if (!out.reserve(first.size() + second.size())) return false;
    uint32_t a = 0, b = 0;
    while (a < first.size() || b < second.size()) {
        if (b == second.size() || (a < first.size() && first[a].id <= second[b].id)) {
            if (b < second.size() && first[a].id == second[b].id) ++b;
            out.push_back(first[a++]);
        } else {
            out.push_back(second[b++]);
        }
    }
    out.swap(second);
    return true;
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

uint32_t menu_net_props::set(uint32_t key, uint32_t value) {
    if (menu_prop_record* r = find_key(changes_, key)) {
        r->value = value;
        return value;
    }
    changes_.push_back(menu_prop_record{key, value, 1});
    return value;
}

uint32_t menu_net_props::watch(uint32_t key) {
    const uint32_t v = get(key);
    if (menu_prop_record* r = find_key(watched_, key)) {
        r->value = v;
        return v;
    }
    watched_.push_back(menu_prop_record{key, v, 0});
    return v;
}

// Unlike get, an unwatched key gives all bits set, not 0.
uint32_t menu_net_props::watched_value(uint32_t key) const {
    const menu_prop_record* r = find_key(watched_, key);
    return r ? r->value : 0xFFFFFFFFu;
}

void menu_net_props::send() {
    if (changes_.empty()) return;
    property_source* s = source();
    // Slot 0 takes the other branch, which sets host properties and sends no change list.
    if (s && s->own_slot() != 0) {
        u_vector<id_value> collected;
        for (const menu_prop_record& r : changes_)
            if (r.dirty) {
                s->write_own(r.key, r.value);
                collected.push_back(id_value{r.key, r.value});
            }
        u_vector<id_value> out;
        if (id_value_list::merge(collected, out) && s->network_running() && s->own_slot() != 0)
            s->send_changes(out.data(), out.size());
    } else if (s) {
        for (const menu_prop_record& r : changes_)
            if (r.dirty) s->set_host_prop("menu_net_props", r.key, r.value);
    }
    // Pending changes are dropped even when no source was there to take them.
    changes_.free();
}
