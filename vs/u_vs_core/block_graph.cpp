/*
 * Builds a graph of blocks from a script section, joins their pins and writes the graph back. load
 * appends groups, blocks and link records; the records wait in pending_ until make_links turns
 * them into entries of output pins, at once, from the queued try_link or when the caller asks.
 * collect_links goes the other way and works out records from the live pins for save. Links name
 * blocks and pins by position, so the order of blocks_ and of each class's pin enumeration is part
 * of the stored form.
 */
#include "vs/u_vs_core/block_graph.h"

#include <cstdio>
#include <cstring>

#include "core/archive/archive_io.h"
#include "core/archive/static_data.h"
#include "core/containers/u_small_vector.h"
#include "core/log/log.h"
#include "core/strings/str_helpers.h"
#include "vs/u_vs_core/vs_block.h"
#include "vs/u_vs_core/vs_call_lists.h"

namespace {

// Pins of one block in enumeration order; 32 fit without the heap.
using pin_collector = u_small_vector<void*, 32>;

// The name is dropped because links address pins by number: a pin's place in the collector is that
// number.
void collect_pin(void* user, void* pin, const char*) {
    static_cast<pin_collector*>(user)->push_back(pin);
}

const char* text_of(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

} // namespace

block_graph::~block_graph() {
    // Either call may still be queued when the graph is destroyed by other means, and would then
    // run on freed memory.
    vs_cancel_call(vs_call_lists::link_list, delegate(this, member_function<&block_graph::try_link>()));
    vs_cancel_call(vs_call_lists::link_list, delegate(this, member_function<&block_graph::delete_self>()));
    block_graph::clear();
    // clear has deleted the groups themselves; this frees the list that held them.
    delete groups_;
}

void block_graph::try_link() {
    make_links(0);
}

// Needs a graph made with new that nobody else will delete. No member may be touched after this
// line.
void block_graph::delete_self() {
    delete this;
}

// Works in two passes so that every block hears before_delete while all its neighbours still
// exist. Only then does the deleting start.
void block_graph::clear() {
    for (vs_block* b : blocks_)
        if (b) b->before_delete();
    // A block's slot is empty before its destructor runs: nothing finds it through the graph then.
    for (uint32_t i = 0; i < blocks_.size(); ++i) {
        vs_block* b = blocks_[i];
        blocks_[i] = nullptr;
        delete b;
    }
    blocks_.free();
    pending_.free();
    clear_groups();
    // A try_link still queued from an earlier load finds its work marked as done and returns.
    links_made_ = 1;
}

void block_graph::clear_groups() {
    if (!groups_) return;
    for (block_group* g : *groups_)
        delete g;
    groups_->free();
}

// Until this is called, read_groups reads the group records and throws them away. If the
// allocation fails, groups_ stays null and the graph simply goes on without groups.
void block_graph::keep_groups() {
    if (!groups_) groups_ = new (std::nothrow) u_vector<block_group*>;
}

// On false the graph has not taken the block, and it remains the caller's to delete.
bool block_graph::add_block(vs_block* b) {
    if (!b || !blocks_.push_back(b)) return false;
    b->set_owner(this);
    return true;
}

uint16_t block_graph::block_index(const vs_block* b) const {
    for (uint32_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i] == b) return uint16_t(i);
    return 0xFFFF;
}

void block_graph::remove_block(vs_block* b) {
    for (uint32_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i] != b) continue;
        // Closes the gap, so later blocks move down by one and numbers found earlier with
        // block_index no longer hold. The block is stopped but not deleted; it is no longer the
        // graph's to free.
        blocks_.erase(i);
        b->stop();
        return;
    }
}

bool block_graph::queue_link() {
    return vs_queue_call(vs_call_lists::link_list, delegate(this, member_function<&block_graph::try_link>()));
}

bool block_graph::queue_delete() {
    return vs_queue_call(vs_call_lists::link_list,
                         delegate(this, member_function<&block_graph::delete_self>()));
}

// ---- linking --------------------------------------------------------------------------------------

void block_graph::make_link(const vs_link& l, uint32_t base) {
    // Widening keeps the sign: with base 0 a stored -1 becomes 0xFFFFFFFF, so the single test
    // against size() turns away negative numbers as well as those that are too large.
    const uint32_t s = base + uint32_t(int32_t(l.source));
    const uint32_t t = base + uint32_t(int32_t(l.target));
    if (s >= blocks_.size() || t >= blocks_.size()) return;
    pin_collector outs, ins;
    blocks_[s]->enumerate_outputs(&collect_pin, &outs);
    blocks_[t]->enumerate_inputs(&collect_pin, &ins);
    const uint32_t o = uint32_t(int32_t(l.output)), i = uint32_t(int32_t(l.input));
    // A link to a pin the class does not enumerate is skipped without a message, and the remaining
    // links are still made.
    if (o >= outs.size() || i >= ins.size()) return;
    // The output holds the address of the target's own input delegate. collect_links relies on
    // that when it looks for the input by comparing pointers.
    static_cast<pin_output*>(outs[o])->push(ins[i]);
}

void block_graph::make_links(uint32_t base) {
    // Pushing a link twice would make the output fire twice into one input, so a direct call and a
    // queued try_link after the same load must not both do the work.
    if (links_made_) return;
    for (const vs_link& l : pending_)
        make_link(l, base);
    pending_.free();
    links_made_ = 1;
}

// Links still pending are copied first, then those found on the pins. make_links empties pending_,
// so no link is listed by both routes. False means memory ran out, and out then holds only what
// fitted.
bool block_graph::collect_links(u_vector<vs_link>& out) const {
    out.clear();
    const uint32_t room = pending_.size() + 128;
    // Leaves room for 128 links beyond the pending ones unless that passes 65535: 65500 pending
    // would ask for 65628, so just 65500 are reserved.
    out.reserve(room > 0xFFFF ? pending_.size() : room);
    if (!out.assign(pending_.begin(), pending_.end())) return false;
    struct walk {
        const block_graph* g;
        u_vector<vs_link>* out;
        uint32_t source, output;
        bool ok;
    } w{this, &out, 0, 0, true};
    for (uint32_t s = 0; s < blocks_.size(); ++s) {
        w.source = s;
        w.output = 0;
        blocks_[s]->enumerate_outputs(
            [](void* user, void* pin, const char*) {
                walk& w = *static_cast<walk*>(user);
                const pin_output& p = *static_cast<const pin_output*>(pin);
                for (uint32_t e = 0; e < p.size(); ++e) {
                    delegate* d = p.entry(e);
                    vs_block* target = vs_block::linked_block(d);
                    const uint16_t at = w.g->block_index(target);
                    // A target outside this graph gets the number one past the last block. In a
                    // graph of 10 that is 10, which make_link refuses when the script is read back
                    // into an empty graph.
                    const uint32_t t = at == 0xFFFF ? w.g->block_count() : at;
                    pin_collector ins;
                    target->enumerate_inputs(&collect_pin, &ins);
                    uint32_t j = 0;
                    // An input its block does not enumerate, such as a hidden "deactivate", ends
                    // with j equal to the number of inputs, and make_link drops that number on
                    // reading.
                    while (j < ins.size() && ins[j] != d)
                        ++j;
                    const vs_link l{int16_t(w.source), int16_t(w.output), int16_t(t), int16_t(j)};
                    if (!w.out->push_back(l)) w.ok = false;
                }
                // Counts pins without links too, so the number matches the pin's place in the
                // enumeration.
                ++w.output;
            },
            &w);
    }
    return w.ok;
}

// ---- reading --------------------------------------------------------------------------------------

bool io_group_record(archive_stream& ar, block_group& g) {
    io(ar, "name", g.name);
    io(ar, "position", g.position);
    io(ar, "entity_ref_behaviour", g.entity_ref_behaviour);
    io(ar, "block_container", g.stored_container);
    return !ar.failed();
}

bool block_graph::read_groups(archive_stream& section) {
    ref_ptr<archive_array> arr = section.open_array(0, "groups", "group_%d");
    // No array and no failure means a script without groups, which is a success.
    if (!arr) return !section.failed();
    while (archive_stream* e = arr->next()) {
        block_group g;
        if (!io_group_record(*e, g)) return false;
        const uint32_t container = g.stored_container;
        // The record has been read all the same, so damage in it refuses the script even when
        // groups are not kept.
        if (!groups_) continue;
        block_group* kept = new (std::nothrow) block_group(g);
        // Running out of memory costs this one group, not the load.
        if (!kept || !groups_->push_back(kept)) {
            delete kept;
            continue;
        }
        // Resolved once the blocks of this load exist.
        kept->block_container = nullptr;
        kept->stored_container = container;
    }
    return !section.failed();
}

bool block_graph::read_blocks(archive_stream& section, uint32_t first) {
    uint16_t version = 0;
    uint32_t count = 0;
    section.read_u16(0, "version", version);
    section.read_u32(0, "block_count", count);
    if (section.failed()) return false;
    ref_ptr<archive_array> arr;
    uint32_t n = count;
    // This count marks the array layout, whose length comes from the array itself; any other value
    // is the number of sections "block_0", "block_1" and so on. save writes both forms.
    if (count == 0xFFFFFFFFu) {
        arr = section.open_array(0, "array with no key", "block_%04d");
        if (!arr) return false;
        n = arr->count();
    } else if (count > section.bytes_left(0)) {
        // Every record takes bytes: a larger count is damaged data, refused before anything grows.
        section.fail("block count larger than the data left");
        return false;
    }
    // Added in 64 bits because 2 + 0xFFFFFFFE would wrap to 0 in 32. The room reserved here is why
    // the push_back in the loop goes unchecked.
    if (uint64_t(first) + n > max_blocks || !blocks_.reserve(first + n)) {
        log_printf("! script '%s': %u blocks do not fit the graph", text_of(name), n);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        ref_ptr<archive_stream> numbered;
        archive_stream* rec = nullptr;
        if (arr) {
            rec = arr->next();
        } else {
            char key[24];
            std::snprintf(key, sizeof key, "block_%u", i);
            numbered = section.open_section(0, key);
            rec = numbered.get();
        }
        if (!rec) {
            section.fail("a block record is missing");
            return false;
        }
        vs_block* b = create_block(*rec, version);
        if (!b) return false;
        // The block joins the list before its record is checked for failure, so that load's
        // clean-up finds a half-read block and deletes it.
        blocks_.push_back(b);
        b->set_owner(this);
        if (rec->failed()) return false;
    }
    return true;
}

// Keeps the order of clear, with every new block told before the first is deleted, and leaves the
// blocks below first alone.
void block_graph::drop_blocks_from(uint32_t first) {
    for (uint32_t i = first; i < blocks_.size(); ++i)
        blocks_[i]->before_delete();
    while (blocks_.size() > first) {
        vs_block* b = blocks_[blocks_.size() - 1];
        blocks_.pop_back();
        delete b;
    }
}

bool block_graph::load(archive_stream& section, bool link_now, bool keep_pending) {
    // The sizes before this load mark where its additions begin; a failure cuts all three lists
    // back to them, and what was there earlier stays.
    const uint32_t first = blocks_.size(), first_link = pending_.size();
    const uint32_t first_group = groups_ ? groups_->size() : 0;
    // The archive's own message would not name the script: this one does.
    section.mute_failures();
    bool ok = read_groups(section);
    if (ok) {
        ref_ptr<archive_stream> blocks = section.open_section(0, "blocks");
        if (blocks) ok = read_blocks(*blocks, first);
        ok = ok && !section.failed();
    }
    if (ok) {
        uint32_t links = 0;
        section.read_u32(0, "link_count", links);
        // Multiplied in 64 bits, since a product that wrapped could pass for a small one.
        if (uint64_t(links) * sizeof(vs_link) > section.bytes_left(0)) {
            section.fail("link count larger than the data left");
        } else {
            // Links that do not fit the list are dropped.
            pending_.reserve(uint64_t(first_link) + links > 0xFFFF ? 0xFFFF : first_link + links);
            for (uint32_t i = 0; i < links && !section.failed(); ++i) {
                char key[12];
                std::snprintf(key, sizeof key, "%u", i);
                vec4s16 v{};
                if (!section.read_vec4s16(0, key, v)) break;
                // The four numbers are source block, output, target block and input: (0, 1, 2, 0)
                // joins output 1 of block 0 to input 0 of block 2.
                pending_.push_back(vs_link{v.x, v.y, v.z, v.w});
            }
        }
        ok = !section.failed();
    }
    if (!ok) {
        log_printf("! script '%s': damaged script data, not loaded", text_of(name));
        drop_blocks_from(first);
        pending_.resize(first_link);
        if (groups_) {
            for (uint32_t g = first_group; g < groups_->size(); ++g)
                delete (*groups_)[g];
            groups_->resize(first_group);
        }
        return false;
    }
    if (groups_) {
        for (uint32_t g = first_group; g < groups_->size(); ++g) {
            block_group* kept = (*groups_)[g];
            const uint32_t c = kept->stored_container;
            // Zero means no container, so the load's first block needs a mark of its own,
            // 0xFFFFFFFF. With first at 10, a stored 3 gives block 13, 0xFFFFFFFF gives block 10
            // and 0 gives null.
            const uint32_t at = c == 0xFFFFFFFFu ? first : first + c;
            kept->block_container = c == 0 || at >= blocks_.size() ? nullptr : blocks_[at];
        }
    }
    // Opens make_links again for the new records; without it they would stay pending for good.
    // With keep_pending the caller has to make the links itself.
    links_made_ = 0;
    if (keep_pending) return true;
    if (link_now)
        make_links(0);
    else
        queue_link();
    return true;
}

bool block_graph::load_script_file(const char* script, bool link_now, bool keep_pending) {
    char path[path_bytes];
    const int n =
        std::snprintf(path, sizeof path, "%s%s%s", "content\\scripts\\", script ? script : "", ".bin");
    // snprintf returns the length the whole path needs, so a value of at least the buffer's size
    // means it was cut, and a cut path could name another record.
    if (n < 0 || size_t(n) >= sizeof path) {
        log_printf("! script name too long for its path: %.64s...", script ? script : "");
        return false;
    }
    // Letters A to Z only: the record ids are taken over exactly this form.
    for (char* p = path; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
    record_lookup_fn lookup = static_data_lookup();
    if (!lookup) return false;
    ref_ptr<archive_stream> ar = archive_open(lookup(path));
    if (!ar) return false;
    ref_ptr<archive_stream> section = ar->open_section(0, "script");
    if (!section) return false;
    const str_shared before = name;
    // Set before load so that its messages can name the script, and put back if the load fails. A
    // graph that already has a name keeps it.
    if (name.is_null()) name = str_shared(script);
    const bool ok = load(*section, link_now, keep_pending);
    if (!ok) name = before;
    return ok;
}

// ---- writing --------------------------------------------------------------------------------------

void block_graph::save(archive_stream& ar, const graph_write_options& o) {
    const uint32_t groups = groups_ ? groups_->size() : 0;
    if (ref_ptr<archive_array> arr = ar.open_inline_array(0, "groups", "group_%d", groups)) {
        for (uint32_t g = 0; g < groups && arr->next(); ++g) {
            char key[24];
            std::snprintf(key, sizeof key, "group_%u", g);
            ar.write_section(0, key);
            save_group(ar, *(*groups_)[g]);
        }
    }
    ar.write_section(0, "blocks");
    ar.write_u16(0, "version", o.version);
    // The two layouts spell their keys differently: block 7 is "block_7" as a numbered section and
    // "block_0007" in the array, matching the pattern the array is opened with.
    if (o.numbered_sections) {
        ar.write_u32(0, "block_count", blocks_.size());
        for (uint32_t b = 0; b < blocks_.size(); ++b) {
            char key[24];
            std::snprintf(key, sizeof key, "block_%u", b);
            ar.write_section(0, key);
            save_block(ar, blocks_[b], o);
        }
    } else {
        ar.write_u32(0, "block_count", 0xFFFFFFFFu);
        if (ref_ptr<archive_array> arr =
                ar.open_inline_array(0, "array with no key", "block_%04d", blocks_.size())) {
            for (uint32_t b = 0; b < blocks_.size() && arr->next(); ++b) {
                char key[24];
                std::snprintf(key, sizeof key, "block_%04u", b);
                ar.write_section(0, key);
                save_block(ar, blocks_[b], o);
            }
        }
    }
    u_vector<vs_link> links;
    // The count written next is that of the links collected, so even a shortened list agrees with
    // its own link_count.
    if (!collect_links(links))
        log_printf("! script '%s': out of memory for its links; some are not saved", text_of(name));
    ar.write_u32(0, "link_count", links.size());
    for (uint32_t i = 0; i < links.size(); ++i) {
        char key[12];
        std::snprintf(key, sizeof key, "%u", i);
        const vs_link& l = links[i];
        ar.write_vec4s16(0, key, vec4s16{l.source, l.output, l.target, l.input});
    }
}
