// Text references: each source's keys in their order of trial, the found flag, and what a key the
// table lacks shows; and the renderer's hook that the text layer installs.
#include "ui/text/stable.h"
#include "ui/text/text_ref.h"
#include "ui/ui_module.h"
#include "urender/settings/render_hooks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

choose_value text_reference_of(const char* key, uint32_t source, uint32_t number = 0) {
    choose_value r{str_shared(key)};
    r.set_small_field(source);
    r.set_large_field(number);
    r.value = 7; // every resolution rewrites it
    return r;
}

struct key_table_scope {
    stable* table = stable::create();
    key_table_scope() {
        // Names keep the characters the table holds: ASCII here.
        for (uint16_t i = 0; i < 128; ++i)
            table->chars().push_back(i);
        table->index_chars();
        for (const char* k : {"$key", "$key_xbox", "$only_xbox_xbox", "$camp_ulmar", "$plain"})
            table->set(str_shared(k), str_shared((std::string("text of ") + k).c_str()));
    }
    ~key_table_scope() { stable::destroy(table); }
};

TEST(text_ref, eachSourceTriesItsKeysInOrderAndAMissingKeyShowsNothing) {
    key_table_scope t;
    const struct {
        const char* key;
        uint32_t source, number;
        bool pad;
        const char* expected; // null: the empty text
        uint32_t found;
    } cases[] = {
        {"$key", 0, 0, true, "text of $key", 1},
        {"$key", 3, 0, false, "text of $key", 1},
        {"$missing", 0, 0, false, nullptr, 0},
        {"$key", 1, 0, true, "text of $key_xbox", 1},
        {"$key", 1, 0, false, "text of $key", 1}, // the pad variant only while the pad is in use
        {"$camp", 1, 0, false, "text of $camp_ulmar", 1},
        {"$only_xbox", 2, 0, false, "text of $only_xbox_xbox", 1},
        {"$plain", 2, 0, false, "text of $plain", 1},
        {"Ivan", 4, 0, false, "Ivan", 1},
        {"", 5, 1234, false, "1234", 1},
        {"$key", 6, 0, false, "$key", 1},
        {"$key", 7, 0, false, nullptr, 0},
        {"", 0, 0, false, nullptr, 0},
        {"", 6, 0, false, nullptr, 0},
    };
    for (const auto& c : cases) {
        choose_value r = text_reference_of(c.key, c.source, c.number);
        text_ref_context context;
        context.table = t.table;
        context.pad_active = c.pad;
        context.campaign = "ulmar";
        const str_shared text = resolve_text_ref(r, context);
        EXPECT_STREQ(text.empty() ? nullptr : text.c_str(), c.expected) << c.key << " " << c.source;
        EXPECT_EQ(r.value, c.found) << c.key << " " << c.source;
    }
    // A key too long for the variants' buffer finds no variant; the plain key still counts.
    const std::string long_key(300, 'k');
    t.table->set(str_shared(long_key.c_str()), str_shared("long"));
    choose_value r = text_reference_of(long_key.c_str(), 2);
    EXPECT_STREQ(resolve_text_ref(r, {t.table, false, nullptr}).c_str(), "long");
    // Without a table nothing is found by key.
    r = text_reference_of("$key", 0);
    EXPECT_TRUE(resolve_text_ref(r, {}).empty());
    EXPECT_EQ(r.value, 0u);
}

TEST(text_ref, theRenderersHookResolvesThroughTheCurrentStringTable) {
    ui_module_register();
    key_table_scope t;
    stable* previous = g_stable;
    g_stable = t.table;
    choose_value r = text_reference_of("$key", 0);
    EXPECT_STREQ(render_get_hooks().resolve_text_ref(r).c_str(), "text of $key");
    EXPECT_EQ(r.value, 1u);
    g_stable = previous;
}

} // namespace
