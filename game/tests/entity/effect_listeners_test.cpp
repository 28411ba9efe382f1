#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/entity/entity_classes.h"

namespace {

struct effect : uobject_effect {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

struct journal : motion_event_receiver, bone_attachment_listener {
    std::vector<std::string>* log;
    const char* name;
    journal(std::vector<std::string>* l, const char* n) : log(l), name(n) {}
    void on_motion_event(uint32_t event, uint32_t argument) override {
        log->push_back(std::string(name) + " event " + std::to_string(event) + "/" +
                       std::to_string(argument));
    }
    void on_attached_to_bone(const weak_ref& e) override {
        log->push_back(std::string(name) + (e.is_alive() ? " attached" : " attached?"));
    }
    void on_detaching_from_bone(const weak_ref& e) override {
        log->push_back(std::string(name) + (e.is_alive() ? " detaching" : " detaching?"));
    }
};

TEST(effect_listeners, eventsAndBoneChangesReachEveryListenerInOrder) {
    std::vector<std::string> log;
    journal a(&log, "a"), b(&log, "b");
    effect e;
    effect holder;
    e.motion_listeners.push_back(&a);
    e.motion_listeners.push_back(&b);
    e.bone_listeners.push_back(&b);
    e.on_motion_event(4, 9);
    e.after_attach_bone(&holder, 1);
    e.before_detach_bone(&holder, 1);
    const std::vector<std::string> expected = {"a event 4/9", "b event 4/9", "b attached", "b detaching"};
    EXPECT_EQ(log, expected);
}

TEST(effect_listeners, labelsAreFoundByTheirSharedString) {
    effect e;
    EXPECT_FALSE(e.has_label(str_shared("door")));
    ASSERT_TRUE(e.add_label(str_shared("door")));
    ASSERT_TRUE(e.add_label(str_shared("north")));
    EXPECT_TRUE(e.has_label(str_shared("door")));
    EXPECT_TRUE(e.has_label(str_shared("north")));
    EXPECT_FALSE(e.has_label(str_shared("Door")));
}

} // namespace
