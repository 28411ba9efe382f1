/*
 * Gives the speech manager one actor per human and answers scripts that ask for dialogs by name. A
 * box query first sweeps out the actors whose human is gone, then walks the entity manager's
 * numbered entities and hands out a cached actor for each human that fits. An actor holds its
 * human weakly and looks it up on use, so it may outlive the character until the next sweep. The
 * dialog half searches the attached manager's scheme, starts casts and passes spoken phrases on to
 * the listeners. The dialog name written on a human at the start is released when its talk stops.
 */
#include "game/level/level_speakers.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ai/brain/ai_brain_unit.h"
#include "animation/facial/facial_controller.h"
#include "animation/skeleton/skeleton.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/refs/ref_counted.h"
#include "game/npc/npc_classes.h"
#include "game/session/entities/entity_manager.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_ref.h"
#include "sound/manager/sound_schemes.h"

namespace {

// A speaker's mouth above its feet.
constexpr float mouth_height = 1.6f;

// Once the human is gone the queries fall back to neutral answers: an empty name, no groups, zero
// health, the origin as position.
class human_speaker final : public speech::actor {
  public:
    explicit human_speaker(human* h) { entity.set_object(h); }
    ~human_speaker() override { line.release(); }

    human* who() const { return entity.get<human>(); }
    // The fallback name is static because the caller gets a reference, which must outlive the
    // call.
    const str_shared& speech_name() const override {
        static const str_shared none;
        const human* h = who();
        return h ? h->name : none;
    }
    uint32_t allowed_group_count() const override {
        const human* h = who();
        return h ? h->speech_groups.size() : 0;
    }
    // Valid for i below allowed_group_count() while the human exists; that count is 0 once it is
    // gone, so a loop bounded by it does not come here.
    const str_shared& allowed_group(uint32_t i) const override { return who()->speech_groups[i]; }
    uint8_t friend_type() const override {
        const human* h = who();
        return h ? h->friend_type : 0;
    }
    float speech_health() const override {
        const human* h = who();
        return h ? h->health : 0.0f;
    }
    // The activity of its three slots: a running talk's own (slot 0, primary) first, then the first
    // still due, then, in a talk, the one that lapsed first; none otherwise.
    str_shared current_activity() const override {
        const human* h = who();
        if (!h) return str_shared();
        const bool in_talk = !h->dialog_name.empty();
        const auto& slots = h->danger_activities;
        if (in_talk && h->primary_dialog && slots[0].due != 0xFFFFFFFFu) return slots[0].name;
        const uint32_t now = h->ai_clock_ms();
        // A due of 0xFFFFFFFF marks a slot to pass over; without that test it would count as still
        // due at any clock. With the clock at 5000 and dues of 4000, 0xFFFFFFFF and 6000, the
        // third slot answers.
        for (const auto& s : slots)
            if (s.due != 0xFFFFFFFFu && s.due >= now) return s.name;
        if (!in_talk) return str_shared();
        const human::danger_activity* first = nullptr;
        // Reached only in a talk with nothing still due. With the clock at 5000, dues of 4000 and
        // 3000 give the second slot; on a tie the earlier slot stays.
        for (const auto& s : slots)
            if (s.due != 0xFFFFFFFFu && (!first || s.due < first->due)) first = &s;
        return first ? first->name : str_shared();
    }
    // Its brain's mental state, the one before it (the last one seen when none changed yet) and
    // how long it has held it; its friend type and activity.
    void fill_speech_condition(speech::condition& c) const override {
        human* h = who();
        if (!h) return;
        c.friend_type = h->friend_type;
        c.current_activity = current_activity();
        c.interest_type = 0;
        const ai_brain_unit* b = h->brain;
        // Without a brain the mental fields stay as the caller left them.
        if (!b) return;
        c.mental_state = b->mental_state;
        // The history lives on the human and moves only when a condition is asked for: a state
        // that came and went between two asks leaves no trace. With 2 seen last and the brain now
        // at 5, prev_mental becomes 2 and last_mental 5.
        if (h->last_mental != b->mental_state) {
            h->prev_mental = h->last_mental;
            h->last_mental = b->mental_state;
        }
        // last_mental equals the brain's state by now, so a prev_mental of 255 reports the current
        // state as the previous one too.
        c.prev_mental = h->prev_mental == 255 ? h->last_mental : h->prev_mental;
        const uint32_t now = h->ai_clock_ms();
        // The times are unsigned: a start later than now would wrap to a huge duration, so it
        // counts as 0.
        c.mental_time = now >= b->mental_state_time ? now - b->mental_state_time : 0;
    }
    vec3f speech_position() const override {
        const human* h = who();
        if (!h) return {0.0f, 0.0f, 0.0f};
        return {h->world.m[3][0], h->world.m[3][1] + mouth_height, h->world.m[3][2]};
    }
    bool play_phrase(const dialog_scheme_item& item) override {
        human* h = who();
        if (!h || !g_sound) return false;
        // A character with a face says its line with it, from its mouth.
        if (facial_controller* face = this->face()) {
            facial_controller::speech s;
            s.sound = item.sound;
            // The scope on the human's owner_thread covers the use of its face, as in
            // phrase_playing() and stop_phrase(); keep the three alike.
            owner_lock_scope hold(h->owner_thread);
            return face->play(s) != nullptr;
        }
        sound_find(line, item.sound);
        sound_params p;
        p.flags = sound_params::flag_position | sound_params::flag_game_clock;
        p.position = speech_position();
        p.entity = h;
        weak_ref owner;
        owner.set_object(h);
        return g_sound->play(line, p, 0, owner);
    }
    bool phrase_playing() const override {
        if (facial_controller* f = face()) {
            owner_lock_scope hold(who()->owner_thread);
            return f->is_busy();
        }
        return line.is_playing();
    }
    void stop_phrase() override {
        if (facial_controller* f = face()) {
            owner_lock_scope hold(who()->owner_thread);
            f->stop(0.0f);
        }
        // Runs with a face too: a line begun before the character had one could otherwise play on.
        line.cancel();
    }
    facial_controller* face() const {
        human* h = who();
        skeleton_instance* k = h ? h->get_kinematics() : nullptr;
        return k ? k->get_facial_controller() : nullptr;
    }
    // The character's activity listeners hear a talk start (1); its end starts what it queued.
    void on_talk_start(uint32_t) override {
        if (human* h = who()) h->broadcast(5, 1, 0);
    }
    void on_talk_stop() override {
        human* h = who();
        if (!h) return;
        // The dialog a script gave it is over.
        h->dialog_name.release();
        // Comes after the name's release, because current_activity() takes a human with a dialog
        // name as still in a talk.
        h->next_queued_activity();
    }

    weak_ref entity;
    sound_ref line;
};

} // namespace

void level_speakers::speakers_in_box(const vec3f& c, const vec3f& half, u_vector<speech::actor*>& out) {
    // Speakers whose character is gone go first: nobody holds them past this call.
    for (uint32_t i = 0; i < known_.size();) {
        if (static_cast<human_speaker*>(known_[i])->who()) {
            ++i;
            continue;
        }
        // The manager may still hold a request of this speaker, so it must let go before the
        // delete.
        if (manager_) manager_->forget(known_[i]);
        delete known_[i];
        // The last speaker fills the gap and i stays put, so the moved one is checked next. With
        // four known and index 1 gone, the speaker at 3 moves to 1.
        known_[i] = known_.back();
        known_.pop_back();
    }
    entity_manager* em = g_entity_manager;
    if (!em) return;
    u_vector32<ref_ptr<uobject>> all;
    em->numbered_entities(all);
    for (const ref_ptr<uobject>& o : all) {
        human* h = uobject_cast<human>(o.get());
        // Written as a negated comparison so that a health that is not a number is left out as
        // well.
        if (!h || h->speech_groups.empty() || !(h->health > 0.0f)) continue;
        const float* p = h->world.m[3];
        // Tests the human's origin with the borders included: a centre of 10 and a half size of 5
        // take 5 to 15.
        if (p[0] < c.x - half.x || p[0] > c.x + half.x || p[1] < c.y - half.y || p[1] > c.y + half.y ||
            p[2] < c.z - half.z || p[2] > c.z + half.z)
            continue;
        if (speech::actor* a = speaker_of(h)) out.push_back(a);
    }
}

speech::actor* level_speakers::speaker_of(human* h) {
    if (!h) return nullptr;
    for (speech::actor* k : known_)
        if (static_cast<human_speaker*>(k)->who() == h) return k;
    speech::actor* a = new (std::nothrow) human_speaker(h);
    // A speaker that could not be listed is deleted at once, since the sweep and clear() free only
    // what known_ holds.
    if (!a || !known_.push_back(a)) {
        delete a;
        return nullptr;
    }
    return a;
}

// The destructor comes here too, so the manager set last must still exist then, or have been
// replaced by null.
void level_speakers::clear() {
    for (speech::actor* a : known_) {
        if (manager_) manager_->forget(a);
        delete a;
    }
    known_.clear();
}

level_dialogs& the_level_dialogs() {
    static level_dialogs d;
    return d;
}

void level_dialogs::attach(speech::manager* m) {
    // Leaves the former manager first, so attaching twice does not list this listener twice.
    detach();
    manager_ = m;
    if (m) m->add_listener(this);
    vs_set_dialog_lookup(this);
}

void level_dialogs::detach() {
    // Another lookup may have been installed since; only its own is taken out.
    if (vs_get_dialog_lookup() == this) vs_set_dialog_lookup(nullptr);
    if (manager_) manager_->remove_listener(this);
    manager_ = nullptr;
}

const speech::dialog* level_dialogs::find(const char* name) const {
    if (!manager_ || !name || !*name) return nullptr;
    for (uint32_t i = 0; i < manager_->scheme.group_count(); ++i) {
        const speech::dialog* d = manager_->scheme.group(i);
        if (d && d->name.c_str() && std::strcmp(d->name.c_str(), name) == 0) return d;
    }
    return nullptr;
}

bool level_dialogs::phrase_count(const char* dialog, uint32_t& count) {
    const speech::dialog* d = find(dialog);
    if (!d) return false;
    count = d->phrase_count();
    return true;
}

bool level_dialogs::role_count(const char* dialog, uint32_t& count) {
    const speech::dialog* d = find(dialog);
    if (!d) return false;
    count = d->roles_count;
    return true;
}

CONSOLE_VAR(int32_t, g_log_npc_dialog, 0, 0, 1, cmd_var, "NPC: log the dialogs scripts start (1) or not (0)");

bool level_dialogs::start_dialog_cast(const char* dialog, const weak_ref* cast, uint32_t count) {
    const speech::dialog* d = find(dialog);
    if (!d || !manager_) return false;
    speech::actor* actors[3] = {};
    human* who[3] = {};
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && n < 3; ++i) {
        // Those left out leave no gap: a cast of a dead human, A and B gives A place 0 and B place
        // 1.
        human* h = uobject_cast<human>(cast[i].get<uobject>());
        speech::actor* a = h && h->is_alive() ? h->speech_actor() : nullptr;
        if (!a) continue;
        actors[n] = a;
        who[n++] = h;
    }
    if (n == 0 || !manager_->start_dialog_cast(d->name, actors, n)) return false;
    // Written only after the manager took the dialog, so a refused start leaves the humans
    // unchanged.
    for (uint32_t i = 0; i < n; ++i)
        who[i]->dialog_name = d->name;
    if (g_log_npc_dialog.get()) {
        // Who holds each role, the ones the talk found nearby too.
        char roles[192] = {};
        size_t used = 0;
        const speech::talk& t = manager_->current_talk();
        for (uint32_t r = 0; r < d->roles_count && r < 3; ++r) {
            const char* name =
                t.roles[r] && t.roles[r]->speech_name().c_str() ? t.roles[r]->speech_name().c_str() : "";
            const int k = std::snprintf(roles + used, sizeof(roles) - used, "%s role %u %s", r ? "," : "",
                                        unsigned(r), name);
            // snprintf returns the length it wanted. With 180 bytes used, 12 remain, and a piece
            // of 12 characters has no room for its end mark, so the list stops there, cut but
            // terminated.
            if (k < 0 || size_t(k) >= sizeof(roles) - used) break;
            used += size_t(k);
        }
        log_printf("* [npc] dialog %s starts:%s", d->name.c_str(), roles);
    }
    return true;
}

bool level_dialogs::phrase_at(const char* dialog, uint32_t index, uint32_t& phrase, uint32_t& role) {
    const speech::dialog* d = find(dialog);
    if (!d || index >= d->phrase_count()) return false;
    phrase = d->phrases[index].get_order();
    role = d->phrases[index].get_role();
    return true;
}

void level_dialogs::add_dialog_listener(vs_talk_listener* l) {
    listeners_.add(l);
}

void level_dialogs::remove_dialog_listener(vs_talk_listener* l) {
    listeners_.remove(l);
}

void level_dialogs::on_phrase(const str_shared& dialog_name, int32_t order, int32_t role) {
    listeners_.each([&](vs_talk_listener& l) { l.on_dialog_phrase(dialog_name, order, role); });
}
