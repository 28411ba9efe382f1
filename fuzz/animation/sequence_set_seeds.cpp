// Writes the seed inputs of the sequence set fuzz target: sets compiled by the content compiler's
// typed data command, plain and keyed (one-motion and grid sequences, a numbered link, the demo
// character's set), and cut ones.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/typed_data.h"

namespace {

// Compiles one script text twice, plain and then keyed, and writes four files in each pass: a set,
// a saved state, a second set, and the first half of the first set. The three data blocks below
// are tied to write_seeds by position, since it takes them as files[0], files[1] and files[2], so
// a block added, removed or moved here needs the same change there. The registration at the end
// passes write_seeds on by pointer. The text is a raw string, so each doubled backslash reaches
// the compiler as two characters.
const char* const sets = R"(data "scripts\\npc_skeleton_sequence_value.bin" {
    anim_seqs : array "rec_%04d" {
        { name : name = "idle0"
          action : stringz = "stand"
          action_weight : fp32 = 0.5
          accrue : fp32 = 0
          falloff : fp32 = 4
          speed : fp32 = 1
          looped : bool = true
          autoplay : bool = false
          bonepart : stringz = "default"
          param_cnt : u32 = 0
          motion : stringz = "idle" }
        { name : name = "walk"
          action : stringz = "move"
          action_weight : fp32 = 1
          accrue : fp32 = 2
          falloff : fp32 = 2
          speed : fp32 = 1
          looped : bool = true
          autoplay : bool = false
          bonepart : stringz = "legs"
          param_cnt : u32 = 2
          param0 : stringz = "speed"
          param_keys0 : array "v_%04d" {
              { value : fp32 = 0 }
              { value : fp32 = 1 }
          }
          param1 : stringz = "turn"
          param_keys1 : array "v_%04d" {
              { value : fp32 = -1 }
              { value : fp32 = 1 }
          }
          motions : array "rec_%04d" {
              { key0 : u32 = 1
                key1 : u32 = 1
                motion : stringz = "run" }
              { key0 : u32 = 0
                key1 : u32 = 0
                motion : stringz = "walk" }
          } }
    }
    anim_graph : array "rec_%04d" {
        { src : stringz = "idle"
          dst : stringz = "walk"
          overlap : fp32 = 0.25 }
    }
}
data "scripts\\state_skeleton_sequence_value.bin" {
    _sequences : u32 = 1
    _accrue : fp32 = 2
    _falloff : fp32 = 3
    _looped : bool = true
    _ready : bool = true
    _delta : bool = false
    _graph : u32 = 1
    src : stringcrc = "idle0"
    dst : stringcrc = "walk"
    overlap : fp32 = 0.5
    _max_param_cnt : u32 = 2
}
data "scripts\\demo_npc_skeleton_sequence_value.bin" {
    anim_seqs : array "rec_%04d" {
        { name : name = "stand"
          action : stringz = "idle"
          action_weight : fp32 = 1
          accrue : fp32 = 0
          falloff : fp32 = 0
          speed : fp32 = 1
          looped : bool = true
          autoplay : bool = false
          bonepart : stringz = "default"
          param_cnt : u32 = 0
          motion : stringz = "idle" }
        { name : name = "walk_grid"
          action : stringz = "move"
          action_weight : fp32 = 1
          accrue : fp32 = 4
          falloff : fp32 = 4
          speed : fp32 = 1
          looped : bool = true
          autoplay : bool = false
          bonepart : stringz = "default"
          param_cnt : u32 = 1
          param0 : stringz = "move_speed"
          param_keys0 : array "v_%04d" {
              { value : fp32 = 0 }
              { value : fp32 = 1.5 }
          }
          motions : array "rec_%04d" {
              { key0 : u32 = 0
                motion : stringz = "idle" }
              { key0 : u32 = 1
                motion : stringz = "walk" }
          } }
        { name : name = "wave0"
          action : stringz = "greet"
          action_weight : fp32 = 0.5
          accrue : fp32 = 0
          falloff : fp32 = 0
          speed : fp32 = 1
          looped : bool = false
          autoplay : bool = false
          bonepart : stringz = "upper"
          param_cnt : u32 = 0
          motion : stringz = "wave" }
        { name : name = "wave1"
          action : stringz = "greet"
          action_weight : fp32 = 0.5
          accrue : fp32 = 0
          falloff : fp32 = 0
          speed : fp32 = 1.5
          looped : bool = false
          autoplay : bool = false
          bonepart : stringz = "upper"
          param_cnt : u32 = 0
          motion : stringz = "wave" }
    }
    anim_graph : array "rec_%04d" {
        { src : stringz = "stand"
          dst : stringz = "wave"
          overlap : fp32 = 0.2 }
    }
}
)";

// Returns true only if both passes compiled and all eight writes succeeded. When the keyed pass
// fails to compile, the plain files have already gone to the writer. The caller must pass at least
// one folder.
bool write_seeds(const std::vector<std::string>& folders) {
    const std::string& dir = folders[0];
    bool ok = true;
    for (bool keyed : {false, true}) {
        std::vector<content::typed_data_file> files;
        content::error err;
        // Exactly three files are required, one for each data block, because the lines below index
        // 0 to 2 directly.
        if (!content::compile_typed_data(sets, "seed", keyed, files, err) || files.size() != 3) return false;
        const std::string suffix = keyed ? "_keyed" : "";
        // The write stands left of &&, so it runs even after an earlier one failed, while ok stays
        // false once it is false. In this set, walk has two axes of two keys, a grid of 4 cells,
        // but lists motions just for keys (1, 1) and (0, 0), in that order.
        ok = seed_file::write(dir, "set" + suffix, files[0].bytes) && ok;
        // The state's one link goes from idle0 to walk, names the first set has and the demo set
        // lacks.
        ok = seed_file::write(dir, "state" + suffix, files[1].bytes) && ok;
        // Here walk_grid has one axis of two keys and names a motion for both cells.
        ok = seed_file::write(dir, "demo" + suffix, files[2].bytes) && ok;
        // The cut works on a copy and rounds down: 1001 bytes would leave the first 500.
        std::vector<uint8_t> cut = files[0].bytes;
        cut.resize(cut.size() / 2);
        ok = seed_file::write(dir, "cut" + suffix, cut) && ok;
    }
    return ok;
}

} // namespace

static const seed_file::registration registered_seeds({"sequence_set", {"corpus folder"}, &write_seeds});
