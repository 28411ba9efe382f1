#include "vs/blocks/entity_ref_blocks.h"

#include "core/archive/archive_io.h"
#include "vs/registry/block_registry.h"

namespace {
// The search goes on from root to root with the same counter.
weak_ref search(const str_shared& label, int32_t& n) {
    vs_entities* e = vs_get_entities();
    if (!e || label.empty()) return {};
    u_vector<weak_ref> roots;
    e->roots(roots);
    for (const weak_ref& r : roots) {
        weak_ref found = vs_find_labeled(label, r, n);
        if (!found.empty()) return found;
    }
    return {};
}
} // namespace

entity_labeled_ref::entity_labeled_ref()
    : entity_input(this, member_function<&entity_labeled_ref::on_signal>()) {}

uint32_t entity_labeled_ref::count_now() const {
    int32_t n = -1;
    search(label, n);
    return uint32_t(-1 - n);
}

void entity_labeled_ref::start() {
    if (frozen) return;
    if (count_now() == stored_count) return;
    if (vs_container* c = owner_container())
        c->refresh_group(this);
    else
        rebuild();
}

uint32_t entity_labeled_ref::member_count(bool cached) {
    if (!cached && !frozen) stored_count = count_now();
    return stored_count;
}

weak_ref entity_labeled_ref::member(uint32_t index) {
    if (index > uint32_t(INT32_MAX)) return {};
    int32_t n = int32_t(index);
    return search(label, n);
}

void entity_labeled_ref::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &entity_input, "entity");
}

void entity_labeled_ref::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    io(ar, "label", label);
}

void entity_labeled_ref::save_props(archive_stream& ar) {
    io_pos(ar);
    io(ar, "label", label);
}

void entity_labeled_ref::copy_from(const entity_labeled_ref& o) {
    set_class_id(o.class_id());
    label = o.label;
    frozen = o.frozen;
}
