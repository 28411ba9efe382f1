#include "ui/controls/ui_sprite.h"

#include "core/memory/global_heap.h"

#include <new>

ui_sprite* ui_sprite_create() {
    void* mem = mem_alloc_aligned(sizeof(ui_sprite), 8);
    return mem ? ::new (mem) ui_sprite() : nullptr;
}

void ui_sprite_destroy(ui_sprite* s) {
    if (!s) return;
    s->~ui_sprite();
    mem_free(s);
}
