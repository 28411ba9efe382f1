// The speech manager: characters near the listener who share a speech group trade the lines of a
// dialog by themselves, each line on its speaker's voice, one after the other. Its data comes in
// three files: the activities ("scripts\activities_storage.bin"), the search box, speaker limit and
// the transitions between groups ("scripts\speech_config_data.bin"), and the dialogs with their
// roles and phrases ("scripts\speech_manager.bin"). The writers produce what load reads, keyed or
// plain.
//
// Its frame reaches into the speaking entities, so it runs as a serialised action: the deaths that
// are due first, then under the entity action word ("speech::manager::on_frame"), never beside
// counted entity tasks. The characters are reached through speech::actor, which the game's humans
// implement; where they stand is asked of an actor_source the level installs.
#pragma once

#include <cstdint>

#include "core/containers/listener_list.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "sound/speech/speech_scheme.h"

class archive_stream;
struct dialog_scheme_item;
class sound_manager;

namespace speech {

using condition = speech_condition;
using phrase = speech_phrase;
using dialog = speech_group;
using transition = speech_transition;

// Ids run from 0 to 60; the files end their list with two records of ids 61 and 255, which mark
// its end and stand for no activity.
struct activity {
    str_shared name;
    uint8_t id = 0;
    // Requests for an activity of priority 0 are taken without being forced.
    uint8_t priority = 0;
    // How long a character keeps the activity, and how long a request for it waits (ms).
    uint32_t period_ms = 0;
    uint32_t delay_ms = 0;
};
constexpr uint8_t activity_end = 61;
constexpr uint8_t activity_none = 255;

// The activity-name table an editor offers: an entry per id (null names for ids no record
// fills), then ("", 255) and (null, 0).
struct activity_name {
    const char* text = nullptr;
    uint32_t id = 0;
};

struct config {
    // The box around the listener in which speakers are looked for (whole sizes, metres).
    vec3f search_size{20.0f, 5.0f, 20.0f};
    // How many characters may be speaking at once.
    uint32_t speakers_maximum = 4;
};

// What the manager reads and asks of a character that may speak.
class actor {
  public:
    virtual ~actor() = default;
    virtual const str_shared& speech_name() const = 0;
    // The speech groups the character may speak in ("allowed_speech_groups").
    virtual uint32_t allowed_group_count() const = 0;
    virtual const str_shared& allowed_group(uint32_t index) const = 0;
    virtual uint8_t friend_type() const { return 0; }
    virtual float speech_health() const = 0;
    virtual vec3f speech_position() const = 0;
    // The activity it is busy with (empty: none).
    virtual str_shared current_activity() const { return str_shared(); }
    // Its state as a dialog's condition compares it. The default fills the friend type and the
    // activity and leaves the rest as a condition made for comparison starts.
    virtual void fill_speech_condition(condition& c) const {
        c.friend_type = friend_type();
        c.current_activity = current_activity();
    }
    // The player's character of a network game: its class is compared with a phrase's mp_class.
    virtual bool player_actor() const { return false; }
    virtual uint8_t player_class() const { return 255; }
    // The character's voice says the scheme item's sound; false when it cannot (nothing plays).
    virtual bool play_phrase(const dialog_scheme_item& item) = 0;
    virtual bool phrase_playing() const = 0;
    virtual void stop_phrase() = 0;
    virtual void on_talk_start(uint32_t role) { (void)role; }
    virtual void on_talk_stop() {}

    // Set while the character takes part in a talk (or was listed beyond its roles).
    uint8_t dialog_mark = 0;
    uint8_t activity_flag = 0;
};

// Where the characters are: the actors within the box (centre, half sizes). The pointers stay
// valid until the next call.
class actor_source {
  public:
    virtual void speakers_in_box(const vec3f& centre, const vec3f& half, u_vector<actor*>& out) = 0;

  protected:
    ~actor_source() = default;
};

// Told of the talks' phrases (script trigger blocks): the dialog's name, the phrase's order and role
// as each phrase starts, and (name, -1, -1) once a talk has run out of phrases.
class listener {
  public:
    virtual void on_phrase(const str_shared& dialog_name, int32_t order, int32_t role) = 0;

  protected:
    ~listener() = default;
};

// A dialog being spoken: who holds each role, and where in its phrases it is.
struct talk {
    const dialog* source = nullptr;
    actor* roles[3] = {};
    uint32_t next_phrase = 0;
    // The phrase's speaker while it speaks (null between phrases).
    actor* speaking = nullptr;
    uint64_t wait_until_ms = 0;
    bool active = false;
    // Roles filled by the manager (an automatic talk, or a script's one actor); a listed cast keeps
    // its roles and waits for a speaker who cannot speak.
    bool multi_role = true;
};

// A condition made to be filled from a character: interest -1, no times, state 0, previous 255,
// friend type 0, no activity.
condition state_condition();
// Whether a character's state (filled by fill_speech_condition) meets a dialog's condition:
// friend type (0 any, 4 friend type 1 or 3, else equal), interest (-1 any), mental state and the
// previous one (255 any), and, when either bound is set, the time in that state within the
// bounds (seconds against milliseconds). The accepted activities are the requests' test.
bool condition_matches(const condition& dialog_condition, const condition& state);

// The groups a character may speak in, from its "allowed_speech_groups" text: each piece between
// separators once, in order. The network games' own groups ("mp_actor", "mp_actor_coop") in a
// level's character are a content error, logged with the character's name ("internal" for none),
// and kept all the same.
void split_groups(char separator, const char* text, u_small_vector<str_shared, 3>& list, const char* who);

// The item a path names: its first name the scheme, its last the item ("a\b\c": item c of scheme
// a), a bare name an item of "speech_manager_scheme"; null for an empty path or an unknown one.
const dialog_scheme_item* speech_scheme_lookup(const sound_manager& sm, const char* path);

class manager {
  public:
    static constexpr const char* frame_holder = "speech::manager::on_frame";
    static constexpr uint32_t speakers_rebuild_ms = 2000;
    // Between two phrases of a talk.
    static constexpr uint32_t phrase_gap_ms = 300;

    virtual ~manager() = default;

    // A game frame at game time now_ms: the word is held, the talks step (a step of 0 changes
    // nothing).
    void on_frame(uint64_t now_ms = 0);
    uint32_t frames_stepped() const { return frames_; }

    // A level's load and teardown: the full reset also drops what a load read; the plain reset (a
    // saved game loaded into the running level) keeps it. stop_all silences every line.
    void full_reset();
    void reset();
    // Reads the three files from the content ("content\scripts\..."); what is missing stays empty.
    void load_settings();
    void stop_all();
    bool settings_loaded() const { return settings_loaded_; }
    uint32_t resets() const { return resets_; }
    uint32_t stops() const { return stops_; }

    // The three files. Each reader takes what it can: a count past the bytes left stops the list,
    // an activity id past count - 2, roles_count 0 or above 3 and a phrase role above 2 or past
    // roles_count are refused with a line and the rest kept. False for a damaged file.
    bool load_activities(archive_stream& ar);
    bool load_config(archive_stream& ar);
    bool load_dialogs(archive_stream& ar);
    void save_activities(archive_stream& ar) const;
    void save_config(archive_stream& ar) const;
    void save_dialogs(archive_stream& ar) const;

    // The groups, phrases and transitions the chatter runs from.
    speech_scheme scheme;
    u_vector<activity> activities;
    speech::config settings;

    void set_actor_source(actor_source* s) { source_ = s; }
    void set_sound(const sound_manager* sm) { sound_ = sm; }
    void set_listener(const vec3f& p) { listener_ = p; }
    // Whether a network game runs: the player groups' dialogs ("mp_actor") are chosen only then,
    // and a player's character says only the phrases of its class.
    void set_network_session(bool on) { network_ = on; }
    // The table of activity names the last activities file gave.
    const u_vector<activity_name>& activity_names() const { return activity_names_; }

    // The dialog of that name is spoken with these actors in its roles (null: filled from the
    // nearby speakers); false when it is unknown or its roles cannot be filled.
    bool start_dialog_with(const str_shared& name, actor* const* cast, uint32_t count);
    bool start_dialog(const str_shared& name) { return start_dialog_with(name, nullptr, 0); }
    // A script's start: as start_dialog_with, but a talk of another dialog running ends first, and
    // one of this dialog goes on untouched (false).
    bool start_dialog_cast(const str_shared& name, actor* const* cast, uint32_t count);
    // The character asks to take up the activity: a dialog that accepts it (its condition's
    // activity list names it; an empty list accepts none) starts with the character in its first
    // role once its roles can be filled, until timeout_ms passes. While a request waits no automatic
    // dialog starts. A request of priority 1 that is not forced is ignored (false).
    bool request_activity(actor& who, const str_shared& activity, uint32_t priority, bool forced,
                          uint32_t timeout_ms);
    bool activity_pending() const { return pending_.who != nullptr; }
    // The actor is about to go: a request it waits with is dropped, and a talk it is cast in ends.
    void forget(const actor* who);
    // The running talk of the dialog of that name; null when none runs.
    const talk* find_talk(const str_shared& name) const;
    // A listener is listed once however often it is added, and told until it is removed; true
    // when it is listed.
    bool add_listener(listener* l) { return l && (listeners_.add(l) || listeners_.index_of(l) >= 0); }
    void remove_listener(listener* l) { listeners_.remove(l); }
    const talk& current_talk() const { return talk_; }
    const u_vector<actor*>& speakers() const { return speakers_; }
    // Talks that ran to their end (diagnostics and tests).
    uint32_t talks_finished() const { return talks_finished_; }
    uint32_t phrases_spoken() const { return phrases_spoken_; }
    const str_shared& last_group() const { return last_group_; }

  protected:
    // The frame's work on the lines, while the word is held.
    virtual void step_lines() {}

  private:
    void step(uint64_t now_ms);
    bool choose_dialog(uint64_t now_ms);
    bool fill_roles(const dialog& d, actor* const* cast, uint32_t count, actor* (&out)[3]);
    void end_talk(uint64_t now_ms, bool completed);
    void tell(const str_shared& dialog_name, int32_t order, int32_t role);
    uint32_t random_ms(float min_s, float max_s);

    // Starts a dialog accepting the pending request's activity; true once one started.
    bool serve_request();
    // Whether a dialog in one of the actor's groups accepts the activity.
    bool may_say(const actor& who, const str_shared& activity) const;
    struct request {
        actor* who = nullptr;
        str_shared activity;
        uint64_t until_ms = 0;
    } pending_;
    actor_source* source_ = nullptr;
    const sound_manager* sound_ = nullptr;
    vec3f listener_{0.0f, 0.0f, 0.0f};
    u_vector<actor*> speakers_;
    u_vector<const dialog*> used_once_;
    talk talk_;
    str_shared last_group_;
    uint64_t now_ms_ = 0;
    uint64_t speakers_at_ms_ = 0;
    uint64_t candidates_at_ms_ = 0;
    uint64_t next_talk_ms_ = 0;
    bool speakers_built_ = false;
    bool network_ = false;
    listener_list<listener> listeners_;
    u_vector<activity_name> activity_names_;
    uint32_t random_ = 0x9E3779B9u;
    uint32_t frames_ = 0;
    bool settings_loaded_ = false;
    uint32_t resets_ = 0;
    uint32_t stops_ = 0;
    uint32_t talks_finished_ = 0;
    uint32_t phrases_spoken_ = 0;
};

} // namespace speech

using speech_manager = speech::manager;
