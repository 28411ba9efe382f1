/*
 * Lets a script pick two vertices of a small named graph and fires the output pins of the edges on
 * a path between them. Loading or copying the vertices leads to build_edges, which derives the
 * edge list and the bit masks that the searches read. Vertex inputs set the start and then the
 * end, and a path input runs activate_path. That looks for paths of the configured length, falls
 * back on a shortest one, and signals "failed" when neither exists. Vertices and edges are bits of
 * 32-bit masks, so neither may exceed 32.
 */
#include "vs/blocks/graph_path_action.h"

#include <array>
#include <bit>
#include <cstdio>
#include <utility>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "vs/registry/block_registry.h"

namespace {
// Inputs 0 to 3 activate paths and 4 resets, so vertex v sits at 5 + v: input 7 chooses vertex 2.
// The delegate table, enumerate_inputs and handle_input must agree on this layout.
constexpr uint32_t first_vertex_input = 5;
constexpr uint32_t input_count = first_vertex_input + graph_path_action::max_vertices;
const char* const path_inputs[4] = {"activate path #0", "activate path #1", "activate path #2",
                                    "activate path #3"};

const char* script_name(const vs_block& b) {
    // A missing graph or a null name becomes an empty string, because the result goes straight to
    // %s.
    const block_graph* g = b.owner();
    return g && g->name.c_str() ? g->name.c_str() : "";
}
} // namespace

void* graph_path_action::input_function(uint32_t i) {
    // A delegate here binds just an object and a function, so each index gets its own instance of
    // on_input with the number built in. The table is made once and shared by all blocks.
    static const std::array<void*, input_count> table =
        []<uint32_t... I>(std::integer_sequence<uint32_t, I...>) {
        return std::array<void*, input_count>{member_function<&graph_path_action::on_input<I>>()...};
    }
    (std::make_integer_sequence<uint32_t, input_count>());
    return i < input_count ? table[i] : nullptr;
}

graph_path_action::graph_path_action() {
    for (uint32_t i = 0; i < input_count; ++i)
        input_delegates_[i] = delegate(this, input_function(i));
}

graph_path_action::~graph_path_action() {
    failed.reset();
    for (edge& e : edges_)
        e.out.reset();
}

void graph_path_action::clear_graph() {
    vertices_.clear();
    // Pins and names are released while edge_count_ still tells how many are in use; zeroing it
    // first would skip them.
    for (uint32_t i = 0; i < edge_count_; ++i) {
        edges_[i].out.reset();
        edges_[i].name = str_shared();
    }
    edge_count_ = 0;
    for (uint32_t v = 0; v < max_vertices; ++v)
        incident_[v] = neighbours_[v] = 0;
    start_ = end_ = no_vertex;
}

// The lower vertex of each pair decides: its bit sets or clears the higher one's, so both masks
// agree. Pairs past the 32nd edge get none.
bool graph_path_action::build_edges() {
    uint32_t n = 0;
    const uint32_t count = vertices_.size();
    for (uint32_t v = 0; v < max_vertices; ++v)
        incident_[v] = neighbours_[v] = 0;
    // A vertex linked to itself loses that bit, so no edge has the same vertex at both ends.
    for (uint32_t a = 0; a < count; ++a)
        vertices_[a].edges &= ~(1u << a);
    // With three vertices whose masks are 6, 0 and 2, vertex 0 yields edge 0 to vertex 1 and edge
    // 1 to vertex 2. Vertex 1 has no bit for vertex 2, so vertex 2 loses its bit for vertex 1. The
    // masks end as 6, 1 and 1.
    for (uint32_t a = 0; a < count; ++a)
        for (uint32_t b = a + 1; b < count; ++b) {
            if (!((vertices_[a].edges >> b) & 1u)) {
                vertices_[b].edges &= ~(1u << a);
                continue;
            }
            vertices_[b].edges |= 1u << a;
            // The pair's bits are already matched at this point, but without an entry in incident_
            // the searches never cross it.
            if (n == max_edges) continue;
            edges_[n].a = uint8_t(a);
            edges_[n].b = uint8_t(b);
            char text[max_edge_name + 1];
            // Long vertex names are cut to max_edge_name characters, and the cut text is also the
            // output pin's name.
            std::snprintf(text, sizeof text, "%s - %s",
                          vertices_[a].name.c_str() ? vertices_[a].name.c_str() : "",
                          vertices_[b].name.c_str() ? vertices_[b].name.c_str() : "");
            edges_[n].name = str_shared(text);
            incident_[a] |= 1u << n;
            incident_[b] |= 1u << n;
            neighbours_[a] |= 1u << b;
            neighbours_[b] |= 1u << a;
            ++n;
        }
    // Edges left over from a larger graph drop their links and names here; pins below n keep
    // theirs.
    for (uint32_t i = n; i < edge_count_; ++i) {
        edges_[i].out.reset();
        edges_[i].name = str_shared();
    }
    edge_count_ = n;
    return true;
}

void graph_path_action::io_props(archive_stream& ar) {
    fields_io_props(ar, 0, *this);
    uint32_t count = vertices_.size();
    io(ar, "vertices_count", count);
    if (!ar.is_writer()) {
        if (ar.failed()) return;
        // The limit is tested before the resize because each vertex needs its own bit in the
        // masks.
        if (count > max_vertices) {
            log_printf("! script '%s': graph path with %u vertices, at most %u", script_name(*this), count,
                       max_vertices);
            ar.fail("graph path vertices");
            return;
        }
        if (!vertices_.resize(count)) {
            ar.fail("graph path vertices");
            return;
        }
    }
    uint32_t stored = count;
    io_array(ar, 0, "vertices", "rec_%04d", stored, [&](archive_stream& rec, uint32_t i) {
        // The list can hold more records than vertices_count announced; this stops it from
        // indexing past the resized array.
        if (i >= count) return false;
        io(rec, "name", vertices_[i].name);
        io(rec, "edges", io_flags(vertices_[i].edges));
        return !rec.failed();
    });
    if (ar.is_writer() || ar.failed()) return;
    if (stored != count) {
        log_printf("! script '%s': graph path lists %u vertices of %u", script_name(*this), stored, count);
        ar.fail("graph path vertices");
        return;
    }
    build_edges();
}

void graph_path_action::load_props(archive_stream& ar, uint16_t version) {
    clear_graph();
    vs_block::load_props(ar, version);
    io_props(ar);
    // A failed load leaves an empty graph, not vertices without their edges.
    if (ar.failed()) clear_graph();
}

void graph_path_action::save_props(archive_stream& ar) {
    vs_block::save_props(ar);
    io_props(ar);
}

void graph_path_action::copy_from(const graph_path_action& o) {
    set_class_id(o.class_id());
    clear_graph();
    if (!vertices_.resize(o.vertices_.size())) return;
    for (uint32_t i = 0; i < o.vertices_.size(); ++i)
        vertices_[i] = o.vertices_[i];
    // The edges are derived again from the copied vertices, not copied. If the resize above fails,
    // the block stays without a graph.
    build_edges();
    fields_copy(*this, o);
}

void graph_path_action::enumerate_inputs(pin_visitor visit, void* user) {
    for (uint32_t k = 0; k < 4; ++k)
        visit(user, &input_delegates_[k], path_inputs[k]);
    visit(user, &input_delegates_[4], "reset");
    // Vertex pins appear only for the vertices present, so the props must be loaded before links
    // can find them by name.
    for (uint32_t v = 0; v < vertices_.size(); ++v)
        visit(user, &input_delegates_[first_vertex_input + v],
              vertices_[v].name.c_str() ? vertices_[v].name.c_str() : "");
}

void graph_path_action::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &failed, "failed");
    for (uint32_t i = 0; i < edge_count_; ++i)
        visit(user, &edges_[i].out, edges_[i].name.c_str());
}

void graph_path_action::handle_input(uint32_t i) {
    if (i < 4)
        activate_path(i);
    else if (i == 4)
        reset();
    else
        choose_vertex(i - first_vertex_input);
}

// "_from" and "_to" (u8, 255 for none).
void graph_path_action::io_state(archive_stream& ar) {
    uint8_t from = start_ == no_vertex ? 255 : uint8_t(start_);
    uint8_t to = end_ == no_vertex ? 255 : uint8_t(end_);
    io(ar, "_from", from);
    io(ar, "_to", to);
    if (ar.is_writer()) return;
    // The check needs the vertices already loaded. With six vertices a stored 5 is kept, while 6
    // or 255 becomes no_vertex.
    start_ = from < vertices_.size() ? from : no_vertex;
    end_ = to < vertices_.size() ? to : no_vertex;
}

void graph_path_action::load_state(archive_stream& ar) {
    io_state(ar);
}

void graph_path_action::save_state(archive_stream& ar) {
    io_state(ar);
}

void graph_path_action::reset() {
    start_ = end_ = no_vertex;
}

void graph_path_action::choose_vertex(uint32_t v) {
    // Once both ends are set, further choices are ignored until reset; activating a path does not
    // clear them. Choosing one vertex twice makes start and end equal, and activation then signals
    // "failed", since the start already counts as visited.
    if (start_ == no_vertex)
        start_ = v;
    else if (end_ == no_vertex)
        end_ = v;
}

void graph_path_action::graph_path_exact(uint32_t current, uint32_t target, uint32_t c, uint32_t depth,
                                         uint32_t used, u_vector<uint32_t>& results, uint32_t visited) const {
    (void)depth;
    if (c == 0 || target >= max_vertices) return;
    // near[k]: the vertices at most k edges from the target, for k below c (at most 9 levels).
    uint32_t near[9];
    const uint32_t levels = c < 9 ? c : 9;
    near[0] = 1u << target;
    for (uint32_t k = 1; k < levels; ++k) {
        uint32_t grown = near[k - 1];
        // Only vertices added in the previous step are expanded, as the neighbours of older ones
        // are already in. For a chain 0-1-2-3 with target 3 and c = 3, near becomes 8, 12, 14.
        for (uint32_t left = near[k - 1] & ~(k > 1 ? near[k - 2] : 0u); left; left &= left - 1)
            grown |= neighbours_[std::countr_zero(left)];
        near[k] = grown;
    }
    exact_walk(current, target, c, used, results, visited, near, levels);
}

void graph_path_action::exact_walk(uint32_t current, uint32_t target, uint32_t c, uint32_t used,
                                   u_vector<uint32_t>& results, uint32_t visited, const uint32_t* near,
                                   uint32_t levels) const {
    if (c == 0 || results.size() >= max_results) return;
    // A vertex farther from the target than the edges left can end no path of this length.
    // Past the kept levels nothing is pruned.
    const uint32_t reach = c - 1 < levels ? near[c - 1] : ~0u;
    // The current vertex's unused edges in edge order, lowest bit first.
    for (uint32_t left = current < max_vertices ? incident_[current] & ~used : 0; left; left &= left - 1) {
        const uint32_t i = uint32_t(std::countr_zero(left));
        const edge& e = edges_[i];
        const uint32_t w = e.a == current ? e.b : e.a;
        // Visited vertices are skipped, so a path never crosses itself.
        if ((visited >> w) & 1u) continue;
        // Both masks are passed by value, so each branch has its own and nothing needs undoing on
        // return.
        const uint32_t used2 = used | (1u << i), visited2 = visited | (1u << w);
        if (w == target) {
            // The target ends a path; it is never passed through.
            if (c == 1 && results.size() < max_results) results.push_back(used2);
        } else if ((reach >> w) & 1u) {
            exact_walk(w, target, c - 1, used2, results, visited2, near, levels);
        }
        if (results.size() >= max_results) return;
    }
}

void graph_path_action::graph_path_shortest(uint32_t current, uint32_t target, uint32_t b, uint32_t depth,
                                            uint32_t used, u_vector<uint32_t>& results, uint32_t& best,
                                            uint32_t visited) const {
    if (b == 0 || results.size() >= max_results) return;
    for (uint32_t left = current < max_vertices ? incident_[current] & ~used : 0; left; left &= left - 1) {
        const uint32_t i = uint32_t(std::countr_zero(left));
        const edge& e = edges_[i];
        const uint32_t w = e.a == current ? e.b : e.a;
        if ((visited >> w) & 1u) continue;
        const uint32_t used2 = used | (1u << i), visited2 = visited | (1u << w);
        const uint32_t length = depth + 1;
        if (w != target) {
            graph_path_shortest(w, target, b - 1, length, used2, results, best, visited2);
        } else if (results.empty()) {
            best = length;
            results.push_back(used2);
        } else if (length < best) {
            best = length;
            results[0] = used2;
        }
    }
}

void graph_path_action::activate_path(uint32_t k) {
    if (k >= 4) return;
    const uint32_t count = vertices_.size();
    // This is the only range check on the chosen ends before they shift and index the masks. A
    // configured length of 0 turns the path input off.
    if (start_ >= count || end_ >= count || path_length[k] == 0) return;
    log_printf("Path: %d", int(k));
    u_vector<uint32_t> results;
    graph_path_exact(start_, end_, path_length[k], 0, 0, results, 1u << start_);
    if (results.empty()) {
        uint32_t best = 0xFFFFFFFFu;
        // A path without repeats over n vertices has at most n - 1 edges, so up to nine vertices
        // the limit of 8 loses nothing. In larger graphs, ends joined only by longer paths count
        // as failed.
        graph_path_shortest(start_, end_, count < 8 ? count : 8, 0, 0, results, best, 1u << start_);
    }
    if (results.empty()) {
        failed.signal();
        return;
    }
    // The list is not empty here, so the remainder is defined and stays within it.
    const uint32_t mask = results[engine_random_step(random_state) % results.size()];
    // Edges fire in index order, not in the order of travel. In a triangle with edges 0-1, 0-2 and
    // 1-2, the path from 2 through 1 to 0 has mask 5 and signals 0-1 before 1-2.
    for (uint32_t i = 0; i < edge_count_; ++i) {
        if (!((mask >> i) & 1u)) continue;
        log_printf("Signal: %s", edges_[i].name.c_str());
        edges_[i].out.signal();
    }
}
