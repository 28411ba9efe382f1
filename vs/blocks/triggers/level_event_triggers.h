// The level-event triggers: blocks that fire "Event" when the level reports the start of the game,
// a video playing or stopping, the move to the next level, a loaded game or any input. Each sits in
// the level's list of its event (through vs_trigger_sources) from construction to destruction; the
// trigger's class flag is the "entered" mark, saved in its state. Without a level nothing enters.
// "triggers/game/vorlan mode" keeps no list: its mark says a level existed when it was made.
//
// Every class states its members once (fields()), which gives its properties, state and clone.
#pragma once

#include <cstdint>

#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/block_fields.h"
#include "vs/u_vs_core/trigger_abstract.h"

// The list rule shared by the classes below: entered at construction when a level exists; a clone
// leaves its list, takes the source's base fields and, when the copied mark is set, enters anew;
// destruction leaves. The events fire "Event" while the trigger is on.
class level_event_trigger : public trigger_abstract, public vs_level_event_listener {
  public:
    explicit level_event_trigger(level_event kind);
    ~level_event_trigger() override;
    void on_level_event(level_event e) override;
    // The saved mark is the source's: the block keeps its own membership.
    void load_state(archive_stream& ar) override;

    level_event kind() const { return kind_; }
    bool entered() const { return entered_; }
    void enter_list();
    void leave_list();

  protected:
    // The clone's list rule, then the base fields.
    void copy_listed(const level_event_trigger& o);
    // For the classes that re-enter by "active": leave, read, enter again when on.
    void reload_props(archive_stream& ar, uint16_t version);

  private:
    level_event kind_;
    bool entered_ = false;
};

// "triggers/startgame": the game starts (not from a saved game). "flags" bit 0.
class trigger_startgame final : public level_event_trigger {
  public:
    trigger_startgame() : level_event_trigger(level_event::start_game) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trigger_startgame& o);

    template <class F> void fields(F& f) {
        f.prop("flags", flags, [](uint8_t& v) { return io_masked_bits8(v, 1); });
    }

    uint8_t flags = 0;
};

// "triggers/playvideo" and "triggers/stopvideo": a video starts or ends.
class trigger_playvideo final : public level_event_trigger {
  public:
    trigger_playvideo() : level_event_trigger(level_event::play_video) {}
    void load_props(archive_stream& ar, uint16_t version) override { reload_props(ar, version); }
    void copy_from(const trigger_playvideo& o) { copy_listed(o); }
};
class trigger_stopvideo final : public level_event_trigger {
  public:
    trigger_stopvideo() : level_event_trigger(level_event::stop_video) {}
    void load_props(archive_stream& ar, uint16_t version) override { reload_props(ar, version); }
    void copy_from(const trigger_stopvideo& o) { copy_listed(o); }
};

// "triggers/nextlevel": the game moves to the next level. "trigger_on_next_level" is a bool held in
// the low byte of a 32-bit word.
class trigger_nextlevel final : public level_event_trigger {
  public:
    trigger_nextlevel() : level_event_trigger(level_event::next_level) {}
    void load_props(archive_stream& ar, uint16_t version) override;
    void save_props(archive_stream& ar) override;
    void copy_from(const trigger_nextlevel& o);

    template <class F> void fields(F& f) {
        f.prop("trigger_on_next_level", trigger_on_next_level, io_bool_word);
    }

    // A bool stored in the word's low byte; the other bytes stay as they were.
    struct bool_word_io {
        uint32_t& v;
        bool read(archive_stream& ar, uint64_t key, const char* name);
        void write(archive_stream& ar, uint64_t key, const char* name) const;
    };
    static bool_word_io io_bool_word(uint32_t& v) { return {v}; }

    uint32_t trigger_on_next_level = 0;
};

// "triggers/gameloaded" and "triggers/any_input": a saved game was loaded; any key went down.
class trigger_gameloaded final : public level_event_trigger {
  public:
    trigger_gameloaded() : level_event_trigger(level_event::game_loaded) {}
    void copy_from(const trigger_gameloaded& o) { copy_listed(o); }
};
class trigger_any_input final : public level_event_trigger {
  public:
    trigger_any_input() : level_event_trigger(level_event::any_input) {}
    void copy_from(const trigger_any_input& o) { copy_listed(o); }
};

// "triggers/game/vorlan mode": no list; its mark is set at construction when a level exists, and a
// clone whose copied mark is set asks again.
class trigger_vorlan_mode final : public trigger_abstract {
  public:
    trigger_vorlan_mode();
    void copy_from(const trigger_vorlan_mode& o);
};
