// save_pack_request: the asynchronous request "$" that packs a saved game, and optionally writes it,
// off the game thread.
//
// Nothing is read or unpacked: the request does not ask for the process stage, so the
// IO-decompress thread runs its process step itself, which packs the save when it is filled
// (yielding between compressed blocks, so the game keeps its processor) and then, when a target
// path was given, writes the container durably. The completion, on the dispatching thread, hands
// the save and the outcome back to its owner. The owner must not touch the save between the push
// and that completion.
#pragma once

#include "core/async/io_request.h"
#include "core/strings/str_shared.h"

struct save_data;

class save_pack_request : public io_request {
  public:
    // done(object, save, ok) runs on the dispatching thread; ok tells that the save is packed and,
    // with a target, written.
    using done_fn = void (*)(void* object, save_data* save, bool ok);

    // Null when out of memory. target_path may be null (pack only).
    static save_pack_request* create(save_data* save, const char* target_path, done_fn done, void* object);

    void read() override {}
    void decompress() override {}
    bool needs_process() override { return false; }
    void process() override;
    void complete() override;

    // Slept after every compressed block.
    uint32_t yield_ms = 1;

  protected:
    save_pack_request(save_data* save, const char* target_path, done_fn done, void* object);

  private:
    save_data* save_;
    str_shared target_;
    done_fn done_;
    void* object_;
    bool ok_ = false;
};
