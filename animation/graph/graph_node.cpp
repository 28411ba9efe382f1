/*
 * Turns class names into ids and keeps the list of names, ids and factories from which nodes are
 * created. Both registering and creating look a name up by a linear scan, which is also what keeps
 * names unique.
 */
#include "animation/graph/graph_node.h"

#include <cstring>

#include "core/crc/crc32.h"

uint32_t graph_class_id(const char* name) {
    // Names longer than 255 characters are hashed by their first 255; a null name hashes as no
    // characters.
    char text[256];
    size_t n = name ? std::strlen(name) : 0;
    if (n >= sizeof text) n = sizeof text - 1;
    for (size_t i = 0; i < n; ++i)
        text[i] = name[i] == ' ' ? '_' : name[i];
    return crc32(text, n);
}

bool graph_node_registry::add(const char* name, graph_node_factory* factory, const char* id_name) {
    if (!name || !*name) return false;
    const str_shared key(name);
    if (find(key)) return true;
    return entries_.push_back(entry{key, graph_class_id(id_name ? id_name : name), factory});
}

const graph_node_registry::entry* graph_node_registry::find(const str_shared& name) const {
    for (const entry& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

graph_node* graph_node_registry::create(const str_shared& name) const {
    const entry* e = find(name);
    if (!e || !e->factory) return nullptr;
    graph_node* n = e->factory->create();
    // The node receives an address inside entries_, so it must not read the id after clear.
    if (n) n->set_class_id(&e->class_id);
    return n;
}

void graph_node_registry::clear() {
    entries_.free();
    root_ = nullptr;
}
