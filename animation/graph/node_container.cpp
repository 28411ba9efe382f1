/*
 * Loads, links, edits and saves the list of nodes that make up one state. Loading creates the
 * nodes through the class registry first and reads the links afterwards, since a link names its
 * two nodes by index and both must exist before a pin can be set. Once resolved, links live in the
 * nodes' own pins, and saving rebuilds the link list from there. A container either owns its nodes
 * or shares another's, which decides whether clearing deletes them.
 */
#include "animation/graph/node_container.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "animation/graph/anim_node.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/state_node.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"

// Keeps the first reason reported: a cause found deep in the load survives the more general
// messages of its callers. It returns false even without a report, so a caller can fail and
// explain in one statement.
bool anim_load_fail(const anim_context& ctx, const char* format, ...) {
    if (ctx.report && !ctx.report->failed) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(ctx.report->reason, sizeof ctx.report->reason, format, args);
        va_end(args);
        ctx.report->failed = true;
    }
    return false;
}

namespace {

// A node's pins in enumeration order (a class has a handful; more are not linked).
class pin_list final : public anim_pin_visitor {
  public:
    void pin(anim_node** ref, const char* name) override {
        if (count < max) {
            refs[count] = ref;
            names[count] = name;
        }
        // Counts past the 32 stored pins; usable() limits the count to the entries that were
        // filled, and readers of the arrays must go by that.
        ++count;
    }
    static constexpr uint32_t max = 32;
    anim_node** refs[max] = {};
    const char* names[max] = {};
    uint32_t count = 0;
    uint32_t usable() const { return count < max ? count : max; }
};

// The editor's groups: read past, the graph has no use for them; none are written.
bool io_groups(archive_stream& ar) {
    uint32_t count = 0;
    return io_array(ar, 0, "groups", "group_%d", count, [](archive_stream& g, uint32_t) {
        str_shared name;
        vec4i pos{};
        bool behaviour = false;
        uint32_t container = 0;
        io(g, "name", name);
        io(g, "position", pos);
        io(g, "entity_ref_behaviour", behaviour);
        io(g, "block_container", container);
        return !g.failed();
    });
}

bool io_blocks_head(archive_stream& ar, uint16_t& version, uint32_t& count) {
    io(ar, "version", version);
    io(ar, "block_count", count);
    return !ar.failed();
}

// A node record's "clsid": the key text in version 1 (its CRC-32 is the key), the key itself later.
// The writer takes the key and its text from the node's class record.
bool io_clsid(archive_stream& ar, uint16_t version, uint32_t& key, const anim_class_key* written) {
    // From version 2 on the key is stored as a number and the class record is not needed, which is
    // why create_node can pass null for it.
    if (version > 1) return io(ar, "clsid", key);
    str_shared text;
    if (ar.is_writer()) text = str_shared(written && written->key_name ? written->key_name : "");
    io(ar, "clsid", text);
    // An empty text leaves the key as the caller preset it.
    if (!ar.is_writer() && !text.empty() && text.c_str()) key = crc32(text.c_str(), text.length());
    return !ar.failed();
}

} // namespace

// On success the new node belongs to the caller; on failure nothing is left to free and the reason
// is in the report.
anim_node* node_container::create_node(archive_stream& ar, uint16_t version, state_node* owner,
                                       const anim_context& ctx) {
    uint32_t key = 0xFFFFFFFFu;
    io_clsid(ar, version, key, nullptr);
    if (ar.failed()) return anim_load_fail(ctx, "a node record is damaged"), nullptr;
    anim_node_factory* f = ctx.registry ? ctx.registry->find(key) : nullptr;
    if (!f) return anim_load_fail(ctx, "clsid %08x names no node class", key), nullptr;
    anim_node* n = f->create();
    if (!n) return anim_load_fail(ctx, "no memory for a node"), nullptr;
    // The stream is checked as well, because a class may answer true although one of its reads
    // failed.
    if (!n->load_config(owner, ar, ctx) || ar.failed()) {
        anim_load_fail(ctx, "the record of a %s node is damaged", f->key().key_name);
        // The node may already point at others when its record turns out damaged, so its links are
        // dropped before the delete, as clear does.
        n->release_links();
        delete n;
        return nullptr;
    }
    return n;
}

void node_container::save_node(const anim_node& node, archive_stream& ar, state_node* owner,
                               uint16_t version) {
    uint32_t key = node.factory_key();
    io_clsid(ar, version, key, node.factory_record());
    anim_node& n = const_cast<anim_node&>(node);
    // State nodes are told the container's version, which their own save needs and the plain
    // save_config has no parameter for.
    if (state_node* s = n.as_state())
        s->save_config_version(ar, version);
    else
        node.save_config(owner, ar);
}

// Appends to the nodes already present. After a failure the nodes read so far stay in the list
// until clear.
bool node_container::load(archive_stream& ar, state_node* owner, const anim_context& ctx) {
    const uint32_t first = nodes_.size();
    if (!io_groups(ar)) return anim_load_fail(ctx, "a group record is damaged");
    archive_io_section blocks = io_section(ar, 0, "blocks");
    if (!blocks) return anim_load_fail(ctx, "a state has no \"blocks\"");
    uint16_t version = 0;
    uint32_t count = 0;
    if (!io_blocks_head(*blocks, version, count))
        return anim_load_fail(ctx, "the \"blocks\" record is damaged");
    ref_ptr<archive_array> arr;
    uint32_t n = count;
    // This count marks the array form, where the array knows its own length. Any other count means
    // separately named sections: 3 stands for block_0, block_1 and block_2.
    if (count == 0xFFFFFFFFu) {
        arr = blocks->open_array(0, "array with no key", "block_%04d");
        if (!arr) return anim_load_fail(ctx, "the \"block_%%04d\" array is damaged");
        n = arr->count();
    }
    // Every node record takes bytes: a larger count runs past its section.
    if (n > blocks->bytes_left(0) || uint64_t(first) + n > 0xFFFFu)
        return anim_load_fail(ctx, "%u nodes do not fit their section", n);
    // Reserving everything here is what lets the push_back in the loop go unchecked. The total was
    // limited to 0xFFFF above because links hold node indices in 16 bits.
    if (!nodes_.reserve(first + n)) return anim_load_fail(ctx, "no memory for %u nodes", n);
    for (uint32_t i = 0; i < n; ++i) {
        ref_ptr<archive_stream> numbered;
        archive_stream* rec = nullptr;
        if (arr) {
            rec = arr->next();
        } else {
            char key[24];
            std::snprintf(key, sizeof key, "block_%u", i);
            numbered = blocks->open_section(0, key);
            rec = numbered.get();
        }
        if (!rec) return anim_load_fail(ctx, "node record %u is missing", i);
        anim_node* node = create_node(*rec, version, owner, ctx);
        if (!node) return false;
        nodes_.push_back(node);
    }
    if (!io_links(ar, pending_, first, ctx)) return false;
    // resolve_links returns at once while this is true, so it has to be cleared before the call.
    links_resolved_ = false;
    resolve_links();
    return true;
}

// A link holds consumer, input pin, producer and output pin: {2, 0, 5, 0} sets input 0 of node 2
// from output 0 of node 5. Links with a negative index or a pin that does not exist are skipped
// and do not fail the load.
void node_container::resolve_links() {
    if (links_resolved_) return;
    for (const vec4s16& l : pending_) {
        anim_node* consumer = l.x >= 0 ? at(uint32_t(uint16_t(l.x))) : nullptr;
        anim_node* producer = l.z >= 0 ? at(uint32_t(uint16_t(l.z))) : nullptr;
        if (!consumer || !producer) continue;
        pin_list in, out;
        consumer->enum_input_pins(in);
        producer->enum_output_pins(out);
        if (l.y < 0 || l.w < 0 || uint32_t(l.y) >= in.usable() || uint32_t(l.w) >= out.usable()) continue;
        *in.refs[l.y] = *out.refs[l.w];
    }
    pending_.free();
    links_resolved_ = true;
}

// Walks the input pins, since a link is stored at its consumer. A pin holds just the node it
// plays, so the output pin is written as 0.
void node_container::collect_links(u_vector<vec4s16>& out) const {
    for (uint32_t i = 0; i < nodes_.size(); ++i) {
        pin_list in;
        nodes_[i]->enum_input_pins(in);
        for (uint32_t p = 0; p < in.usable(); ++p) {
            const uint32_t target = *in.refs[p] ? index_of(*in.refs[p]) : 0xFFFFFFFFu;
            // Empty pins and pins fed by a node outside this container yield no link.
            if (target == 0xFFFFFFFFu) continue;
            out.push_back(vec4s16{int16_t(i), int16_t(p), int16_t(target), 0});
        }
    }
}

void node_container::save(archive_stream& ar, state_node* owner, uint16_t version) const {
    io_groups(ar);
    archive_io_section blocks = io_section(ar, 0, "blocks");
    // Written as the array form always.
    uint32_t count = 0xFFFFFFFFu;
    io_blocks_head(*blocks, version, count);
    if (ref_ptr<archive_array> arr =
            ar.open_inline_array(0, "array with no key", "block_%04d", nodes_.size())) {
        for (uint32_t b = 0; b < nodes_.size() && arr->next(); ++b) {
            char key[24];
            std::snprintf(key, sizeof key, "block_%04u", b);
            ar.write_section(0, key);
            save_node(*nodes_[b], ar, owner, version);
        }
    }
    // Built from the current pins, so changes made by link and remove_node are saved too. Indices
    // count from 0 here, hence the zero for first.
    u_vector<vec4s16> links;
    collect_links(links);
    io_links(ar, links, 0, anim_context());
}

// Serves both directions. When reading, links are appended to the list with their node indices
// shifted by first.
bool node_container::io_links(archive_stream& ar, u_vector<vec4s16>& links, uint32_t first,
                              const anim_context& ctx) {
    const bool writing = ar.is_writer();
    uint32_t count = links.size();
    io(ar, "link_count", count);
    if (ar.failed()) return anim_load_fail(ctx, "the link count is damaged");
    if (!writing) {
        // Checked before reserving, so a damaged count cannot ask for more memory than the section
        // could fill: 100 links need at least 800 bytes left.
        if (uint64_t(count) * sizeof(vec4s16) > ar.bytes_left(0) || count > 0xFFFFu)
            return anim_load_fail(ctx, "%u links do not fit their section", count);
        if (!links.reserve(count)) return anim_load_fail(ctx, "no memory for %u links", count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        char key[12];
        std::snprintf(key, sizeof key, "%u", i);
        vec4s16 v = writing ? links[i] : vec4s16{};
        if (!io(ar, key, v)) return anim_load_fail(ctx, "link %u is damaged", i);
        if (writing) continue;
        // Indices count from the first node this load read.
        v.x = int16_t(v.x + int32_t(first));
        // Pin numbers are not shifted: with first at 10, the stored link {0, 1, 2, 0} becomes {10,
        // 1, 12, 0}.
        v.z = int16_t(v.z + int32_t(first));
        links.push_back(v);
    }
    return true;
}

// An owning container deletes the node in clear, so the caller gives it up on true and keeps it on
// false. Duplicates are not detected; a node added twice would be deleted twice.
bool node_container::add(anim_node* n) {
    return n && nodes_.push_back(n);
}

// Both nodes must already be in this container. The first input pin with the given name is set, to
// the producer's result() and not to the producer itself; an unknown name changes nothing and
// answers false.
bool node_container::link(anim_node* consumer, const char* pin, anim_node* producer) {
    if (index_of(consumer) == 0xFFFFFFFFu || index_of(producer) == 0xFFFFFFFFu || !pin) return false;
    pin_list in;
    consumer->enum_input_pins(in);
    for (uint32_t p = 0; p < in.usable(); ++p)
        if (std::strcmp(in.names[p], pin) == 0) {
            *in.refs[p] = producer->result();
            return true;
        }
    return false;
}

uint32_t node_container::index_of(const anim_node* n) const {
    if (!n) return 0xFFFFFFFFu;
    for (uint32_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i] == n) return i;
    return 0xFFFFFFFFu;
}

void node_container::remove_node(anim_node* n) {
    const uint32_t i = index_of(n);
    if (i == 0xFFFFFFFFu) return;
    // Later nodes move down by one, so indices taken before the call no longer match.
    nodes_.erase(i);
    n->on_removed();
    // Pins are filled when links are resolved, so before that there is nothing to disconnect.
    // Afterwards each remaining pin that points at the removed node is set to null.
    if (!links_resolved_) return;
    for (anim_node* o : nodes_) {
        pin_list in;
        o->enum_input_pins(in);
        for (uint32_t p = 0; p < in.usable(); ++p)
            if (*in.refs[p] == n) *in.refs[p] = nullptr;
    }
}

// Copies the pointers only; the nodes stay the property of the other container, which must outlive
// this use of them. The flag is set last because clear turns ownership back on.
void node_container::share_from(const node_container& o) {
    clear();
    for (anim_node* n : o.nodes_)
        nodes_.push_back(n);
    owns_ = false;
}

// Works in two passes so that no node still points at a sibling when deletion begins. Shared nodes
// are left untouched, links included. Ownership is then restored, so the empty container can be
// loaded again.
void node_container::clear() {
    if (owns_) {
        for (anim_node* n : nodes_)
            if (n) n->release_links();
        for (anim_node* n : nodes_)
            delete n;
    }
    nodes_.free();
    pending_.free();
    links_resolved_ = true;
    owns_ = true;
}
