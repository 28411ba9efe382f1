// block_graph: a visual script as blocks joined by links, its stored form, its reader and writer.
//
// The graph owns its blocks; a block's index in the block list is its number in links and saved
// references. Links are read as pending (source block, output pin, target block, input pin) and
// made later: making a link appends the address of the target's input delegate to the source's
// output pin, with pins numbered in the blocks' own enumeration order. Script containers derive
// from it and supply block creation and block saving by class id.
//
// Stored layout (keys as readers check them in keyed archives):
//   groups    array "groups" of "group_%d": name stringz, position vec4i, entity_ref_behaviour bool,
//             block_container u32 (the container block's index; 0 none, 0xFFFFFFFF block 0)
//   blocks    section: version u16, block_count u32; 0xFFFFFFFF: the array "array with no key" of
//             "block_%04d" elements; otherwise that many sections "block_0", "block_1", ...
//   links     link_count u32, then link i as vec4s16 under the key "i" in decimal
// The writer always uses the array form and writes pending links before the made ones, which it
// rebuilds from the pins in block, pin and entry order; a graph written, read and written again
// gives the same bytes.
//
// Damaged input: a count the bytes left cannot hold, a truncated record or a class id without a
// factory fails the load: the blocks of that load are destroyed and the graph is as it was.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class archive_stream;
class vs_block;
class vs_container;

struct vs_link {
    int16_t source = 0; // block owning the output
    int16_t output = 0; // output index in the source's enumeration
    int16_t target = 0; // block owning the input
    int16_t input = 0;  // input index in the target's enumeration
    bool operator==(const vs_link&) const = default;
};
static_assert(sizeof(vs_link) == sizeof(vec4s16));

// An editor group. Only the writer looks at the container block.
struct block_group {
    str_shared name;
    vec4i position{};
    bool entity_ref_behaviour = false;
    vs_block* block_container = nullptr;
    // As read: the container block's index in the stored form.
    uint32_t stored_container = 0;
};

// A group's record: "name", "position", "entity_ref_behaviour" and the container block's stored
// index; false when the archive failed.
bool io_group_record(archive_stream& ar, block_group& g);

// How a graph is written: the version (the state save uses 20) and, for tools that build old-style
// fixtures, the numbered-sections form of the block list.
struct graph_write_options {
    uint16_t version = 20;
    bool numbered_sections = false;
};

class block_graph {
  public:
    static constexpr uint32_t max_blocks = 0xFFFF;
    static constexpr uint32_t path_bytes = 1024;

    block_graph() = default;
    // Withdraws the graph's queued link and delete calls, then destroys its blocks.
    virtual ~block_graph();
    block_graph(const block_graph&) = delete;
    block_graph& operator=(const block_graph&) = delete;

    // Every block's before_delete, then every block deleted; no pending links, no groups, links made.
    virtual void clear();
    // Reads groups, blocks and links from a "script" section, appending to what the graph holds,
    // and clears the links-made flag; then keep_pending: stop; link_now: make_links; otherwise
    // queue_link. False (logged, naming the graph) when the data is damaged; the graph is then as
    // before the call.
    virtual bool load(archive_stream& section, bool link_now, bool keep_pending);
    virtual void save(archive_stream& ar, const graph_write_options& o = {});
    // "content\scripts\" + name + ".bin" of the configuration records, lower-cased: false when
    // there is no such record, it holds no "script" section or the name does not fit the path;
    // the graph is then unchanged. Otherwise the result of load.
    virtual bool load_script_file(const char* name, bool link_now, bool keep_pending);
    // Makes every pending link in stored order (base index added to block indices), frees the
    // pending list and sets the links-made flag; nothing when the flag is set.
    virtual void make_links(uint32_t base = 0);
    // Takes the block out of the list keeping the order of the others and calls its stop; the block
    // is not deleted. A block not in the list is left alone.
    virtual void remove_block(vs_block* b);
    // Creates one block from its record; null fails the load. Script containers read the class id.
    virtual vs_block* create_block(archive_stream& record, uint16_t version) = 0;
    virtual void save_block(archive_stream& ar, vs_block* b, const graph_write_options& o) = 0;
    virtual void save_group(archive_stream& ar, const block_group& g) = 0;
    virtual vs_container* as_container() { return nullptr; }

    // Queues make_links on the game object's list 2 ("core:try_link"); false without a game.
    bool queue_link();
    // Queues the graph's deletion on the same list, for owners that drop a script that may be running.
    bool queue_delete();

    // Makes one link: skipped silently when a block or pin index is out of range.
    void make_link(const vs_link& l, uint32_t base);

    uint32_t block_count() const { return blocks_.size(); }
    vs_block* block_at(uint32_t i) const { return i < blocks_.size() ? blocks_[i] : nullptr; }
    // The block's index, 0xFFFF when it is not here.
    uint16_t block_index(const vs_block* b) const;
    // Takes ownership and sets the block's owner. False when the list cannot grow.
    bool add_block(vs_block* b);
    const u_vector<vs_link>& pending_links() const { return pending_; }
    bool add_pending_link(const vs_link& l) { return pending_.push_back(l) != nullptr; }
    bool links_made() const { return links_made_ != 0; }
    // Graphs made by tools and tests keep editor groups; others read past them.
    void keep_groups();
    u_vector<block_group*>* groups() const { return groups_; }
    // The links as the writer would store them: pending ones, then those the pins hold.
    bool collect_links(u_vector<vs_link>& out) const;

    // The registered "core:try_link" call: make_links(0).
    void try_link();

    // The name messages give for the graph (the script name once a file was read).
    str_shared name;

  protected:
    u_vector<vs_block*> blocks_;
    u_vector<vs_link> pending_;
    u_vector<block_group*>* groups_ = nullptr;
    uint8_t links_made_ = 1;

    // Destroys the blocks from index first on (before_delete on each, then the last first).
    void drop_blocks_from(uint32_t first);

  private:
    void delete_self();
    bool read_groups(archive_stream& section);
    bool read_blocks(archive_stream& section, uint32_t first);
    void clear_groups();
};
