// Writes the seed inputs of the animation-graph fuzz target with the content compiler: a graph of
// nested states, redirects, motion sources (one that signals, one that substitutes, one that
// steers to a cover, one that plays what a parameter names, one that layers gestures), a random
// chooser, a two-input node between two transitions with conditions and typed constants, a
// random transition, a parameter transition, a dg transition with its tables of joins, a
// locomotion state over a blender and a plane blender under an IK node's locks and a bone filter, a
// procedural node's constrained bone, and a detached state in both stored
// versions, plain and keyed, and each cut short.
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "tools/contentc/animation/graph_source.h"

namespace {

// A raw string: all up to the closing mark is graph text, so notes inside it take the graph's own
// # form, and a C++ comment would become part of the source. The root enters stand, stand enters
// follow, follow processes inner, and inner enters idle. Counts stand beside the lists they
// describe and are kept by hand: either_idle has source_cnt 2, prob0 and prob1, and links for
// source0 and source1, so another source means changing all of them. The bones_cnt of 2 over a
// single bone record in follow is meant, as the note there says.
const char source[] = R"(graph "seed" {
    on_start : stringz = "root_on"
    node stand "state/state" {
        on_stop : stringz = "stand_off"
        node inner "state/state" {
            node idle "source/motion" {
                animation : animation_str = "idle"
                force_looped : u8 = 0
                force_speed : fp32 = -1
                force_first_frame : u8 = 0
                force_last_frame : u8 = 0
                cached_speed : fp32 = -1
                flags : bool8 = 4
            }
            node wave "source/signal_motion" {
                animation : animation_str = "wave"
                force_looped : u8 = 0
                force_speed : fp32 = -1
                force_first_frame : u8 = 0
                force_last_frame : u8 = 0
                cached_speed : fp32 = -1
                flags : bool8 = 0
                on_start : stringz = "wave_begin"
                on_stop : stringz = ""
                on_end : stringz = "wave_end"
            }
            node waving "process/add" {
                synch_type : u32 = 2
                events : str_array16 = [ "step" ]
                add_mode : bool = true
                weight_mode : u8 = 1
            }
            node to_waving "state/transition" {
                synch_type : u32 = 1
                events : str_array16 = [ ]
                postox : u16 = 0
                postoy : u16 = 0
                request_cond : stringz = "wave"
                events_cond : str_array16 = [ "step" ]
                max_wait_time : u32 = 9999
                flags : bool8 = 2
                progress_cond : fp32 = 0.5
                current_time_cond : fp32 = -1
                param_cond_cnt_pre : u32 = 2
                param_cond0 : section {
                    param : stringz = "move_yaw"
                    value0_type0 : u8 = 4
                    value0_fp32 : fp32 = -10
                    value0_type1 : u8 = 4
                    value1_type0 : u8 = 4
                    value1_fp32 : fp32 = 10
                    value1_type1 : u8 = 4
                    op : u8 = 2
                }
                param_cond1 : section {
                    param : stringz = "target"
                    value0_type0 : u8 = 6
                    value0_str : stringz = "door"
                    value0_type1 : u8 = 6
                    value1_type0 : u8 = 0
                    value1_type1 : u8 = 0
                    op : u8 = 1
                }
                param_cond_cnt : u32 = 2
                on_eval : stringz = "wave_eval"
                on_start : stringz = "wave_start"
                on_stop : stringz = "wave_stop"
                transition_speed : fp32 = 2
                force_transition : bool = false
                weight : s32 = -3
            }
            node to_idle "state/transition_match_events" {
                synch_type : u32 = 0
                events : str_array16 = [ ]
                postox : u16 = 0
                postoy : u16 = 0
                request_cond : stringz = ""
                events_cond : str_array16 = [ ]
                max_wait_time : u32 = 10000
                flags : bool8 = 0
                progress_cond : fp32 = 1
                current_time_cond : fp32 = 0.25
                param_cond_cnt_pre : u32 = 0
                param_cond_cnt : u32 = 0
                on_eval : stringz = ""
                on_start : stringz = ""
                on_stop : stringz = ""
                transition_speed : fp32 = 1000
                force_transition : bool = true
                weight : s32 = 1
            }
            node limp "source/subst_motion" {
                animation : animation_str = "walk"
            }
            node duck "source/cover_motion" {
                animation : animation_str = "idle"
                force_looped : u8 = 0
                force_speed : fp32 = -1
                force_first_frame : u8 = 0
                force_last_frame : u8 = 0
                cached_speed : fp32 = -1
                flags : bool8 = 2
                pos_target : stringz = "cover"
                rot_target : stringz = ""
                attp_offset : stringz = "cover_opts"
                move_to : bool = true
                precise_dest : bool = false
                freeze_posrot_targets : bool = true
                dest_offset_Q : vec4f = 0 0 0 1
                dest_offset_T : vec3f = 0 0 0.5
                target_pose : animation_str = ""
                cover_pose : u8 = 6
            }
            node picked "source/param_motion" {
                synch_type : u32 = 0
                events : str_array16 = [ ]
                postox : u16 = 0
                postoy : u16 = 0
                param : stringz = "motion"
                pos_target : stringz = ""
                rot_target : stringz = ""
                attp_offset : stringz = ""
                move_to : bool = false
                precise_dest : bool = true
                freeze_posrot_targets : bool = false
                dest_offset_Q : vec4f = 0 0 0 1
                dest_offset_T : vec3f = 0 0 0
                target_pose : animation_str = ""
                cover_pose : u8 = 6
            }
            node to_either "state/random_transition" {
                synch_type : u32 = 0
                events : str_array16 = [ ]
                postox : u16 = 0
                postoy : u16 = 0
                request_cond : stringz = "either"
                events_cond : str_array16 = [ ]
                max_wait_time : u32 = 10000
                flags : bool8 = 0
                progress_cond : fp32 = -1
                current_time_cond : fp32 = -1
                param_cond_cnt_pre : u32 = 0
                param_cond_cnt : u32 = 0
                on_eval : stringz = ""
                on_start : stringz = ""
                on_stop : stringz = ""
                transition_speed : fp32 = 4
                force_transition : bool = false
                weight : s32 = 1
                source_cnt : u32 = 2
                flags0 : bool8 = 2
                source_cnt_pre : u32 = 2
                prob0 : fp32 = 0.25
                prob1 : fp32 = 0.75
                flags0 : bool8 = 2
                fade : u16 = 5000
            }
            node either_idle "chooser/random" {
                source_cnt : u32 = 2
                flags0 : bool8 = 0
                source_cnt_pre : u32 = 2
                prob0 : fp32 = 0.5
                prob1 : fp32 = 0.5
                flags0 : bool8 = 2
                fade : u16 = 5000
            }
            node nod "source/gesture_motion" {
                param : stringz = "motion"
                request : stringz = "nod"
            }
            node to_paced "state/param_transition" {
                synch_type : u32 = 0
                events : str_array16 = [ ]
                postox : u16 = 0
                postoy : u16 = 0
                request_cond : stringz = "paced"
                events_cond : str_array16 = [ ]
                max_wait_time : u32 = 10000
                flags : bool8 = 0
                progress_cond : fp32 = -1
                current_time_cond : fp32 = -1
                param_cond_cnt_pre : u32 = 0
                param_cond_cnt : u32 = 0
                on_eval : stringz = ""
                on_start : stringz = ""
                on_stop : stringz = ""
                transition_speed : fp32 = 4
                force_transition : bool = false
                weight : s32 = 1
                param : stringz = "motion"
            }
            node to_stop "state/dg_transition" {
                synch_type : u32 = 0
                events : str_array16 = [ ]
                postox : u16 = 0
                postoy : u16 = 0
                request_cond : stringz = "halt"
                events_cond : str_array16 = [ ]
                max_wait_time : u32 = 10000
                flags : bool8 = 0
                progress_cond : fp32 = -1
                current_time_cond : fp32 = -1
                param_cond_cnt_pre : u32 = 0
                param_cond_cnt : u32 = 0
                on_eval : stringz = ""
                on_start : stringz = ""
                on_stop : stringz = ""
                transition_speed : fp32 = 4
                force_transition : bool = false
                weight : s32 = 1
                source_cnt : u32 = 2
                flags0 : bool8 = 2
                source_transes : array "table_%04d" {
                    {
                        transes : array "trans_%04d" {
                        {
                            distance : fp32 = 0.2
                            from_frame : u16 = 8
                            to_frame : u16 = 3
                        }
                        }
                    }
                    {
                        transes : array "trans_%04d" {
                        {
                            distance : fp32 = 0.1
                            from_frame : u16 = 23
                            to_frame : u16 = 3
                        }
                        }
                    }
                }
                max_weight : fp32 = 5
                plan_blend_time : fp32 = 0.1
                actual_blend_time : fp32 = 0.1
                time_mul : fp32 = 2
                pos_mul : fp32 = 5
                rot_mul : fp32 = 5
                max_distance : stringz = ""
            }
            link either_idle "source0" idle
            link either_idle "source1" limp
            link to_paced "from" limp
            link to_paced "to" either_idle
            link to_stop "from" limp
            link to_stop "source0" idle
            link to_stop "source1" wave
            link waving "first" idle
            link waving "second" wave
            link to_waving "from" idle
            link to_waving "to" waving
            link to_idle "from" waving
            link to_idle "to" idle
            link to_either "from" idle
            link to_either "source0" waving
            link to_either "source1" limp
            entry idle
        }
        node back "state/redir" { }
        node turn "source/physics" {
            animation : animation_str = "walk"
            force_looped : u8 = 1
            force_speed : fp32 = 1.5
            force_first_frame : u8 = 3
            force_last_frame : u8 = 20
            cached_speed : fp32 = 0.5
            flags : bool8 = 87
        }
        # The right hand follows the arm; the second record is blank.
        node follow "procedural/constrained" {
            bones_cnt_pre : u32 = 1
            bone0 : section {
                bone : choose = "hand_r"
                axis : u8 = 0
                position : section {
                    bone_names : choose_array, str_shared = [ "arm_r" "spine" ]
                    bone_strs_size : u32 = 1
                    bone0 : stringz = "arm_r"
                    weight0 : fp32 = 0.8
                }
                orientation : section {
                    bone_names : choose_array, str_shared = [ ]
                    bone_strs_size : u32 = 0
                }
            }
            bones_cnt : u32 = 2
        }
        entry follow
        link follow "process" inner
        link back "process" inner
    }
    node move "state/locomotion state" {
        loco_group_id : stringz = "1"
        node still "source/motion" {
            animation : animation_str = "idle"
            force_looped : u8 = 0
            force_speed : fp32 = -1
            force_first_frame : u8 = 0
            force_last_frame : u8 = 0
            cached_speed : fp32 = -1
            flags : bool8 = 20
        }
        node walk "source/motion" {
            animation : animation_str = "walk"
            force_looped : u8 = 0
            force_speed : fp32 = -1
            force_first_frame : u8 = 0
            force_last_frame : u8 = 0
            cached_speed : fp32 = -1
            flags : bool8 = 20
        }
        node side "source/motion" {
            animation : animation_str = "walk"
            force_looped : u8 = 0
            force_speed : fp32 = -1
            force_first_frame : u8 = 0
            force_last_frame : u8 = 0
            cached_speed : fp32 = -1
            flags : bool8 = 20
        }
        node by_speed "process/blender_phased" {
            synch_type : u32 = 1
            events : str_array16 = [ ]
            param : stringz = "move_speed"
            blend_cnt_pre : u32 = 2
            param_key0 : fp32 = 0
            param_key1 : fp32 = 1.4
            blend_cnt : u32 = 2
            fix_param : bool = true
        }
        node plane "process/multi_blender" {
            synch_type : u32 = 2
            events : str_array16 = [ "step_l" ]
            param_cnt_pre : u32 = 2
            param0 : stringz = "move_speed"
            param1 : stringz = "move_yaw"
            blend_cnt_pre : u32 = 4
            param_key_0_0 : fp32 = 0
            param_key_0_1 : fp32 = 0
            param_key_1_0 : fp32 = 1.4
            param_key_1_1 : fp32 = 0
            param_key_2_0 : fp32 = 1.4
            param_key_2_1 : fp32 = 90
            param_key_3_0 : fp32 = 1.4
            param_key_3_1 : fp32 = 45
            group_cnt_pre : u32 = 2
            group_ind_0_0 : u8 = 0
            group_ind_0_1 : u8 = 1
            group_ind_0_2 : u8 = 2
            group_ind_0_3 : u8 = 255
            group_ind_1_0 : u8 = 0
            group_ind_1_1 : u8 = 1
            group_ind_1_2 : u8 = 3
            group_ind_1_3 : u8 = 2
            param_cnt : u32 = 2
            blend_cnt : u32 = 4
            group_cnt : u32 = 2
            fix_param : bool = false
        }
        link by_speed "source0" still
        link by_speed "source1" walk
        link plane "source0" still
        link plane "source1" by_speed
        link plane "source2" side
        link plane "source3" walk
        # Legs locked under a delta lean, and the walk on the upper body alone over that.
        node lean "source/motion" {
            animation : animation_str = "walk"
            force_looped : u8 = 0
            force_speed : fp32 = -1
            force_first_frame : u8 = 0
            force_last_frame : u8 = 0
            cached_speed : fp32 = -1
            flags : bool8 = 12
        }
        node planted "process/replace with IKs" {
            synch_type : u32 = 0
            events : str_array16 = [ ]
            add_mode : bool = false
            weight_mode : u8 = 0
            ik_locks_ex : array "lock_%04d" {
                {
                    pos_weight : fp32 = 1
                    quat_weight : fp32 = 0.5
                    chain_idx : u16 = 0
                    chain_name : stringz = "leg_l"
                }
                {
                    pos_weight : fp32 = 1
                    quat_weight : fp32 = 1
                    chain_idx : u16 = 9
                    chain_name : stringz = "wing"
                }
            }
        }
        node upper "filter/bone_filter" {
            synch_type : u32 = 2
            events : str_array16 = [ "step" ]
            add_mode : bool = false
            weight_mode : u8 = 0
            filtered_matters : bool = true
            loc_add_mode : bool = true
            bones : str_array16 = [ "spine" "nobody" "loc_hand" ]
            bones_ids : u32_array = [ 1 2 3 4 5 6 7 8 ]
            locs_ids : u32_array = [ 1 2 3 4 ]
        }
        link planted "first" plane
        link planted "second" lean
        link upper "other" planted
        link upper "filtered" walk
        entry upper
        loco by_speed
    }
    node again "state/redir" { }
    node dead "state/detached state" {
        skip_start_stop : bool = true
    }
    entry stand
    link again "process" stand
}
)";

// Compiles the one source text four times, once for each pair of stored version and archive form,
// and writes every result whole and cut, eight files in all. The two kinds of failure are handled
// differently: a compile that fails ends the run at once, leaving the files of earlier passes in
// the folder, while a failed write is only remembered and the remaining files are still tried.
bool write_seeds(const std::vector<std::string>& folders) {
    // The caller must pass at least one folder, and the registration below names exactly one. This
    // is a reference into the caller's list, so it holds for the length of the call.
    const std::string& dir = folders[0];
    // Once a write has failed this stays false: each later result is joined to it with &&, so a
    // good write after a bad one can't hide the failure.
    bool ok = true;
    // The casts make the list one of uint16_t, the type of the loop variable, so no int is
    // narrowed on the way. Version 1 goes first, and within a version the plain form comes before
    // the keyed one. A further stored version needs only another entry here, since the file names
    // are built from the number.
    for (uint16_t version : {uint16_t(1), uint16_t(2)})
        for (bool keyed : {false, true}) {
            // Made anew in each pass, so nothing carries over from the pass before. Only the form
            // and the version are set; the other options keep their defaults and are therefore the
            // same in all four graphs.
            content::graph_options o;
            // The target isn't told which form it gets: it hands the reader nothing but the bytes.
            // Both forms are needed in the corpus for the reader to meet each of them from a
            // well-formed start.
            o.keyed = keyed;
            // The version isn't passed to the target either, neither in the file's name nor
            // through the context it fills, so the loader has only the archive to go by. Seeds of
            // both versions let the fuzzer start from each layout instead of having to find one by
            // changing bytes of the other.
            o.version = version;
            // Empty at the start of each pass, so the count tested below is that of this compile
            // alone. Were it declared outside the loops, graphs left from an earlier pass could be
            // counted or written again under the wrong name.
            std::vector<content::compiled_graph> out;
            content::error err;
            // The source text holds a single graph block, so exactly one compiled graph is
            // expected; a second block added to it would stop the writer here. The count is looked
            // at only after the compile has succeeded, and it is what makes out[0] valid below.
            // The name "seed.txt" goes along with the text as a label: the text itself is the
            // constant above. A failure returns at once, because the later passes depend on the
            // same source.
            if (!content::compile_graphs(source, "seed.txt", o, out, err) || out.size() != 1) return false;
            // Version and form are both in the name, so no pass overwrites the files of another:
            // version 2 in keyed form gives graph_v2_keyed and graph_v2_keyed_cut. Leaving either
            // one out would make two passes share a name, and only the later graph would remain.
            const std::string name = "graph_v" + std::to_string(version) + (keyed ? "_keyed" : "_plain");
            // The archive goes out exactly as compiled, with no choosing byte in front. This
            // target gives its whole input to the archive reader, unlike the saved-state targets,
            // which take the first byte for themselves and read from the second; a byte added here
            // would shift the whole archive. The reference points into out, which must stay
            // unchanged until both files are written.
            const std::vector<uint8_t>& b = out[0].bytes;
            // The write stands on the left of the && so that it runs even when an earlier one has
            // failed. With ok first, one failed file would silently skip all those after it.
            ok = seed_file::write(dir, name, b) && ok;
            // Keeps the first two thirds, rounded down: 1000 bytes give 2000 / 3 = 666. The
            // multiplication comes first because dividing first would round sooner, 101 bytes
            // giving 66 in place of 67. The archive then ends while its content is still expected,
            // which is the case the target's exact-size copy is for: a loader that reads on past
            // the end leaves the buffer and is caught, where it has to refuse the graph instead.
            ok = seed_file::write(dir, name + "_cut", b.data(), b.size() * 2 / 3) && ok;
        }
    // True only when all four compiles gave their one graph and all eight files were written.
    return ok;
}

} // namespace

// Built during static initialization, before main, and handed the target's name, the label of its
// single argument and the function's address. No other code here mentions the object, so it works
// through its constructor alone. Being static, it can bear the same name as the registrations of
// other seed writers, and the unnamed namespace does the same for write_seeds and source. The
// source text is a constant array, ready before any constructor runs, so the order in which files
// are initialized doesn't matter to it.
static const seed_file::registration registered_seeds({"anim_graph", {"corpus folder"}, &write_seeds});
