/*
 * Passes creators to the object factory and deletes those it refuses; the id travels separately so
 * that a null creator can still be logged.
 */
#include "game/object/class_registration.h"

#include "core/log/log.h"

void register_creator(object_creator* c, uint32_t id) {
    if (!c) {
        log_printf("!G class registration: out of memory for the creator of class %08X", id);
        return;
    }
    if (!object_factory_register(c)) delete c;
}

void register_direct(uint32_t id, direct_creator::make_fn make) {
    register_creator(game_new<direct_creator>(8, id, make), id);
}
