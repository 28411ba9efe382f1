/*
 * Holds the two script definitions as function-local statics, each constructed by the first
 * request for its kind, and handles the copying and emptying of their command lists.
 */
#include "ai/scripts/ai_script_definition.h"

ai_script_definition::~ai_script_definition() {
    clear();
}

void ai_script_definition::clear() {
    commands.free();
    name.release();
}

// The returned pointer lasts until the next append, which may move the list.
ai_script_command* ai_script_definition::add_command(uint32_t code, const vs_value (&arguments)[4]) {
    ai_script_command* c = commands.emplace_back();
    if (!c) return nullptr;
    c->code = code;
    for (int i = 0; i < 4; ++i)
        vs_value::copy(c->args[i], arguments[i]);
    return c;
}

ai_script_definition* ai_script_definition_of(uint32_t kind) {
    switch (kind) {
    case ai_script_idle: {
        static ai_script_definition idle(ai_script_idle, "idle");
        return &idle;
    }
    case ai_script_patrol: {
        static ai_script_definition patrol(ai_script_patrol, "patrol");
        return &patrol;
    }
    default:
        return nullptr;
    }
}
