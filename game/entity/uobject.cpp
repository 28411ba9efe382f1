/*
 * Registers the request callbacks under their names and handles the end of a uobject: the
 * destructor takes it out of the delayed call queue and the entity manager, when they exist, and
 * then deletes the scripts that add_script collected.
 */
#include "game/entity/uobject.h"

#include "core/delayed/delayed_call_queue.h"
#include "core/callbacks/member_callback_registry.h"
#include "game/session/entity_manager.h"

namespace {

// Saved games name these; the spelling is part of the saved format.
member_callback_registration request_begin0("uobject:on_request_begin0",
                                            member_function<&uobject::on_request_begin0>(),
                                            callback_kind::entity);
member_callback_registration request_begin1("uobject:on_request_begin1",
                                            member_function<&uobject::on_request_begin1>(),
                                            callback_kind::entity);
member_callback_registration request_end("uobject:on_request_end",
                                         member_function<&uobject::on_request_end>(), callback_kind::entity);

} // namespace

uobject::~uobject() {
    if (delayed_call_queue* q = delayed_call_queue::instance()) q->remove_object(this);
    if (g_entity_manager) g_entity_manager->remove_entity(this);
    for (vs_container* c : scripts_)
        delete c;
    scripts_.free();
}

void uobject::dispose(int flags) {
    if (flags & 1)
        delete this;
    else
        this->~uobject();
}

bool uobject::add_script(vs_container* c) {
    // A false return leaves the container with the caller, who still has to free it. The index is
    // its position in the list: the third container added gets 2.
    if (!c || !scripts_.push_back(c)) return false;
    c->index = int32_t(scripts_.size() - 1);
    return true;
}
