// The deal's confirmation box: its message from the template, the trade-in lines and the tags,
// and the answers its keys give by the dialog's button flags.
#include "ui/shop/confirm_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tags inside the appended trade-in text are filled too, and the sign of the amount only picks
// which text is appended. With -250 the text "pay <<ammo>>" becomes "pay <250>", because just the
// inner brackets belong to the tag. <diff_ammo> is the distance between the amount and the base,
// printed without a sign: 40 against 100 gives 60.
TEST(shop_confirm_dialog, theMessageTakesTheTradeInLineAndEveryTag) {
    struct message_case {
        const char* what;
        const char* format;
        int32_t amount;
        uint32_t base;
        const char* expected;
    };
    const message_case cases[] = {
        {"amount 0 appends nothing", "<ammo>", 0, 0, "0"},
        {"paying appends the trade-in text", "<current_w> for <trader_w>", -250, 0,
         "rifle for gold rifle, pay <250>, diff 250"},
        {"earning appends the other", "sell <current_w>", 40, 100, "sell rifle, get 40 (60)"},
        {"a tag twice is replaced twice", "<ammo>/<ammo> <addon>", 7, 0, "7/7 gold rifle, get 7 (7)"},
        {"attachments", "<old_addon> to <new_addon> for <total_ammo> <ammo_price>", 3, 0,
         "scope to gold rifle for 3 3, get 3 (3)"},
    };
    for (const message_case& c : cases)
        EXPECT_EQ(confirm_dialog::compose(c.format, ", pay <<ammo>>, diff <diff_ammo>",
                                          ", get <ammo> (<diff_ammo>)", c.amount, "rifle", "gold rifle",
                                          c.base, "scope"),
                  c.expected)
            << c.what;
}

// Each buffer has its own limit: 1023 characters for the message, 127 for a weapon name, 63 for an
// attachment name.
TEST(shop_confirm_dialog, longTextsAreCutWhereTheBuffersEnd) {
    const std::string format(1100, 'a');
    EXPECT_EQ(confirm_dialog::compose(format, "x", "y", -1, "", "", 0, "").size(), 1023u);
    const std::string name(200, 'n');
    const std::string m = confirm_dialog::compose("<current_w>|<old_addon>", "", "", 0, name, "", 0, name);
    EXPECT_EQ(m, std::string(127, 'n') + "|" + std::string(63, 'n'));
    // The limit counts characters, not bytes. Each \xD0\xB4 pair is one two-byte UTF-8 character,
    // so 1022 letters leave room for one pair and the result is 1024 bytes long.
    const std::string wide =
        confirm_dialog::compose(std::string(1022, 'a') + "\xD0\xB4\xD0\xB4", "", "", 0, "", "", 0, "");
    EXPECT_EQ(wide, std::string(1022, 'a') + "\xD0\xB4") << "cut between characters";
    // 1020 letters and the four of "wxyz" would make 1024, so the last one is dropped.
    const std::string grown =
        confirm_dialog::compose(std::string(1020, 'a') + "<addon>", "", "", 0, "", "wxyz", 0, "");
    EXPECT_EQ(grown.size(), 1023u) << "a name put in does not run past the end";
}

struct answers final : bar_dialog_listener {
    std::vector<uint32_t> got;
    void on_dialog_result(uint32_t a) override { got.push_back(a); }
};

// An answer is 1 for confirm, 2 for cancel and 0 for none. With flags 0 a click follows the lit
// button; flags 1 turn every answering key into 2 and flags 2 into 1, whichever button is lit.
// Flags 5 keep the keys as with 0, but a click gives 1 even with cancel lit.
TEST(shop_confirm_dialog, keysAnswerByTheButtonFlags) {
    struct key_case {
        uint8_t flags;
        bool confirm_lit, cancel_lit;
        // Return, E, pad A, Escape, pad B, click, Space.
        std::vector<uint32_t> expected;
    };
    const key_case cases[] = {
        {0, false, false, {1, 1, 1, 2, 2, 0, 0}}, {0, true, false, {1, 1, 1, 2, 2, 1, 0}},
        {0, false, true, {1, 1, 1, 2, 2, 2, 0}},  {1, true, false, {2, 2, 2, 2, 2, 2, 0}},
        {2, false, true, {1, 1, 1, 1, 1, 1, 0}},  {5, false, true, {1, 1, 1, 2, 2, 1, 0}},
    };
    for (const key_case& c : cases) {
        confirm_dialog d;
        d.flags = c.flags;
        d.confirm_highlighted = c.confirm_lit;
        d.cancel_highlighted = c.cancel_lit;
        std::vector<uint32_t> got;
        // The codes stand in the order of the columns of expected.
        for (uint32_t key : {28u, 18u, 267u, 1u, 268u, 240u, 57u})
            got.push_back(d.answer_of_key(key));
        EXPECT_EQ(got, c.expected) << "flags " << int(c.flags) << " lit " << c.confirm_lit << c.cancel_lit;
    }
    // An answer of 0 must not reach the listener, so got holds only the 1 from Return.
    confirm_dialog d;
    answers a;
    d.listener = &a;
    EXPECT_FALSE(d.on_key(240)) << "a click with no highlight answers nothing";
    EXPECT_TRUE(d.on_key(28));
    EXPECT_EQ(a.got, std::vector<uint32_t>{1});
}

} // namespace
