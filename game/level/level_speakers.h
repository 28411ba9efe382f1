// The level's characters as the speech manager sees them: every living human with speech groups
// within the asked box becomes a speaker whose lines play at its head and follow it.
#pragma once

#include "core/containers/listener_list.h"
#include "core/containers/u_vector.h"
#include "sound/speech/speech_manager.h"
#include "vs/blocks/npc_reports.h"

class level_speakers final : public speech::actor_source {
  public:
    level_speakers() = default;
    level_speakers(const level_speakers&) = delete;
    level_speakers& operator=(const level_speakers&) = delete;
    ~level_speakers() { clear(); }

    void speakers_in_box(const vec3f& centre, const vec3f& half, u_vector<speech::actor*>& out) override;
    // The character's speaker, made on first ask; null for none or when memory runs out.
    speech::actor* speaker_of(class human* h);
    // The manager that may hold a request of a speaker: told before the speaker goes.
    void set_manager(speech::manager* m) { manager_ = m; }
    // The level goes: every speaker's line stops and the speakers with it.
    void clear();
    uint32_t known() const { return known_.size(); }

  private:
    u_vector<speech::actor*> known_;
    speech::manager* manager_ = nullptr;
};

// The scripts' view of the level's dialogs: each dialog's phrases by name, and the phrases as the
// talks say them, handed to the script triggers listening. Game thread.
class level_dialogs final : public vs_dialog_lookup, public speech::listener {
  public:
    level_dialogs() = default;
    level_dialogs(const level_dialogs&) = delete;
    level_dialogs& operator=(const level_dialogs&) = delete;
    ~level_dialogs() { detach(); }

    // Listens to the manager's talks and answers the scripts; detach undoes both (the listeners
    // stay listed for the next attach).
    void attach(speech::manager* m);
    void detach();
    // A level that goes without its unload lets go of its own manager only: the singleton must
    // never keep a manager that went with its level.
    void detach_from(const speech::manager* m) {
        if (manager_ == m) detach();
    }
    bool phrase_count(const char* dialog, uint32_t& count) override;
    // The phrase's number is its order, the one a talk reports.
    bool phrase_at(const char* dialog, uint32_t index, uint32_t& phrase, uint32_t& role) override;
    bool role_count(const char* dialog, uint32_t& count) override;
    // The cast's living humans, in order, speak the dialog (the others are left out); a cast with
    // none starts nothing. Each records the dialog's name while the talk holds it.
    bool start_dialog_cast(const char* dialog, const weak_ref* cast, uint32_t count) override;
    void add_dialog_listener(vs_talk_listener* l) override;
    void remove_dialog_listener(vs_talk_listener* l) override;
    void on_phrase(const str_shared& dialog_name, int32_t order, int32_t role) override;

  private:
    const speech::dialog* find(const char* name) const;
    speech::manager* manager_ = nullptr;
    listener_list<vs_talk_listener> listeners_;
};
// The level's one instance.
level_dialogs& the_level_dialogs();
