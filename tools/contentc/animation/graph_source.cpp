/*
 * Builds a skeleton's animation graph from text as live engine nodes, saves it through their own
 * writers and loads the result again as a check. compile_one creates the root state and calls
 * state_body, which collects statements and resolves names once the body has ended. node_statement
 * creates each node through the class registry; a nested state goes back into state_body, while
 * other classes pass through load_text_fields. The finished tree is written into a "skeleton"
 * section, whose bytes become the compiled graph only if the engine's loader accepts them.
 */
#include "tools/contentc/animation/graph_source.h"

#include <cstring>
#include <map>
#include <memory>

#include "animation/graph/anim_node_registry.h"
#include "animation/graph/sources/locomotion_state_node.h"
#include "animation/graph/state_node.h"
#include "animation/graph/transitions/transition_node.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/storage/storage_data.h"
#include "tools/contentc/statement_reader.h"

namespace content {

namespace {

// Frees the tree under construction on every way out of compile_one, since parsing and writing can
// fail at many points. Links are released before the delete, the same order compile_one uses for
// the tree it reads back.
struct root_guard {
    state_node* root = nullptr;
    ~root_guard() {
        if (root) {
            root->release_links();
            delete root;
        }
    }
};

// The table is filled on the first call, while it is still empty, and then shared by the class
// lookup in node_statement and by the read-back in compile_one, so both know the same classes.
const anim_node_registry& classes() {
    static anim_node_registry r;
    if (!r.size()) register_anim_node_classes(r);
    return r;
}

// A node body in the text form behind the common part, read back by the class's own loader.
bool load_text_fields(token_stream& ts, anim_node& node, state_node* owner, error& err) {
    const int line = ts.line();
    // The text fields are first written as an archive in memory and then loaded from it, so the
    // class's loader is what judges them and no field list has to be kept here.
    storage_ref storage(memory_writer::create());
    if (!storage) return ts.fail(err, "out of memory");
    {
        // The archive is keyed so that it carries the field names; the key_mismatches test below
        // depends on that to catch a misnamed or misplaced field. This holds whatever
        // graph_options asks for the final file.
        ref_ptr<archive_stream> w = archive_writer_create(
            storage.get(), uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed));
        if (!w) return ts.fail(err, "out of memory");
        // The loader expects the common part ahead of the class's own fields, but the source text
        // holds only the latter, so the common part is put in here.
        anim_node::save_common(*w);
        if (!write_body(ts, *w, false, err)) return false;
        w->finish();
    }
    if (!take_punct(ts, "}")) return ts.fail(err, "expected '}'");
    ref_ptr<archive_stream> r =
        archive_reader_create({}, storage->bytes(), uint32_t(storage->content_length()));
    if (!r) return ts.fail_at(err, line, "out of memory");
    // The reader's failures are muted because the test below gathers them into a single error at
    // the node's line.
    r->mute_failures();
    anim_load_report report;
    anim_context ctx;
    ctx.report = &report;
    const bool ok = node.load_config(owner, *r, ctx);
    // A successful load is not enough. A failed read, a field under another name or bytes left
    // over also refuse the node; an extra field after the last one the class reads, for instance,
    // shows up as leftover bytes.
    if (!ok || r->failed() || r->key_mismatches() || r->bytes_left(0))
        return ts.fail_at(err, line,
                          std::string("the node's fields do not make its class's record") +
                              (report.failed ? std::string(": ") + report.reason : std::string()));
    return true;
}

// "key : tag = value" of a state's own fields.
bool state_field(token_stream& ts, std::string& on_start, std::string& on_stop, bool& skip,
                 std::string* group, error& err) {
    // The caller has already seen a word followed by a colon, so the key is taken unchecked. group
    // is null unless the state is a locomotion state, which makes loco_group_id an unknown field
    // everywhere else.
    const std::string key = ts.next().value;
    if (!take_punct(ts, ":")) return ts.fail(err, "expected ':'");
    if (ts.peek().kind != token::word) return ts.fail(err, "expected a tag");
    const std::string tag = ts.next().value;
    if (!take_punct(ts, "=")) return ts.fail(err, "expected '='");
    if (key == "on_start" || key == "on_stop") {
        if (tag != "stringz") return ts.fail(err, "\"" + key + "\" is a stringz");
        if (!read_name(ts, key == "on_start" ? on_start : on_stop, err, key.c_str())) return false;
    } else if (key == "loco_group_id" && group) {
        if (tag != "stringz") return ts.fail(err, "\"loco_group_id\" is a stringz");
        if (!read_name(ts, *group, err, key.c_str())) return false;
    } else if (key == "skip_start_stop") {
        if (tag != "bool") return ts.fail(err, "\"skip_start_stop\" is a bool");
        std::string v;
        if (ts.peek().kind == token::word) v = ts.next().value;
        if (v == "true" || v == "1")
            skip = true;
        else if (v == "false" || v == "0")
            skip = false;
        else
            return ts.fail(err, "a bool is true, false, 1 or 0");
    } else {
        return ts.fail(err,
                       "a state's own fields are on_start, on_stop and skip_start_stop, not \"" + key + "\"");
    }
    return end_statement(ts, err);
}

// Declared ahead because node_statement and state_body call each other: the body of a state node
// is itself a state body, to any depth.
bool state_body(token_stream& ts, state_node& state, error& err);

// Creates one node and enters it in names, which belongs to a single state. A nested state has its
// own map, so the same node name may be used again inside it, and links cannot reach across
// states.
bool node_statement(token_stream& ts, state_node& state, std::map<std::string, anim_node*>& names,
                    error& err) {
    const int line = ts.line();
    ts.next(); // node
    if (ts.peek().kind != token::word) return ts.fail(err, "expected the node's name");
    const std::string name = ts.next().value;
    if (names.count(name))
        return ts.fail_at(err, line, "the node \"" + name + "\" is defined twice in its state");
    std::string key;
    if (!read_name(ts, key, err, "the node's class key name")) return false;
    // The registry is searched by the CRC-32 of the class key name, so the text must match the
    // registered name exactly, case included.
    anim_node_factory* f = classes().find(crc32(key.data(), key.size()));
    if (!f) return ts.fail_at(err, line, "\"" + key + "\" is no node class");
    anim_node* n = f->create();
    // Only a node that could not be added is deleted here. Once added it is left to the state, and
    // the later error returns must not delete it; the tree is released from the root.
    if (!n || !state.nodes().add(n)) {
        delete n;
        return ts.fail(err, "out of memory");
    }
    names[name] = n;
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{'");
    // The two branches end differently: state_body stops in front of the closing brace, so it is
    // taken here, whereas load_text_fields takes the brace itself.
    if (state_node* inner = n->as_state()) {
        if (!state_body(ts, *inner, err)) return false;
        if (!take_punct(ts, "}")) return ts.fail(err, "expected '}'");
    } else if (!load_text_fields(ts, *n, &state, err)) {
        return false;
    } else if (n->as_transition() && !static_cast<transition_node*>(n)->stored_values_fit()) {
        // Checked after the load because the values come out of the record the loader has just
        // read.
        return ts.fail_at(err, line,
                          "a transition's weight is -128 to 127 and its speed at least 0.01 (else it never "
                          "finishes)");
    }
    return end_statement(ts, err);
}

// Works in two steps: the loop creates nodes and only notes the names in links, entry and loco,
// and the code after it looks those names up. A link may therefore stand above the nodes it joins.
// The closing brace, or the end of the text, is left for the caller to deal with.
bool state_body(token_stream& ts, state_node& state, error& err) {
    std::map<std::string, anim_node*> names;
    // A link as written, kept with its line so that an error found after the whole body is read
    // still points at the right statement.
    struct pending_link {
        int line;
        std::string consumer, pin, producer;
    };
    std::vector<pending_link> links;
    std::string entry, on_start, on_stop, loco, group;
    int entry_line = 0, loco_line = 0;
    // A state without a factory record, or with a different class key, leaves loco_state null. The
    // cast is valid only because the key name identifies the class, and the null then switches off
    // the loco statement, loco_group_id and the set_loco call.
    const anim_class_key* cls = state.factory_record();
    locomotion_state_node* loco_state = cls && std::strcmp(cls->key_name, "state/locomotion state") == 0
                                            ? static_cast<locomotion_state_node*>(&state)
                                            : nullptr;
    bool skip = false;
    for (;;) {
        skip_lines(ts);
        const token& t = ts.peek();
        if (is_punct(t, "}") || ts.at_end()) break;
        if (is_word(t, "node")) {
            if (!node_statement(ts, state, names, err)) return false;
        } else if (is_word(t, "entry")) {
            entry_line = ts.line();
            ts.next();
            if (ts.peek().kind != token::word) return ts.fail(err, "expected the entry node's name");
            entry = ts.next().value;
            if (!end_statement(ts, err)) return false;
        } else if (is_word(t, "loco") && loco_state) {
            // The root blender of the locomotion tree.
            loco_line = ts.line();
            ts.next();
            if (ts.peek().kind != token::word) return ts.fail(err, "expected the loco node's name");
            loco = ts.next().value;
            if (!end_statement(ts, err)) return false;
        } else if (is_word(t, "link")) {
            pending_link l;
            l.line = ts.line();
            ts.next();
            if (ts.peek().kind != token::word) return ts.fail(err, "expected the consumer's name");
            l.consumer = ts.next().value;
            if (!read_name(ts, l.pin, err, "the pin's name")) return false;
            if (ts.peek().kind != token::word) return ts.fail(err, "expected the producer's name");
            l.producer = ts.next().value;
            if (!end_statement(ts, err)) return false;
            links.push_back(l);
        } else if (t.kind == token::word && is_punct(ts.peek(1), ":")) {
            // Tested after the statement words, so the second token is looked at only for words
            // that are not already a statement.
            if (!state_field(ts, on_start, on_stop, skip, loco_state ? &group : nullptr, err)) return false;
        } else {
            return ts.fail(err, loco_state ? "expected node, entry, loco, link or a state field"
                                           : "expected node, entry, link or a state field");
        }
    }
    // Runs even if no field was written; the state then gets two empty names and skip as false.
    state.set_names(str_shared(on_start.c_str()), str_shared(on_stop.c_str()), skip);
    // For link again "process" stand, the consumer is again, and its pin "process" is connected to
    // stand. Both nodes must belong to this state.
    for (const pending_link& l : links) {
        auto c = names.find(l.consumer), p = names.find(l.producer);
        if (c == names.end() || p == names.end())
            return ts.fail_at(err, l.line, "a link names a node its state does not hold");
        if (!state.nodes().link(c->second, l.pin.c_str(), p->second))
            return ts.fail_at(err, l.line, "the node \"" + l.consumer + "\" has no pin \"" + l.pin + "\"");
    }
    // Transitions need no statement of their own: whichever of the state's nodes are transitions
    // are picked out of its node list and handed over together.
    u_vector<anim_node*> transitions;
    for (anim_node* n : state.nodes().nodes())
        if (n && n->as_transition()) transitions.push_back(n);
    if (!transitions.empty() && !state.set_transitions(transitions)) return ts.fail(err, "out of memory");
    // The entry is optional; without one set_entry is not called. If several entry lines are
    // given, the last one counts.
    if (!entry.empty()) {
        auto e = names.find(entry);
        if (e == names.end())
            return ts.fail_at(err, entry_line, "the entry \"" + entry + "\" is not a node here");
        state.set_entry(e->second);
    }
    // set_loco is called for a locomotion state even when no loco line was given, with a null link
    // and whatever group name was read.
    if (loco_state) {
        anim_node* link = nullptr;
        if (!loco.empty()) {
            auto l = names.find(loco);
            if (l == names.end())
                return ts.fail_at(err, loco_line, "the loco node \"" + loco + "\" is not a node here");
            link = l->second;
        }
        loco_state->set_loco(link, str_shared(group.c_str()));
    }
    return true;
}

// Handles one graph block from keyword to brace. The braces must balance before anything is
// written, so a malformed block produces no bytes.
bool compile_one(token_stream& ts, const graph_options& o, compiled_graph& g, error& err) {
    g.line = ts.line();
    ts.next(); // graph
    if (!read_name(ts, g.skeleton, err, "the skeleton's name")) return false;
    if (g.skeleton.empty()) return ts.fail(err, "a graph needs its skeleton's name");
    if (!take_punct(ts, "{")) return ts.fail(err, "expected '{'");
    root_guard root;
    root.root = new state_node();
    if (!state_body(ts, *root.root, err)) return false;
    if (!take_punct(ts, "}")) return ts.fail(err, "expected '}'");
    storage_ref storage(memory_writer::create());
    if (!storage) return ts.fail(err, "out of memory");
    {
        ref_ptr<archive_stream> w =
            archive_writer_create(storage.get(), uint8_t(archive_stream::flag_unsized |
                                                         (o.keyed ? archive_stream::flag_keyed : 0)));
        if (!w) return ts.fail(err, "out of memory");
        // The section's index and name must match the open_section call below, or the read-back
        // finds nothing.
        w->write_section(0, "skeleton");
        root.root->save_config_version(*w, o.version);
        w->finish();
        if (w->failed()) return ts.fail(err, "out of memory while writing");
    }
    // Copied only after the writer has finished and gone out of scope, so the storage holds the
    // complete archive.
    g.bytes.assign(storage->bytes(), storage->bytes() + storage->content_length());
    // What the game would refuse is refused here: the graph is read back by the engine's loader.
    ref_ptr<archive_stream> back = archive_reader_create({}, g.bytes.data(), uint32_t(g.bytes.size()));
    ref_ptr<archive_stream> section = back ? back->open_section(0, "skeleton") : ref_ptr<archive_stream>();
    if (!section) return ts.fail_at(err, g.line, "the written graph does not read back");
    section->mute_failures();
    anim_load_report report;
    anim_context ctx;
    // The context takes a non-const registry pointer, while classes() hands out a const reference
    // to the shared table.
    ctx.registry = const_cast<anim_node_registry*>(&classes());
    ctx.report = &report;
    // A second, separate tree is loaded from the bytes, with no owner since it is a root. It is
    // freed before the result is looked at, so success and refusal clean up alike; the reason
    // survives in report, which lives outside the tree.
    state_node* loaded = new state_node();
    const bool ok = loaded->load_config(nullptr, *section, ctx) && !section->failed();
    loaded->release_links();
    delete loaded;
    if (!ok)
        return ts.fail_at(err, g.line, std::string("the game would refuse this graph: ") + report.reason);
    return true;
}

} // namespace

// Results go straight into out, with no second pass, because compile_one already yields final
// bytes. Two graphs for one skeleton are refused, as both would land on the same path.
bool compile_graphs(const std::string& source, const std::string& file, const graph_options& o,
                    std::vector<compiled_graph>& out, error& err) {
    return compile_blocks(
        source, file, "graph", "graph \"<skeleton>\" { ... }", "graph", out, err,
        [&](token_stream& ts, compiled_graph& g, error& e) { return compile_one(ts, o, g, e); },
        [](const compiled_graph& a, const compiled_graph& b) {
            return lowered_path(a.skeleton) == lowered_path(b.skeleton);
        });
}

std::string graph_host_path(const compiled_graph& g) {
    // The skeleton demo_npc gives scripts/demo_npc.bin; backslashes in the name turn into
    // subfolders.
    std::string p = "scripts/" + g.skeleton + ".bin";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

} // namespace content
