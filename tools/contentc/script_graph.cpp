/*
 * Turns script source text into the stored bytes of visual-script graphs. compile_one reads one
 * script into a vs_container of source_block objects, which keep only a position in the token
 * stream and write their properties from there on every save. The token stream must therefore
 * outlive the graph. After parsing, the order is fixed: properties are checked against the
 * registered classes, pin names are resolved through a trial write without links, then the links
 * are added and the final bytes written. Errors travel back through one error object, and the
 * first one ends the work.
 */
#include "tools/contentc/script_graph.h"

#include <memory>

#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "vs/registry/block_registry.h"
#include "vs/u_vs_core/vs_block.h"

namespace content {

namespace {

// A block as the source gives it: its class and the place of its property body, written again
// through the text form when the graph writer asks for the properties.
struct source_block final : vs_block {
    // Set by read_block, together with body, before anything can save the block; save_props uses
    // it without a null test.
    token_stream* ts = nullptr;
    // Token position just after the opening brace, so a replay starts at the first property.
    size_t body = 0;
    // Held so that the writer finds the name by the class id, as the engine's registry has it.
    str_shared name;
    int line = 0;
    // save_props returns nothing, so a failed replay is kept here and in failure; whoever runs the
    // save has to look at the flag afterwards.
    bool write_failed = false;
    error failure;

    // Replays the body from the source and may run several times for one block: in the property
    // check, in the trial write for pin names and in the final write. The positions go first
    // because the class reads them before its own properties.
    void save_props(archive_stream& ar) override {
        save_default_pos(ar);
        // The stream is shared with the parser and the other blocks, so its place is put back
        // after the replay, whether that succeeded or not.
        const size_t resume = ts->position();
        ts->seek(body);
        if (!write_body(*ts, ar, false, failure)) write_failed = true;
        ts->seek(resume);
    }
};

// A newline is consumed, but a closing brace is left for the caller's loop, which needs it to end
// the script. This lets the last statement share a line with the brace, as in "link 0 0 1 0 }".
bool line_end(token_stream& ts, error& err) {
    if (is_punct(ts.peek(), "\n")) {
        ts.next();
        return true;
    }
    if (is_punct(ts.peek(), "}")) return true;
    return ts.fail(err, "expected the end of the line");
}

// The token is consumed only on success, so a failure leaves the stream at the offending word. out
// may already hold the rejected value when the range test fails.
bool read_int(token_stream& ts, int64_t min, int64_t max, const char* what, int64_t& out, error& err) {
    const token& t = ts.peek();
    if (t.kind != token::word || !parse_integer(t.value, out))
        return ts.fail(err, std::string("expected ") + what);
    if (out < min || out > max)
        return ts.fail(err, std::string(what) + " " + t.value + " is out of range (" + std::to_string(min) +
                                " to " + std::to_string(max) + ")");
    ts.next();
    return true;
}

// Accepts relative paths only, with either slash as separator. "l01\intro" splits into "l01" and
// "intro" and passes; "l01\..\x" fails on its second part, and "l01\" fails because the part after
// the last slash is empty.
bool good_name(const std::string& n) {
    if (n.empty() || n[0] == '\\' || n[0] == '/' || n.find(':') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = n.find_first_of("\\/", start);
        const std::string part = n.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

struct group_source {
    block_group group;
    // -1 means that the source gave no container. The index is resolved to a block only after the
    // whole script is read, since a group may stand before the block it names.
    int64_t container = -1;
    int line = 0;
};

// The optional words may come in any order, and a repeated one replaces the earlier value. Any
// other word ends the loop and must then be the end of the line.
bool read_group(token_stream& ts, group_source& g, error& err) {
    g.line = ts.line();
    ts.next(); // "group"
    if (ts.peek().kind != token::text) return ts.fail(err, "group takes its quoted name");
    g.group.name = str_shared(ts.next().value.c_str());
    for (;;) {
        const token& t = ts.peek();
        if (is_word(t, "position")) {
            ts.next();
            int64_t v[4];
            for (int64_t& x : v)
                if (!read_int(ts, INT32_MIN, INT32_MAX, "a position number", x, err)) return false;
            g.group.position = vec4i{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
        } else if (is_word(t, "entity_refs")) {
            ts.next();
            g.group.entity_ref_behaviour = true;
        } else if (is_word(t, "container")) {
            ts.next();
            // 0xFFFE is the highest index a script of 65535 blocks can have; whether this script
            // has that many is tested in compile_one.
            if (!read_int(ts, 0, 0xFFFE, "a container block index", g.container, err)) return false;
        } else {
            return line_end(ts, err);
        }
    }
}

// Fills in a block that the graph already holds. On success the stream stands after the block's
// line, and the block knows where its body begins.
bool read_block(token_stream& ts, token_stream* shared, const script_options& o, source_block& b,
                error& err) {
    const int line = ts.line();
    ts.next(); // "block"
    const token& t = ts.peek();
    if (t.kind == token::text) {
        if (t.value.empty()) return ts.fail(err, "a block class name is empty");
        b.name = str_shared(t.value.c_str(), block_name_tag);
        b.set_class_id(int32_t(make_clsid(t.value.c_str())));
        ts.next();
    } else {
        int64_t id = 0;
        // An id may be written signed or unsigned: -2 and 4294967294 both pass and become the same
        // 32 bits in the cast below.
        if (t.kind != token::word || !parse_integer(t.value, id) || id < INT32_MIN || id > UINT32_MAX)
            return ts.fail(err, "block takes a quoted internal class name or a class id");
        // -1 and UINT32_MAX are the same 32 bits, so both spellings have to be refused.
        if (id == 0 || id == -1 || id == UINT32_MAX)
            return ts.fail(err, "class id " + t.value + " names no class");
        if (o.version < 5)
            return ts.fail(err, "version " + std::to_string(o.version) +
                                    " stores class names: give this block its internal name");
        b.set_class_id(int32_t(uint32_t(id)));
        ts.next();
    }
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after the block's class");
    ts.next();
    b.ts = shared;
    b.line = line;
    // Must be taken after the brace is consumed and before write_body moves the stream on.
    b.body = ts.position();
    // The body is checked now, so its errors name their lines; the writer runs it again.
    storage_ref scratch(memory_writer::create());
    // Uses the same flags as write_graph, so the body is tried under the keyed setting it will be
    // stored with. The scratch bytes are dropped.
    ref_ptr<archive_stream> w = archive_writer_create(
        scratch.get(), uint8_t(archive_stream::flag_unsized | (o.keyed ? archive_stream::flag_keyed : 0)));
    if (!w) return ts.fail_at(err, line, "out of memory");
    if (!write_body(ts, *w, false, err)) return false;
    if (!is_punct(ts.peek(), "}")) return ts.fail(err, "expected '}'");
    ts.next();
    return line_end(ts, err);
}

// The graph as the engine stores it, with the links it holds so far.
bool write_graph(const token_stream& ts, vs_container& graph, const std::vector<source_block*>& blocks,
                 const script_options& o, script_file& f, error& err) {
    storage_ref storage(memory_writer::create());
    {
        // The inner scope releases the writer before the bytes are copied out of the storage
        // below.
        ref_ptr<archive_stream> w =
            archive_writer_create(storage.get(), uint8_t(archive_stream::flag_unsized |
                                                         (o.keyed ? archive_stream::flag_keyed : 0)));
        if (!w) return ts.fail_at(err, f.line, "out of memory");
        w->write_section(0, "script");
        graph_write_options wo;
        wo.version = o.version;
        wo.numbered_sections = o.numbered_sections;
        graph.save(*w, wo);
        w->finish();
        // Checked before the writer's own state, because a block's failure carries the error from
        // its body while the writer could only report a general one.
        for (source_block* b : blocks)
            if (b->write_failed) {
                err = b->failure;
                return false;
            }
        if (w->failed()) return ts.fail_at(err, f.line, "out of memory while writing");
    }
    // assign replaces earlier content, so the final write leaves nothing of the trial write that
    // resolve_pin_names made.
    f.bytes.assign(storage->bytes(), storage->bytes() + storage->content_length());
    return true;
}

// The names of a block's pins in the order the engine numbers them.
std::vector<std::string> pin_names(vs_block& b, bool outputs) {
    std::vector<std::string> names;
    // The lambda captures nothing, so it can serve as a plain callback, and the vector travels
    // through the user pointer. A null name still takes a slot; skipping it would shift the number
    // of every later pin.
    auto collect = [](void* user, void*, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name ? name : "");
    };
    if (outputs)
        b.enumerate_outputs(collect, &names);
    else
        b.enumerate_inputs(collect, &names);
    return names;
}

// Gives "\"a\", \"b\"" for two names and the bare word none for an empty list, for use in error
// messages.
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "\"" : ", \"") + n + "\"";
    return text.empty() ? "none" : text;
}

// The first message of the archive readers: on a key mismatch, which key the file holds and which
// the class asked for.
struct first_debug_line final : debug_msg_receiver {
    std::string text;
    // Later messages are ignored, since one mismatch can bring on others and the first shows where
    // the order went wrong.
    void on_debug_msg(const char* t) override {
        if (text.empty() && t) text = t;
    }
};

// Each block's properties read back by its own class. A keyed reader that meets another key than it
// asks for keeps its default without failing, and one that runs out of properties fails the whole
// script later: either way the game would not get what the source says, so the block and its
// property are named here.
bool check_block_props(const token_stream& ts, const std::vector<source_block*>& blocks,
                       const script_options& o, error& err) {
    // Without keys in the archive the reader has no names to compare.
    if (!o.keyed) return true;
    register_script_blocks();
    for (size_t i = 0; i < blocks.size(); ++i) {
        source_block& b = *blocks[i];
        block_factory* f = block_registry::instance().find(b.class_id());
        if (!f) continue; // the graph's load reports a class it does not know
        // Every block gets an archive of its own, so a class that reads too much runs into the end
        // here instead of going on into the next block's properties.
        storage_ref storage(memory_writer::create());
        ref_ptr<archive_stream> w = archive_writer_create(
            storage.get(), uint8_t(archive_stream::flag_unsized | archive_stream::flag_keyed));
        if (!w) return ts.fail_at(err, b.line, "out of memory");
        b.save_props(*w);
        w->finish();
        if (b.write_failed) {
            err = b.failure;
            return false;
        }
        std::unique_ptr<vs_block> real(f->create());
        ref_ptr<archive_stream> r =
            archive_reader_create({}, storage->bytes(), uint32_t(storage->content_length()));
        if (!real || !r) return ts.fail_at(err, b.line, "out of memory");
        r->mute_failures();
        first_debug_line got;
        // The receiver is a local object, so the earlier one has to be back in place before got
        // goes out of scope; it is installed for the load alone.
        debug_msg_receiver* was = debug_msg_install(&got);
        real->load_props(*r, o.version);
        debug_msg_install(was);
        const std::string head =
            "block " + std::to_string(i) + " (" + std::string(b.name.c_str() ? b.name.c_str() : "") + "): ";
        // "archive_stream: [key_r: <stored> != key: <asked>]", or the tag's form of it.
        const size_t at = got.text.find("[key_r");
        if (r->key_mismatches() != 0 && at != std::string::npos) {
            // For "[key_r: count != key: size]" colon is the one after key_r and ne the " != ",
            // which gives stored "count". The search for asked starts four characters past ne,
            // behind the " != ", and gives "size]", whose bracket is then removed.
            const size_t colon = got.text.find(": ", at), ne = got.text.find(" != ", at);
            const size_t asked = got.text.find(": ", ne == std::string::npos ? at : ne + 4);
            std::string stored = colon < ne ? got.text.substr(colon + 2, ne - colon - 2) : "?";
            std::string wanted = asked != std::string::npos ? got.text.substr(asked + 2) : "?";
            if (!wanted.empty() && wanted.back() == ']') wanted.pop_back();
            return ts.fail_at(err, b.line,
                              head + "property \"" + stored + "\" stands where the class reads \"" + wanted +
                                  "\": give the properties in the order the class stores them");
        }
        // Reached when a mismatch was counted but no message of the expected form was caught, so
        // the keys cannot be named.
        if (r->key_mismatches() != 0)
            return ts.fail_at(err, b.line, head + "a property stands where the class reads another");
        // Tested after the mismatches, so a wrong order is reported as such even if the reader
        // also failed.
        if (r->failed())
            return ts.fail_at(err, b.line,
                              head + "the properties stop before the class has read all of its own: give "
                                     "each of them, in the order the class stores them");
    }
    return true;
}

// Named pins become the positions the engine's own block of that class lists them at: the graph is
// written without links, read back into the registered block classes (whose pins may depend on their
// properties, as the vertices of a graph path do) and each name looked up there.
bool resolve_pin_names(const token_stream& ts, vs_container& graph, const std::vector<source_block*>& blocks,
                       const script_options& o, script_file& f, error& err) {
    // Scripts that number all their pins skip the trial write and the read back.
    bool named = false;
    for (const script_link& l : f.links)
        named = named || !l.output_name.empty() || !l.input_name.empty();
    if (!named) return true;
    // The caller has not yet added the links to the graph, so unresolved pins cannot get into this
    // write. f.bytes serves as the buffer and is written again later.
    if (!write_graph(ts, graph, blocks, o, f, err)) return false;
    register_script_blocks();
    vs_container real(nullptr);
    ref_ptr<archive_stream> ar = archive_reader_create({}, f.bytes.data(), uint32_t(f.bytes.size()));
    ref_ptr<archive_stream> section = ar ? ar->open_section(0, "script") : ref_ptr<archive_stream>();
    if (!section || !real.load(*section, false, true))
        return ts.fail_at(err, f.line, "the script cannot be read back to find its pins by name");
    for (script_link& l : f.links) {
        // name and pin are references into the link, so setting sd.pin below changes f.links
        // itself. The block index is a copy.
        struct side {
            int16_t block;
            const std::string& name;
            int16_t& pin;
            bool outputs;
        } sides[2] = {{l.link.source, l.output_name, l.link.output, true},
                      {l.link.target, l.input_name, l.link.input, false}};
        for (side& sd : sides) {
            if (sd.name.empty()) continue;
            const char* kind = sd.outputs ? "output" : "input";
            // Only a named pin needs its block to exist; a link given wholly in numbers is not
            // tested here.
            if (sd.block < 0 || uint32_t(sd.block) >= real.block_count())
                return ts.fail_at(err, l.line,
                                  "block " + std::to_string(sd.block) + " is not among the script's " +
                                      std::to_string(real.block_count()) + " blocks, so its " + kind + " \"" +
                                      sd.name + "\" cannot be found");
            vs_block* b = real.block_at(uint32_t(sd.block));
            const std::vector<std::string> names = pin_names(*b, sd.outputs);
            size_t at = 0;
            // The first match wins if a block lists the same name twice.
            while (at < names.size() && names[at] != sd.name)
                ++at;
            if (at == names.size()) {
                const str_shared cls = block_class_name(b->class_id());
                return ts.fail_at(err, l.line,
                                  "block " + std::to_string(sd.block) + " (" +
                                      (cls.c_str() ? cls.c_str() : "an unregistered class") + ") has no " +
                                      kind + " \"" + sd.name + "\"; its " + kind + "s: " + listed(names));
            }
            sd.pin = int16_t(at);
        }
    }
    return true;
}

bool compile_one(token_stream& ts, const script_options& o, script_file& f, error& err) {
    f.line = ts.line();
    ts.next(); // "script"
    if (ts.peek().kind != token::text) return ts.fail(err, "script takes the script's quoted name");
    f.name = ts.next().value;
    if (!good_name(f.name))
        return ts.fail_at(err, f.line, "'" + f.name + "' is no script name below content\\scripts\\");
    // The engine builds "content\scripts\" + name + ".bin" in a buffer of this size.
    if (f.name.size() + 20 >= block_graph::path_bytes)
        return ts.fail_at(err, f.line, "the script name is too long for the engine's 1024-byte path");
    if (!is_punct(ts.peek(), "{")) return ts.fail(err, "expected '{' after the name");
    ts.next();

    vs_container graph(nullptr);
    graph.keep_groups();
    std::vector<group_source> groups;
    // Borrowed pointers in block order, so index i here is block i in the graph; they hold only
    // while graph lives.
    std::vector<source_block*> blocks;
    for (;;) {
        while (is_punct(ts.peek(), "\n"))
            ts.next();
        const token& t = ts.peek();
        if (is_punct(t, "}")) {
            ts.next();
            break;
        }
        // Without this test a missing brace would be reported only as an unexpected word; the
        // error names the line where the script began.
        if (t.kind == token::end) return ts.fail_at(err, f.line, "the script is not closed");
        if (is_word(t, "group")) {
            group_source g;
            if (!read_group(ts, g, err)) return false;
            groups.push_back(g);
        } else if (is_word(t, "block")) {
            if (graph.block_count() >= block_graph::max_blocks)
                return ts.fail(err, "too many blocks (65535 at most)");
            auto* b = new source_block;
            // The graph owns the block once add_block succeeds, so it is deleted by hand only on
            // failure, and a later error return needs no cleanup.
            if (!graph.add_block(b)) {
                delete b;
                return ts.fail(err, "out of memory");
            }
            blocks.push_back(b);
            if (!read_block(ts, &ts, o, *b, err)) return false;
        } else if (is_word(t, "link")) {
            script_link l;
            l.line = ts.line();
            ts.next();
            int64_t v[4];
            // The null entries mark the two block slots, where quoted text is not taken as a name
            // and fails in read_int.
            std::string* names[4] = {nullptr, &l.output_name, nullptr, &l.input_name};
            const char* what[4] = {"a source block", "an output pin", "a target block", "an input pin"};
            for (int i = 0; i < 4; ++i) {
                // A pin may be named: the name is found in the block's own pin list below.
                if (names[i] && ts.peek().kind == token::text) {
                    *names[i] = ts.next().value;
                    if (names[i]->empty())
                        return ts.fail_at(err, l.line, std::string(what[i]) + " name is empty");
                    // Holds the slot until resolve_pin_names puts the real position in.
                    v[i] = 0;
                    continue;
                }
                if (!read_int(ts, INT16_MIN, INT16_MAX, what[i], v[i], err)) return false;
            }
            if (f.links.size() >= 0xFFFF) return ts.fail(err, "too many links (65535 at most)");
            l.link = vs_link{int16_t(v[0]), int16_t(v[1]), int16_t(v[2]), int16_t(v[3])};
            f.links.push_back(l);
            if (!line_end(ts, err)) return false;
        } else {
            return ts.fail(err, "expected group, block or link");
        }
    }
    for (const group_source& g : groups) {
        if (g.container >= int64_t(graph.block_count()))
            return ts.fail_at(err, g.line,
                              "the group's container block " + std::to_string(g.container) +
                                  " is not among the script's " + std::to_string(graph.block_count()) +
                                  " blocks");
        auto* kept = new block_group(g.group);
        kept->block_container = g.container < 0 ? nullptr : graph.block_at(uint32_t(g.container));
        graph.groups()->push_back(kept);
    }

    // Runs before the names are resolved, because the read back there could only say that the
    // script as a whole does not load.
    if (!check_block_props(ts, blocks, o, err)) return false;
    // The engine's blocks look dialogs up where the level installs them: the compiler's stand in
    // for the pin names, and whatever was installed before comes back.
    struct installed_dialogs {
        // Initialised before the constructor body runs, so it holds the earlier lookup; the
        // destructor restores it on every return below.
        vs_dialog_lookup* was = vs_get_dialog_lookup();
        explicit installed_dialogs(vs_dialog_lookup* l) {
            if (l) vs_set_dialog_lookup(l);
        }
        ~installed_dialogs() { vs_set_dialog_lookup(was); }
    } dialogs(o.dialogs);
    if (!resolve_pin_names(ts, graph, blocks, o, f, err)) return false;
    // Links join the graph only now that all their pins are numbers.
    for (const script_link& l : f.links)
        if (!graph.add_pending_link(l.link)) return ts.fail_at(err, l.line, "out of memory");
    return write_graph(ts, graph, blocks, o, f, err);
}

} // namespace

bool compile_scripts(const std::string& source, const std::string& file, const script_options& o,
                     std::vector<script_file>& out, error& err) {
    return compile_blocks(
        source, file, "script", "a script ('script \"<name>\" {')", "script", out, err,
        [&o](token_stream& ts, script_file& f, error& e) { return compile_one(ts, o, f, e); },
        script_same_file);
}

// "l01\intro" becomes "scripts/l01/intro.bin".
std::string script_host_path(const script_file& f) {
    std::string p = "scripts/" + f.name + ".bin";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// Case does not count, so "L01\Intro" and "l01\intro" are the same file.
bool script_same_file(const script_file& a, const script_file& b) {
    return lowered_path(a.name) == lowered_path(b.name);
}

} // namespace content
