#include "game/level/level_speakers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what it is told; the one named leaves the list while it is told.
struct talk_ear final : vs_talk_listener {
    level_dialogs* from = nullptr;
    bool leave = false;
    std::vector<std::string> heard;
    void on_dialog_phrase(const str_shared& dialog, int32_t phrase, int32_t role) override {
        heard.push_back(std::string(dialog.c_str()) + " " + std::to_string(phrase) + " " +
                        std::to_string(role));
        if (leave) from->remove_dialog_listener(this);
    }
};

void add_phrase(speech::dialog& d, uint32_t order, uint32_t role) {
    speech::phrase* p = d.add_phrase();
    ASSERT_NE(p, nullptr);
    p->set_order(order);
    p->set_role(role);
}

// The scripts find a dialog's phrases by its name (each phrase's number its order), and every
// listener hears the talks once, also when one before it leaves as it is told; detached, the
// scripts see no dialogs.
TEST(level_dialogs, scriptsReadTheLevelsDialogsByNameAndHearEachTalkOnce) {
    speech::manager m;
    speech::dialog* d = m.scheme.add_group();
    ASSERT_NE(d, nullptr);
    d->name = str_shared("chat");
    add_phrase(*d, 4, 0);
    add_phrase(*d, 9, 1);
    level_dialogs dialogs;
    dialogs.attach(&m);
    ASSERT_EQ(vs_get_dialog_lookup(), &dialogs);

    struct lookup_case {
        const char* name;
        uint32_t index;
        bool known, found;
        uint32_t phrase, role;
    };
    const lookup_case cases[] = {
        {"chat", 0, true, true, 4, 0},    {"chat", 1, true, true, 9, 1}, {"chat", 2, true, false, 0, 0},
        {"other", 0, false, false, 0, 0}, {"", 0, false, false, 0, 0},
    };
    for (const lookup_case& c : cases) {
        uint32_t count = 0, phrase = 0, role = 0;
        EXPECT_EQ(dialogs.phrase_count(c.name, count), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(count, 2u) << c.name;
        }
        EXPECT_EQ(dialogs.phrase_at(c.name, c.index, phrase, role), c.found) << c.name << " " << c.index;
        if (c.found) {
            EXPECT_EQ(std::vector<uint32_t>({phrase, role}), std::vector<uint32_t>({c.phrase, c.role}))
                << c.name;
        }
    }

    // The role count is the dialog's, not its phrases'; a cast with no human in it starts nothing
    // (the talk would fill its roles from anyone nearby).
    d->roles_count = 3;
    uint32_t roles = 0;
    EXPECT_TRUE(dialogs.role_count("chat", roles));
    EXPECT_EQ(roles, 3u);
    EXPECT_FALSE(dialogs.role_count("other", roles));
    const weak_ref nobody[2];
    EXPECT_FALSE(dialogs.start_dialog_cast("chat", nobody, 2));
    EXPECT_FALSE(dialogs.start_dialog_auto("chat", nobody[0]));
    EXPECT_FALSE(m.current_talk().active);

    talk_ear first, second;
    first.from = second.from = &dialogs;
    first.leave = true;
    dialogs.add_dialog_listener(&first);
    dialogs.add_dialog_listener(&second);
    dialogs.add_dialog_listener(&second);
    dialogs.on_phrase(str_shared("chat"), 9, 1);
    dialogs.on_phrase(str_shared("chat"), -1, -1);
    EXPECT_EQ(first.heard, std::vector<std::string>{"chat 9 1"}) << "it left while told";
    EXPECT_EQ(second.heard, (std::vector<std::string>{"chat 9 1", "chat -1 -1"}))
        << "added twice, told once; the one before it leaving skips it nothing";

    dialogs.detach();
    EXPECT_EQ(vs_get_dialog_lookup(), nullptr);
}

} // namespace
