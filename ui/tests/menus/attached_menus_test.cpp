// Menus placed on scene objects: the plane their two locators span, the distance to that plane,
// which menus the scene's pass draws, and the pointer's picks through them.
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "game/entity/uobject/uobject.h"
#include "game/level/igame_level.h"
#include "game/object/game_alloc.h"
#include "testing/log_recorder.h"
#include "ui/manager/ui_manager.h"
#include "ui/menus/ui_menu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

size_t lines_with(const test_support::log_recorder& log, const char* part) {
    size_t n = 0;
    for (const std::string& l : log.lines())
        n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
}

class attached_level : public isession_level {
  public:
    const std::string& level_name() const override { return name; }
    std::string name = "demo\\yard";
};

struct board : ref_object {};
weak_ref ref_of(ref_object& o) {
    weak_ref r;
    r.set_object(&o);
    return r;
}

matrix at(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// One object with the locators it is given (by name, in model space) at the world matrix `world`;
// the pick answers `hit` when it is set.
struct scene_fake final : world_text_host {
    const void* object = nullptr;
    std::vector<std::pair<std::string, matrix>> locators;
    matrix world = matrix::identity();
    weak_ref hit;
    std::vector<bool> transforms; // true: a draw transform, false: back to the screen
    int32_t find_point(const weak_ref& t, const str_shared& name) override {
        if (t.get<ref_object>() != object) return -1;
        for (size_t i = 0; i < locators.size(); ++i)
            if (locators[i].first == name.c_str()) return int32_t(i);
        return -1;
    }
    bool point_world(const weak_ref& t, int32_t point, matrix& out) override {
        if (t.get<ref_object>() != object) return false;
        out = point < 0 ? world : matrix_mul(locators[size_t(point)].second, world);
        return true;
    }
    bool point_local(const weak_ref& t, int32_t point, matrix& out) override {
        if (t.get<ref_object>() != object || point < 0 || size_t(point) >= locators.size()) return false;
        out = locators[size_t(point)].second;
        return true;
    }
    text_font* world_font(const str_shared&) override { return nullptr; }
    void flush_world_font(text_font*, const matrix*, uint32_t) override {}
    void set_interface_transform(const matrix* t) override { transforms.push_back(t != nullptr); }
    bool pick(const vec3f&, const vec3f&, float, weak_ref& out, str_shared& name) override {
        if (!hit.is_alive()) return false;
        out = hit;
        name = str_shared("yard_sign");
        return true;
    }
};

struct attached_menus : ::testing::Test {
    attached_level level;
    scene_fake scene;
    world_text_host* old_host = subtitle_manager::world_host();
    ui_manager m;
    board sign, other;
    void SetUp() override {
        g_engine.level = &level;
        g_engine.set_paused(false);
        subtitle_manager::set_world_host(&scene);
        scene.object = &sign;
        // Up-left at the origin, bottom-right a unit down its y axis and 4/3 along x.
        scene.locators = {{"loc_up_left", matrix::identity()},
                          {"loc_bottom_right", at(4.0f / 3.0f, -1.0f, 0.0f)}};
    }
    void TearDown() override {
        m.hide_all();
        subtitle_manager::set_world_host(old_host);
        g_engine.level = nullptr;
        g_engine.set_paused(false);
    }
    ui_menu* add(const char* name, uint32_t flags, uint8_t type = 0) {
        ui_menu* menu = new ui_menu(&m);
        menu->menu_name = name;
        menu->menu_flags = flags | menu_flag_no_pause;
        menu->menu_type = type;
        EXPECT_TRUE(m.add_menu(menu));
        return menu;
    }
};

TEST_F(attached_menus, thePlaneKeepsItsShapeInTheWorldHoweverTheLocatorFrameIsScaled) {
    struct size_case {
        const char* what;
        float x_scale, y_scale;
        float h, w;
    };
    // One unit down the frame's y axis: 1 high; its width is 4/3 of that in y units over x units.
    const size_case cases[] = {
        {"unscaled", 1.0f, 1.0f, 1.0f, 4.0f / 3.0f},
        {"x scaled 2", 2.0f, 1.0f, 1.0f, 1.0f * 4.0f / 3.0f * 0.5f},
        {"y scaled 2", 1.0f, 2.0f, 0.5f, 0.5f * 4.0f / 3.0f * 2.0f},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.what);
        matrix l1 = matrix::identity();
        l1.m[0][0] = c.x_scale, l1.m[1][1] = c.y_scale;
        scene.locators[0].second = l1;
        ui_menu* menu = add("sign_menu", 0);
        menu->activate(nullptr, true, ref_of(sign));
        ASSERT_TRUE(m.draw_attached(matrix::identity(), *menu));
        // A plane point (x, y) lands at (x w / 1024, -y h / 768) of the up-left frame.
        EXPECT_NEAR(menu->draw_transform.m[0][0], c.w / 1024.0f * c.x_scale, 1e-6f);
        EXPECT_NEAR(menu->draw_transform.m[1][1], -c.h / 768.0f * c.y_scale, 1e-6f);
        EXPECT_EQ(scene.transforms, (std::vector<bool>{true, false}));
        scene.transforms.clear();
        menu->deactivate(false);
    }
}

TEST_F(attached_menus, theMenuFollowsItsObjectFromTheUpdateBeforeTheDraw) {
    ui_menu* menu = add("sign_menu", 0);
    scene.world = at(0.0f, 0.0f, 5.0f);
    m.show_menu(str_shared("sign_menu"), ref_of(sign));
    menu->update();
    menu->render();
    scene.world = at(0.0f, 0.0f, 9.0f);
    menu->update();
    // Drawn with the previous update's matrix; the draw then takes the newest one.
    ASSERT_TRUE(m.draw_attached(matrix::identity(), *menu));
    EXPECT_FLOAT_EQ(menu->draw_transform.m[3][2], 5.0f);
    ASSERT_TRUE(m.draw_attached(matrix::identity(), *menu));
    EXPECT_FLOAT_EQ(menu->draw_transform.m[3][2], 9.0f);
}

TEST_F(attached_menus, itsControlsMapThePointerThroughThePlaneOfItsLastDraw) {
    ui_menu* menu = add("sign_menu", 0);
    menu->activate(nullptr, true, ref_of(sign));
    ASSERT_TRUE(m.draw_attached(matrix::identity(), *menu));
    EXPECT_TRUE(menu->on_world_object());
    EXPECT_FLOAT_EQ(menu->container_transform().m[1][1], -1.0f / 768.0f);
    // Drawn in screen space, or off its object, it maps flat again.
    menu->menu_flags |= menu_flag_screen_space;
    EXPECT_NE(menu->container_transform().m[1][1], -1.0f / 768.0f);
    menu->menu_flags &= ~menu_flag_screen_space;
    menu->deactivate(false);
    EXPECT_FALSE(menu->on_world_object());
    EXPECT_NE(menu->container_transform().m[1][1], -1.0f / 768.0f);
}

TEST_F(attached_menus, missingLocatorsDrawNothingGiveNoDistanceAndSaySoOnce) {
    test_support::log_recorder log;
    scene.locators = {{"loc_bottom_right", at(1.0f, -1.0f, 0.0f)}};
    ui_menu* menu = add("sign_menu", 0);
    menu->activate(nullptr, true, ref_of(sign));
    EXPECT_FALSE(m.draw_attached(matrix::identity(), *menu));
    EXPECT_FALSE(m.draw_attached(matrix::identity(), *menu));
    EXPECT_EQ(lines_with(log, "its object has no \"loc_up_left\" and \"loc_bottom_right\""), 1u);
    EXPECT_FLOAT_EQ(menu->plane_distance(vec3f{0, 0, 0}, vec3f{0, 0, 1}), -1.0f);
    EXPECT_TRUE(scene.transforms.empty());
}

TEST_F(attached_menus, thePlaneDistanceAlongTheView) {
    struct distance_case {
        const char* what;
        bool attached;
        matrix world;
        vec3f view_dir;
        float want;
    };
    // The up-left locator's z axis faces the camera at the origin; turned a quarter, the plane runs
    // along the view.
    matrix turned = at(0.0f, 0.0f, 3.0f);
    turned.m[0][0] = 0, turned.m[0][2] = -1, turned.m[2][0] = 1, turned.m[2][2] = 0;
    const distance_case cases[] = {
        {"facing at 3", true, at(0.0f, 0.0f, 3.0f), {0, 0, 1}, 3.0f},
        {"seen from behind", true, at(0.0f, 0.0f, 3.0f), {0, 0, -1}, -3.0f},
        {"parallel", true, turned, {0, 0, 1}, 0.0f},
        {"not attached", false, at(0.0f, 0.0f, 3.0f), {0, 0, 1}, -1.0f},
    };
    for (const distance_case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.world = c.world;
        ui_menu* menu = add("sign_menu", 0);
        menu->activate(nullptr, true, c.attached ? ref_of(sign) : weak_ref());
        EXPECT_NEAR(menu->plane_distance(vec3f{0, 0, 0}, c.view_dir), c.want, 1e-5f);
        menu->deactivate(false);
    }
}

TEST_F(attached_menus, theScenePassDrawsChainMenusOfTheWorldAndEveryPopupOnAnObject) {
    ui_menu* plain = add("plain", 0);
    ui_menu* screen = add("screen", menu_flag_screen_space);
    ui_menu* popup = add("popup", 0, 1);
    ui_menu* hint = add("hint", 0, 3);
    ui_menu* loose = add("loose", 0);
    m.show_menu(str_shared("plain"), ref_of(sign));
    EXPECT_EQ(m.render_attached(matrix::identity()), 1u);
    m.show_menu(str_shared("screen"), ref_of(sign));
    m.show_menu(str_shared("popup"), ref_of(sign));
    // In the chain neither the screen-space menu nor the type-1 one draws on the object.
    EXPECT_EQ(m.render_attached(matrix::identity()), 1u);
    EXPECT_TRUE(plain->active && screen->active && popup->active);
    m.hide_all();
    // As pop-ups they do, as does a quick hint; one without an object draws nowhere here.
    m.push_popup(str_shared("screen"), ref_of(sign));
    m.push_popup(str_shared("popup"), ref_of(sign));
    m.push_popup(str_shared("hint"), ref_of(sign));
    m.push_popup(str_shared("loose"));
    EXPECT_EQ(m.render_attached(matrix::identity()), 3u);
    EXPECT_TRUE(hint->attached_live());
    EXPECT_FALSE(loose->attached_live());
    // The object gone, nothing draws.
    scene.object = nullptr;
    EXPECT_EQ(m.render_attached(matrix::identity()), 0u);
}

TEST_F(attached_menus, onlyAMenuThatPassesKeysPicksTheScene) {
    scene.hit = ref_of(other);
    ui_menu* still = add("still", 0);
    still->activate(nullptr, true, ref_of(sign));
    EXPECT_TRUE(still->pick_scene());
    still->on_key_down(0, menu_keys::mouse0, 0, 0);
    EXPECT_FALSE(still->picked.is_alive());

    test_support::log_recorder log;
    ui_menu* picking = add("picking", menu_flag_pass_keys);
    picking->activate(nullptr, true, ref_of(sign));
    EXPECT_FALSE(picking->pick_scene());
    EXPECT_EQ(picking->picked.get<ref_object>(), &other);
    // The same object again is no change; a miss keeps the last pick.
    EXPECT_TRUE(picking->pick_scene());
    scene.hit.reset();
    EXPECT_TRUE(picking->pick_scene());
    EXPECT_EQ(picking->picked.get<ref_object>(), &other);
    EXPECT_EQ(lines_with(log, "* [ui] menu [picking] points at yard_sign"), 1u);
}

// What the level's listeners hear of menus on objects: event 16 with the player's link when such a
// menu is refused over a menu of type 1, 2 or 6 and when it closes at the chain's root; the object a
// pick points at, with the player's link and flag 0.
struct level_ear final : level_event_listener {
    std::vector<std::pair<uint32_t, const void*>> events;
    std::vector<const void*> pointed;
    bool accepts(uint32_t event) override { return event == 16; }
    void on_event(uint32_t event, void* data) override {
        events.emplace_back(event, static_cast<weak_ref*>(data)->get<uobject>());
    }
    void on_pointed_object(const weak_ref& player, const weak_ref& object, uint32_t flag) override {
        EXPECT_EQ(flag, 0u);
        EXPECT_TRUE(player.is_alive());
        pointed.push_back(object.get<uobject>());
    }
};

// The level names the entities it tells of.
struct named_entity : uobject {
    explicit named_entity(const char* n) { name = str_shared(n); }
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

TEST_F(attached_menus, theLevelHearsOfMenusOnObjectsClosedOrRefusedAndWhatThePlayerPointsAt) {
    igame_level* level = game_new<igame_level>(16);
    g_level = level;
    ref_ptr<named_entity> player_entity(new named_entity("yard_player"));
    ref_ptr<named_entity> crate(new named_entity("yard_crate"));
    const uobject* player = player_entity.get();
    level->player.set_object(static_cast<uobject*>(player_entity.get()));
    level_ear ear;
    level->player_input_gate.add_event_listener(&ear);
    test_support::log_recorder log;

    struct refusal_case {
        uint8_t current_type;
        bool refused;
    };
    for (const refusal_case c : {refusal_case{0, false}, refusal_case{1, true}, refusal_case{2, true},
                                 refusal_case{3, false}, refusal_case{6, true}}) {
        ear.events.clear();
        const std::string screen_name = "screen_" + std::to_string(c.current_type);
        const std::string board_name = "on_board_" + std::to_string(c.current_type);
        ui_menu* screen = add(screen_name.c_str(), 0, c.current_type);
        screen->activate(nullptr);
        ASSERT_EQ(m.current_menu(), screen);
        ui_menu* on_board = add(board_name.c_str(), 0);
        // A refused menu is none to whoever asked for it.
        EXPECT_EQ(m.show_menu(str_shared(board_name.c_str()), ref_of(sign)), c.refused ? nullptr : on_board);
        EXPECT_EQ(m.current_menu() == screen, c.refused) << int(c.current_type);
        // Refused: the event at once; opened: none until it closes, and none then either, for it
        // has a parent.
        EXPECT_EQ(ear.events.size(), c.refused ? 1u : 0u) << int(c.current_type);
        m.hide_all();
        EXPECT_EQ(ear.events.size(), c.refused ? 1u : 0u) << int(c.current_type);
        if (!ear.events.empty()) {
            EXPECT_EQ(ear.events[0].second, player);
        }
    }
    ear.events.clear();
    ui_menu* root = add("root_on_board", menu_flag_pass_keys);
    root->activate(nullptr, false, ref_of(sign));
    ASSERT_EQ(m.current_menu(), root);
    scene.hit.set_object(static_cast<uobject*>(crate.get()));
    EXPECT_FALSE(root->pick_scene());
    ASSERT_EQ(ear.pointed.size(), 1u);
    EXPECT_EQ(ear.pointed[0], static_cast<const uobject*>(crate.get()));
    EXPECT_EQ(lines_with(log, "* [level] yard_player points at yard_crate (flag 0)"), 1u);
    EXPECT_TRUE(root->pick_scene()) << "the same object again tells nothing";
    EXPECT_EQ(ear.pointed.size(), 1u);
    root->deactivate(false);
    ASSERT_EQ(ear.events.size(), 1u);
    EXPECT_EQ(ear.events[0].first, 16u);
    EXPECT_EQ(ear.events[0].second, player);
    EXPECT_EQ(lines_with(log, "* [level] event 16 with yard_player"), 4u) << "three refusals, one close";

    level->player_input_gate.remove_event_listener(&ear);
    g_level = nullptr;
    delete level;
}

} // namespace
