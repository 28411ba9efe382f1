// The game object's current save and the requests that write it to storage.
//
// current_save holds either the serialised player (a counted buffer) or a packed saved game, never
// both; every change happens under its spin lock, which the save and load code and the storage
// layer's write of the packed save take as well. The player buffer is shared by counted references,
// so a write request may keep it after the record has moved on.
#pragma once

#include <cstdint>

#include "core/async/io_request.h"
#include "core/save/save_data.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

struct current_save {
    spin_lock lock;
    storage_ref player_state;
    save_data packed; // state 0 when empty, 2 when it holds a packed save

    current_save() = default;
    current_save(const current_save&) = delete;
    current_save& operator=(const current_save&) = delete;

    // Moves a freshly packed save in: the player state and the old packed save go, and other is
    // left as the cleared, empty save. Nothing happens when other is this record's own save.
    void take_packed(save_data& other);
    // Replaces the player state and clears the packed save; nothing happens when state is the
    // current one (null on a packed record keeps the packed save).
    void set_player_state(storage_data_t* state);
};

// Writes one file of the current save. Modes: 1 the player file and 2 a named save (both an "artm"
// record of the data), 3 the packed save (no data; the current save's container). Every request
// counts as a running save for the save indicator from its creation to its destruction; the write
// step itself belongs to the storage queue.
class storage_write_request : public io_request {
  public:
    enum mode_t : uint32_t { mode_player = 1, mode_named = 2, mode_packed = 3 };

    // From the engine heap; null (nothing counted) when it is exhausted.
    static storage_write_request* create(const char* file_name, const char* level_name, storage_data_t* data,
                                         uint32_t mode);
    static storage_write_request* create_named(const char* file_name, const char* level_name,
                                               storage_data_t* state) {
        return create(file_name, level_name, state, mode_named);
    }
    static storage_write_request* create_packed(const char* file_name, const char* level_name) {
        return create(file_name, level_name, nullptr, mode_packed);
    }
    // Runs the destructor and returns the memory to the engine heap.
    static void destroy(storage_write_request* r);
    ~storage_write_request() override;

    const str_shared& file_name() const { return file_name_; }
    const str_shared& display_name() const { return display_name_; }
    const str_shared& display_text() const { return display_text_; }
    storage_data_t* data() const { return data_.get(); }
    uint32_t mode() const { return mode_; }

    // The save indicator's running-save count as the requests change it; the engine's indicator
    // by default, tests count on their own.
    static void (*count_hook)(int32_t delta);

  private:
    storage_write_request(const char* file_name, const char* level_name, storage_data_t* data, uint32_t mode);

    str_shared file_name_;
    str_shared display_name_;
    str_shared display_text_; // none
    storage_ref data_;
    uint32_t mode_;
};
