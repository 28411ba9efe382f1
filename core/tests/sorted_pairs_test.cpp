#include "core/containers/sorted_pairs.h"

#include <gtest/gtest.h>

namespace {

// The id map of model tables: one halving, then a scan of the half that can hold the key.
TEST(pair_table_find, findsInEitherHalfAndAnswersNoneWhenAbsent) {
    const pair_u16 table[] = {{2, 20}, {4, 40}, {6, 60}, {8, 80}, {10, 100}};
    const struct {
        uint16_t key, value;
    } cases[] = {{2, 20},     {4, 40},     {6, 60},      {10, 100},
                 {1, 0xFFFF}, {5, 0xFFFF}, {11, 0xFFFF}, {0xFFFF, 0xFFFF}};
    for (const auto& c : cases)
        EXPECT_EQ(pair_table_find(table, 5, c.key), c.value) << c.key;
    EXPECT_EQ(pair_table_find(table, 1, 2), 20);
    EXPECT_EQ(pair_table_find(table, 0, 2), 0xFFFF);
}

} // namespace
