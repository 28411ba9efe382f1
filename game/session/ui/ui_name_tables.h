// Fixed tables of interned names the user interface compares by handle: menu and control names,
// font names, and button glyph, string-table key and option names. Each table is an empty handle,
// the names in their fixed order, and another empty handle; callers address a name by position.
//
// Built on the first call from any thread (a lock shared by the three makes a simultaneous first
// call build once) and kept until the process ends; later calls read without locking.
#pragma once

#include <cstdint>

class str_shared;

struct ui_name_table {
    const str_shared* names; // count + 2 handles, the first and last empty
    uint32_t count;

    const str_shared& operator[](uint32_t i) const;
};

const ui_name_table& menu_names();
const ui_name_table& font_names();
const ui_name_table& key_names();
