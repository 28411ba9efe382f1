/*
 * Carries one save through packing and an optional file write: process() leaves the outcome in
 * ok_, and complete() passes it to the callback with the save pointer.
 */
#include "core/save/save_request.h"

#include <new>

#include "core/log/log.h"
#include "core/save/save_data.h"

save_pack_request::save_pack_request(save_data* save, const char* target_path, done_fn done, void* object)
    : io_request("$"), save_(save), target_(target_path ? target_path : ""), done_(done), object_(object) {}

save_pack_request* save_pack_request::create(save_data* save, const char* target_path, done_fn done,
                                             void* object) {
    save_pack_request* r = new (std::nothrow) save_pack_request(save, target_path, done, object);
    if (!r) log_printf("! save: out of memory for the save request");
    return r;
}

void save_pack_request::process() {
    if (!save_) return;
    // An already packed save skips packing but can still be written; a failed pack returns with
    // ok_ still false, before any file is written.
    if (save_->state == save_state_filled && !save_pack(*save_, yield_ms)) return;
    ok_ = save_->state == save_state_packed;
    if (ok_ && !target_.empty()) ok_ = save_write_file(*save_, target_.c_str());
}

void save_pack_request::complete() {
    if (done_) done_(object_, save_, ok_);
}
