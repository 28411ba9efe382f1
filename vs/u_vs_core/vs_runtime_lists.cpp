#include "vs/u_vs_core/vs_runtime_lists.h"

#include "core/containers/u_vector.h"
#include "vs/u_vs_core/vs_block.h"

namespace {

// Function-local, so that the lists exist before any static user and go after them.
u_vector<vs_block*>& receivers() {
    static u_vector<vs_block*> list;
    return list;
}
u_vector<vs_container*>& containers() {
    static u_vector<vs_container*> table;
    return table;
}

} // namespace

bool block_input_receiver_add(vs_block* b) {
    if (!b) return false;
    for (vs_block* r : receivers())
        if (r == b) return true;
    return receivers().push_back(b) != nullptr;
}

void block_input_receiver_remove(vs_block* b) {
    u_vector<vs_block*>& list = receivers();
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i] == b) {
            list.erase(i);
            return;
        }
}

uint32_t block_input_receiver_count() {
    return receivers().size();
}

void block_input_receivers_free() {
    receivers().free();
}

bool vs_container_table_add(vs_container* c) {
    return c && containers().push_back(c) != nullptr;
}

uint32_t vs_container_table_count() {
    return containers().size();
}

void vs_container_table_release() {
    u_vector<vs_container*>& table = containers();
    // A container's blocks may reach the table while they go: take it out first.
    u_vector<vs_container*> taken = static_cast<u_vector<vs_container*>&&>(table);
    table = u_vector<vs_container*>();
    for (uint32_t i = taken.size(); i-- > 0;)
        delete taken[i];
    taken.free();
}
