// The animation graph's text form: the demo character's graph compiles in both versions and both
// archive forms and reads back through the engine's graph loader; bad sources name their line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "animation/graph/blenders/random_chooser_node.h"
#include "animation/graph/anim_graph.h"
#include "animation/graph/anim_node_registry.h"
#include "animation/graph/transitions/dg_transition_node.h"
#include "animation/graph/double_node.h"
#include "animation/graph/sources/locomotion_state_node.h"
#include "animation/graph/blenders/multi_blender_node.h"
#include "animation/graph/blenders/redir_state_node.h"
#include "animation/graph/process/bone_filter_node.h"
#include "animation/graph/process/ik_node.h"
#include "animation/graph/process/procedural_node.h"
#include "animation/graph/state_node.h"
#include "animation/graph/transitions/transition_node.h"
#include "core/archive/archive_stream.h"
#include "tools/contentc/animation/graph_source.h"
#include "testing/test_paths.h"

namespace {

std::string demo_graph() {
    std::ifstream in(std::string(ORVEL_DEMO_SOURCES) + "/graphs/demo_npc.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

state_node* load(const std::vector<uint8_t>& bytes, anim_node_registry& reg) {
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!ar) return nullptr;
    ref_ptr<archive_stream> s = ar->open_section(0, "skeleton");
    if (!s) return nullptr;
    anim_context ctx;
    ctx.registry = &reg;
    return load_anim_graph(*s, "demo_npc", ctx);
}

TEST(graph_source, theDemoGraphReadsBackInEveryVersionAndForm) {
    const std::string text = demo_graph();
    ASSERT_FALSE(text.empty());
    anim_node_registry reg;
    register_anim_node_classes(reg);
    std::vector<std::vector<uint8_t>> all;
    for (uint16_t version : {uint16_t(1), uint16_t(2)})
        for (bool keyed : {false, true}) {
            content::graph_options o;
            o.version = version;
            o.keyed = keyed;
            std::vector<content::compiled_graph> out;
            content::error err;
            ASSERT_TRUE(content::compile_graphs(text, "demo_npc.txt", o, out, err)) << err.text();
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(content::graph_host_path(out[0]), "scripts/demo_npc.bin");
            all.push_back(out[0].bytes);
            state_node* root = load(out[0].bytes, reg);
            ASSERT_NE(root, nullptr) << version << keyed;
            // With the combat actions' two weapon changes (a motion, the way in by the
            // "combat_action" value and the way back each), the startle and its five transitions
            // after the weapon changes, then the grenade's lob (its motion, the way in, the way back)
            // and the overpowered reel (its motion, the ways in from standing, moving and each stop,
            // the way back), and the upper- and lower-body deaths (their motions and the ways in
            // from standing and moving), and the hand-car's pump stroke (its motion, the way in, the
            // way back), and the two melee blows' claw (each its motion, the way in, the way back).
            ASSERT_EQ(root->nodes().size(), 65u);
            // "perform" plays what its parameter names, "act" what the body layer's request names:
            // sources with a destination block.
            EXPECT_NE(root->nodes().at(22)->as_param_motion(), nullptr);
            EXPECT_NE(root->nodes().at(25)->as_param_motion(), nullptr);
            state_node* stand = root->nodes().at(0)->as_state();
            ASSERT_NE(stand, nullptr);
            EXPECT_EQ(root->entry(), stand);
            EXPECT_STREQ(stand->on_start().c_str(), "stand_start");
            // Standing hands its right hand over to follow its arm half-way, over the layer of the
            // gestures it is asked for on its breathing state.
            auto* follow = static_cast<procedural_node*>(stand->entry());
            ASSERT_EQ(follow->bones().size(), 1u);
            EXPECT_STREQ(follow->bones()[0].bone.c_str(), "hand_r");
            ASSERT_EQ(follow->bones()[0].orientation.bones.size(), 1u);
            EXPECT_STREQ(follow->bones()[0].orientation.bones[0].name.c_str(), "arm_r");
            EXPECT_FLOAT_EQ(follow->bones()[0].orientation.bones[0].weight, 0.5f);
            auto* layer = static_cast<double_node*>(follow->process());
            ASSERT_NE(layer, nullptr);
            ASSERT_NE(layer->as_double(), nullptr);
            EXPECT_EQ(layer->weight_mode(), 2u) << "a gesture counts by its own weight";
            ASSERT_NE(layer->second_link(), nullptr);
            EXPECT_EQ(layer->second_link(), stand->nodes().at(1));
            EXPECT_TRUE(layer->second_link()->can_handle_request(nullptr, str_shared("gesture"), false));
            state_node* breathing = layer->first_link() ? layer->first_link()->as_state() : nullptr;
            ASSERT_NE(breathing, nullptr);
            // Breathing fades into a wave over the breath and back: two automatic transitions.
            ASSERT_EQ(breathing->transitions().size(), 2u);
            ASSERT_EQ(breathing->pure_from().size(), 2u);
            for (uint32_t i = 0; i < breathing->transitions().size(); ++i) {
                auto* tn = static_cast<transition_node*>(breathing->transitions()[i]);
                EXPECT_TRUE(tn->force_transition());
                EXPECT_FLOAT_EQ(tn->blend_speed(), 2.0f);
                EXPECT_FLOAT_EQ(tn->conditions().progress_cond, 1.0f);
                EXPECT_EQ(breathing->nodes().at(breathing->pure_from()[i]), tn->from_node());
            }
            // The wave plays on the upper body alone.
            auto* waving = static_cast<bone_filter_node*>(breathing->nodes().at(2));
            ASSERT_NE(waving->as_double(), nullptr);
            EXPECT_EQ(waving->weight_mode(), 1u);
            EXPECT_EQ(waving->bone_names().size(), 6u);
            EXPECT_STREQ(waving->second_input(), "filtered");
            EXPECT_EQ(waving->first_link(), breathing->nodes().at(0));
            // Standing idles on a pick of the breath or the look about, picked anew as each ends.
            anim_node* idling = breathing->entry();
            ASSERT_TRUE(idling && idling->as_forwarding() && idling->child_list());
            ASSERT_EQ(idling->child_list()->size(), 2u);
            EXPECT_EQ((*idling->child_list())[0], breathing->nodes().at(0));
            const random_choice& pick = static_cast<random_chooser_node*>(idling)->choice();
            EXPECT_EQ(pick.random, 1u);
            EXPECT_EQ(pick.once, 0u);
            EXPECT_EQ(pick.fade, 5000u);
            EXPECT_FLOAT_EQ(pick.probs[0], pick.probs[1]);
            EXPECT_STREQ(root->nodes().at(1)->as_state()->on_stop().c_str(), "move_stop");
            // Moving is a locomotion state of group "1" over a plane of seven sources (the sprint's
            // two triangles join the run's), reached by "walk" and left by "stop".
            auto* move = static_cast<locomotion_state_node*>(root->nodes().at(1));
            EXPECT_STREQ(move->loco_group().c_str(), "1");
            ASSERT_NE(move->loco_link(), nullptr);
            // The plane plays under the legs' locks, its body turned a little over them.
            auto* planted = static_cast<ik_node*>(move->entry());
            EXPECT_EQ(planted->first_link(), move->loco_link());
            ASSERT_EQ(planted->locks().size(), 2u);
            EXPECT_STREQ(planted->locks()[0].chain_name.c_str(), "leg_l");
            EXPECT_STREQ(planted->locks()[1].chain_name.c_str(), "leg_r");
            auto* plane = static_cast<multi_blender_node*>(move->loco_link());
            EXPECT_EQ(plane->part().count(), 7u);
            EXPECT_EQ(plane->groups().size(), 8u);
            for (anim_node* src : plane->part().sources)
                EXPECT_NE(src, nullptr);
            // "die" falls from standing and from moving into the death motion, never by itself;
            // the two stops go back to standing by themselves when they have played; "perform" and
            // "rest" go to and from the source that plays what a parameter names; "act" goes to the
            // one that plays the body layer's request, which comes back by itself when played or
            // on "act_stop"; each weapon change goes from standing to its motion and back by itself;
            // the four scare reactions go from standing to the startle, which comes back by itself;
            // the combat actions' weapon changes go by themselves while "combat_action" names them
            // for a fighter of a combat type;
            // "cc_throw_grenade" goes from standing to the lob, and "overpower" from standing, moving
            // or either stop to the reel, each coming back by itself; the two hard deaths from standing
            // and moving each; "drezina_pump" from standing to the stroke, back by itself; each
            // melee blow's action from standing to its claw, back by itself.
            ASSERT_EQ(root->transitions().size(), 43u);
            std::vector<std::string> requests;
            uint32_t by_value = 0;
            for (anim_node* t : root->transitions()) {
                auto* tn = static_cast<transition_node*>(t);
                requests.push_back(tn->request_name().c_str());
                if (!tn->conditions().params.empty()) {
                    // The action's value, and the fighter's combat type beside it.
                    ++by_value;
                    EXPECT_TRUE(tn->from_node() == stand);
                    ASSERT_EQ(tn->conditions().params.size(), 2u);
                    for (const param_condition& c : tn->conditions().params)
                        EXPECT_EQ(c.op, param_condition::op_in_range);
                }
                EXPECT_EQ(tn->force_transition(), tn->request_name().empty()) << tn->request_name().c_str();
                if (tn->request_name() == str_shared("drezina_pump")) {
                    EXPECT_TRUE(tn->from_node() == stand);
                    EXPECT_TRUE(tn->leads_to(root->nodes().at(56)));
                }
                if (tn->request_name() == str_shared("die")) {
                    EXPECT_TRUE(tn->leads_to(root->nodes().at(3)));
                    EXPECT_TRUE(tn->from_node() == stand || tn->from_node() == root->nodes().at(1));
                }
            }
            std::sort(requests.begin(), requests.end());
            EXPECT_EQ(by_value, 2u);
            EXPECT_EQ(requests, (std::vector<std::string>{"",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "",
                                                          "act",
                                                          "act_stop",
                                                          "cc_throw_grenade",
                                                          "die",
                                                          "die",
                                                          "die_hard_lower_body",
                                                          "die_hard_lower_body",
                                                          "die_hard_upper_body",
                                                          "die_hard_upper_body",
                                                          "drezina_pump",
                                                          "halt",
                                                          "melee_attack0",
                                                          "melee_attack1",
                                                          "overpower",
                                                          "overpower",
                                                          "overpower",
                                                          "overpower",
                                                          "perform",
                                                          "rest",
                                                          "scary",
                                                          "scary_alert",
                                                          "scary_lookout",
                                                          "scary_simple",
                                                          "stop",
                                                          "stroll",
                                                          "walk",
                                                          "weapon_change_1_2",
                                                          "weapon_change_2_1"}));
            // "halt" picks one of the two stops by the cost of its joins, two a stop.
            auto* halt = static_cast<dg_transition_node*>(root->nodes().at(19));
            ASSERT_STREQ(halt->request_name().c_str(), "halt");
            ASSERT_EQ(halt->targets().size(), 2u);
            EXPECT_EQ(halt->targets()[0], root->nodes().at(16));
            EXPECT_EQ(halt->targets()[1], root->nodes().at(17));
            ASSERT_EQ(halt->tables().size(), 2u);
            ASSERT_EQ(halt->tables()[1].size(), 2u);
            EXPECT_FLOAT_EQ(halt->tables()[1][0].distance, 0.1f);
            EXPECT_EQ(halt->tables()[1][0].from_frame, 23);
            EXPECT_EQ(halt->tables()[1][0].to_frame, 3);
            EXPECT_EQ(halt->to_node(nullptr), nullptr) << "no target until it is taken";
            EXPECT_TRUE(halt->leads_to(root->nodes().at(17)));
            auto* again = static_cast<redir_state_node*>(root->nodes().at(2));
            EXPECT_EQ(again->process(), stand) << "the link by pin name";
            state_node* dead = root->nodes().at(4)->as_state();
            ASSERT_NE(dead, nullptr);
            EXPECT_TRUE(dead->skip_start_stop());
            EXPECT_FALSE(dead->can_handle_request(nullptr, str_shared("x"), false));
            destroy_anim_graph(root);
        }
    EXPECT_NE(all[0], all[2]) << "version 1 stores key texts, version 2 their CRCs";
    EXPECT_LT(all[2].size(), all[0].size());
}

struct bad_source {
    const char* what;
    const char* text;
    int line;
    const char* says;
};

// A transition from a redirect to itself with the given weight and speed.
#define TRANSITION_SOURCE(weight, speed)                                                                     \
    "graph \"a\" {\n node t \"state/transition\" {\n  synch_type : u32 = 0\n  events : str_array16 = [ ]\n"  \
    "  postox : u16 = 0\n  postoy : u16 = 0\n  request_cond : stringz = \"\"\n"                              \
    "  events_cond : str_array16 = [ ]\n  max_wait_time : u32 = 10000\n  flags : bool8 = 0\n"                \
    "  progress_cond : fp32 = -1\n  current_time_cond : fp32 = -1\n  param_cond_cnt_pre : u32 = 0\n"         \
    "  param_cond_cnt : u32 = 0\n  on_eval : stringz = \"\"\n  on_start : stringz = \"\"\n"                  \
    "  on_stop : stringz = \"\"\n  transition_speed : fp32 = " speed "\n  force_transition : bool = false\n" \
    "  weight : s32 = " weight "\n }\n}\n"

class graph_source_errors : public ::testing::TestWithParam<bad_source> {};

TEST_P(graph_source_errors, nameTheirLine) {
    const bad_source& c = GetParam();
    std::vector<content::compiled_graph> out;
    content::error err;
    EXPECT_FALSE(content::compile_graphs(c.text, "g.txt", content::graph_options{}, out, err)) << c.what;
    EXPECT_EQ(err.line, c.line) << c.what << ": " << err.text();
    EXPECT_NE(err.message.find(c.says), std::string::npos) << err.text();
}

INSTANTIATE_TEST_SUITE_P(
    cases, graph_source_errors,
    ::testing::Values(
        bad_source{"unknown class", "graph \"a\" {\n node n \"state/flying\" { }\n}\n", 2,
                   "is no node class"},
        bad_source{"display name", "graph \"a\" {\n node n \"state/detached_state\" { }\n}\n", 2,
                   "is no node class"},
        bad_source{"unknown pin",
                   "graph \"a\" {\n node n \"state/redir\" { }\n node m \"state/state\" { }\n"
                   " link n \"source0\" m\n}\n",
                   4, "has no pin"},
        bad_source{"missing node", "graph \"a\" {\n node n \"state/redir\" { }\n link n \"process\" m\n}\n",
                   3, "does not hold"},
        bad_source{"missing entry", "graph \"a\" {\n entry nobody\n}\n", 2, "is not a node here"},
        bad_source{"field the class lacks",
                   "graph \"a\" {\n node n \"state/redir\" {\n  weight : u8 = 3\n }\n}\n", 2,
                   "do not make its class's record"},
        bad_source{"state field", "graph \"a\" {\n on_begin : stringz = \"x\"\n}\n", 2, "own fields"},
        bad_source{"a redirect naming itself",
                   "graph \"a\" {\n node n \"state/redir\" { }\n link n \"process\" n\n}\n", 1,
                   "would refuse this graph: node 0 starts itself"},
        bad_source{"a two-input node without its second",
                   "graph \"a\" {\n node i \"source/motion\" {\n  animation : animation_str = \"idle\"\n"
                   "  force_looped : u8 = 0\n  force_speed : fp32 = -1\n  force_first_frame : u8 = 0\n"
                   "  force_last_frame : u8 = 0\n  cached_speed : fp32 = -1\n  flags : bool8 = 0\n }\n"
                   " node w \"process/add\" {\n  synch_type : u32 = 0\n  events : str_array16 = [ ]\n"
                   "  add_mode : bool = false\n  weight_mode : u8 = 1\n }\n link w \"first\" i\n}\n",
                   1, "has no \"second\" input"},
        bad_source{"a transition weight past its byte", TRANSITION_SOURCE("200", "2"), 2, "-128 to 127"},
        bad_source{"a transition that never finishes", TRANSITION_SOURCE("1", "0.005"), 2, "at least 0.01"},
        bad_source{"twice", "graph \"a\" {\n node n \"state/state\" { }\n node n \"state/state\" { }\n}\n", 3,
                   "defined twice"}));

} // namespace
