// sequence_set: the named, shared set of sequences of a model's sequence players, read from the
// typed data file "content\scripts\<name>_skeleton_sequence_value.bin". A sequence is one motion (or
// collection), or a grid of motions over the values of some of the skeleton's animation parameters,
// with its blending values. Every motion and collection of the skeleton that no declared sequence
// names gets an implicit one-motion sequence of the same name, so anything playable has a sequence;
// a set whose file is absent holds the implicit ones alone. Links (source, destination, overlap)
// join sequences; numbered families ("walk0".."walk9") are linked member by member.
//
// Grid index of the motion at key positions k0..k(n-1): k0 + k1·c0 + k2·c0·c1 + ..., c_j being axis
// j's key count.
//
// The set is filled once; afterwards only readiness (make_ready, share_ready, load_state) and the
// links change, made by the sequence players on the threads that update animation: no lock of its
// own. Indices stay valid for the set's life.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class anim_resource_manager;
class archive_stream;
class model_resource;
class skeleton;

// ---- the file's form: one io path for the reader and the content writer ------------------------
struct sequence_file_param {
    str_shared name;
    u_vector<float> keys;
};
struct sequence_file_motion {
    u_vector<uint32_t> keys; // one key position per axis
    str_shared motion;
};
struct sequence_file_record {
    str_shared name, action;
    float action_weight = 0.0f, accrue = 0.0f, falloff = 0.0f, speed = 1.0f;
    bool looped = false, autoplay = false;
    str_shared bonepart;
    u_vector<sequence_file_param> params;
    str_shared motion;                   // without params
    u_vector<sequence_file_motion> grid; // with params
};
struct sequence_file_link {
    str_shared src, dst;
    float overlap = 0.0f;
};
struct sequence_set_file {
    u_vector<sequence_file_record> sequences;
    u_vector<sequence_file_link> links;
};
// "anim_seqs" and "anim_graph". A reader grows its lists per element read, so a damaged count
// allocates nothing the bytes do not hold; false once the archive failed.
bool io(archive_stream& ar, sequence_set_file& f);

// ---- the set -----------------------------------------------------------------------------------
struct sequence_param {
    u_vector<float> keys;          // the parameter values at which the grid has motions
    uint16_t param_index = 0xFFFF; // in the skeleton's parameter list; 0xFFFF: no such parameter
};

struct sequence_record {
    uint32_t index = 0;
    str_shared name;
    str_shared action; // empty for implicit sequences
    float action_weight = 0.1f;
    float speed = 1.0f;
    float accrue = 0.0f;  // fade-in per second; the largest float means instant
    float falloff = 0.0f; // fade-out per second, the same rules
    bool looped = false;
    bool ready = false; // accrue, falloff, looped and delta are valid
    bool delta = false; // plays additively
    str_shared bonepart;
    u_vector<sequence_param> params; // the grid's axes; empty for one motion
    u_vector<str_shared> motions;    // the grid (empty names where the file places none), or one
};

struct sequence_link {
    uint32_t src = 0, dst = 0;
    float overlap = 0.0f;
};

class sequence_set : public ref_object {
  public:
    static constexpr uint32_t none = 0xFFFFFFFFu;
    // What a fade rate below 1e-7 (or of 1000 and more, taken from a motion) stands for: instant.
    static constexpr float instant_rate = 3.4028235e+37f;
    // Grids larger than this are refused as damaged (their sequence keeps one empty motion).
    static constexpr uint32_t grid_limit = 65536;

    ~sequence_set() override;

    // Fills the empty set from the file (null: implicit sequences only), announcing the motions it
    // names to announce (when given). The model's skeleton gives the motions and parameters.
    void load(archive_stream* ar, const model_resource* model, anim_resource_manager* announce = nullptr);
    // The same over a skeleton.
    void load(archive_stream* ar, const skeleton& s, anim_resource_manager* announce = nullptr);

    // The index of the sequence of that name, none when absent.
    uint32_t find(const str_shared& name) const;
    // False, and nothing, when either index is none; otherwise the single motion of each end is
    // announced (when it has exactly one) and the link appended (repeats allowed).
    bool add_link(uint32_t src, uint32_t dst, float overlap, anim_resource_manager* announce = nullptr);
    // Announces the sequence's single motion.
    void prefetch_sequence(uint32_t index, anim_resource_manager& announce) const;
    // Takes accrue, falloff, delta and looped from the sequence's motion (loading it when load is
    // set and it is not loaded); the sequence stays not ready without one.
    void make_ready(sequence_record& q, const model_resource* model, bool load);
    void make_ready(sequence_record& q, const skeleton& s, bool load);
    // Every sequence ready in other and not here is made ready here without loading.
    void share_ready(const sequence_set& other, const model_resource* model);
    // The mutable state: readiness with its values, the links (by name CRC) and the largest
    // parameter count. A reader applies the stored values to as many sequences as both have, skips
    // the rest, and drops links whose ends it no longer finds.
    bool io_state(archive_stream& ar);

    str_shared name;
    u_vector<sequence_record> sequences; // declared in file order, then implicit
    struct name_entry {
        str_shared name;
        uint32_t index;
    };
    u_vector<name_entry> name_map; // sorted by name handle
    struct name_text {
        const char* text;
        uint32_t index;
    };
    u_vector<name_text> name_texts; // in sequence order, closed by (null, 0)
    u_vector<sequence_link> links;
    uint32_t max_param_count = 0;
    bool from_file = false; // whether a file was found for it

  private:
    void load_from(archive_stream* ar, const skeleton* s, anim_resource_manager* announce);
    void read_sequence(const sequence_file_record& in, sequence_record& out, const skeleton* s,
                       anim_resource_manager* announce);
    void announce_single(uint32_t index, anim_resource_manager* announce) const;
};
