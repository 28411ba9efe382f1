// A playing sound's end callback in a saved game: an entity's and a script block's come back bound
// to the same object and function, none stays none, and a kind that cannot be bound again loads as
// none with one line.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/callbacks/callback_ref.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/delegate/delegate.h"
#include "core/storage/storage_data.h"
#include "sound/manager/sound_ref.h"
#include "testing/log_recorder.h"

namespace {

// Delegates keep their kind in the object pointer's low bits: objects are aligned.
struct alignas(8) listener_entity {
    void sound_ended() {}
    int calls = 0;
};
// A type of its own, so that an entity's callback read back as a block's would show up as a
// different function.
struct alignas(8) listener_block {
    void sound_ended() {}
    int calls = 0;
};
// The registration ties a name and a callback kind to the member function. It stands at namespace
// scope, so it is in place before a test saves or loads a delegate.
member_callback_registration entity_end("listener_entity:sound_ended",
                                        member_function<&listener_entity::sound_ended>(),
                                        callback_kind::entity);
member_callback_registration block_end("listener_block:sound_ended",
                                       member_function<&listener_block::sound_ended>(), callback_kind::block);

// Stands in for the game on both sides of the trip: the describe methods turn a pointer into a
// record when saving, and the find and resolve methods turn the record back when loading. The two
// directions must agree on the numbers, id 12 for the entity and entity 3 with block 5 for the
// block.
struct sources final : callback_entity_source, callback_block_source {
    listener_entity entity;
    listener_block block;
    bool describe_entity(const void* e, uint16_t& id, str_shared& name) override {
        if (e != &entity) return false;
        id = 12;
        name = "hearer";
        return true;
    }
    void* find_entity(uint16_t id) override { return id == 12 ? &entity : nullptr; }
    block_ref_record describe_block(const void* b) override {
        block_ref_record r;
        // A pointer other than the block's leaves the record as constructed. Of the four values
        // only the first and the last are compared again in resolve_block.
        if (b == &block) r = {3, str_shared("logic"), 0, 5};
        return r;
    }
    void* resolve_block(const block_ref_record& r) override {
        return r.entity == 3 && r.block == 5 ? &block : nullptr;
    }
};

// Puts its own sources in place for one test. The member initializers read the previous sources
// before the constructor body replaces them, and the destructor body puts them back before s is
// destroyed, so the registered pointers do not outlive it.
struct scoped_sources {
    sources s;
    callback_entity_source* entities = callback_ref::entity_source();
    callback_block_source* blocks = callback_ref::block_source();
    scoped_sources() {
        callback_ref::set_entity_source(&s);
        callback_ref::set_block_source(&s);
    }
    ~scoped_sources() {
        callback_ref::set_entity_source(entities);
        callback_ref::set_block_source(blocks);
    }
};

delegate round_trip(const delegate& d, uint32_t flags) {
    sound_instance saved;
    saved.end_delegate = d;
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), flags));
    saved.save_state(*w);
    w->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
    sound_instance loaded;
    // The target starts with a callback already set, so the caller can tell a load that binds a
    // new one from a load that leaves the old one alone.
    loaded.end_delegate = make_member_delegate<&listener_entity::sound_ended>(nullptr);
    loaded.load_state(*r);
    return loaded.end_delegate;
}

TEST(sound_handle_state, theEndCallbackComesBackBoundAsSaved) {
    scoped_sources scope;
    const delegate on_entity =
        make_member_delegate<&listener_entity::sound_ended>(&scope.s.entity, delegate::tag_entity);
    const delegate on_block =
        make_member_delegate<&listener_block::sound_ended>(&scope.s.block, delegate::tag_block);
    // The same trip runs through the archive without keys and with them.
    for (uint32_t flags : {uint32_t(archive_stream::flag_unsized),
                           uint32_t(archive_stream::flag_unsized | archive_stream::flag_keyed)}) {
        const delegate e = round_trip(on_entity, flags);
        EXPECT_EQ(e.target(), &scope.s.entity) << flags;
        EXPECT_EQ(e.function, on_entity.function) << "an entity's callback is not read as a block's";
        const delegate b = round_trip(on_block, flags);
        EXPECT_EQ(b.target(), &scope.s.block) << flags;
        EXPECT_EQ(b.function, on_block.function);
        // The saved sound had no callback, so what comes back is the one round_trip set before
        // loading.
        EXPECT_EQ(round_trip(delegate(), flags), make_member_delegate<&listener_entity::sound_ended>(nullptr))
            << "none keeps the callback the sound's owner gave it when it played it again";
    }
}

TEST(sound_handle_state, aKindThatCannotBeBoundAgainLoadsAsNone) {
    storage_ref storage(memory_writer::create());
    ref_ptr<archive_stream> w(archive_writer_create(storage.get(), archive_stream::flag_unsized));
    // The section is written by hand because a sound_instance would only save kinds it knows. The
    // names and their order have to match what load_state reads.
    w->write_section(0, "end_cb");
    uint8_t type = 7;
    io(*w, 0, "type", type);
    w->finish();
    // The recorder spans both loads, so the line checked at the end may come from either.
    test_support::log_recorder log;
    for (int i = 0; i < 2; ++i) {
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), storage->content_length());
        sound_instance loaded;
        loaded.load_state(*r);
        EXPECT_TRUE(loaded.end_delegate.empty());
    }
    EXPECT_TRUE(log.contains("a saved end callback of type 7 is dropped"));
}

} // namespace
