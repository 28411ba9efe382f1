/*
 * Runs the spoken exchanges between nearby characters: it reads and writes the activity,
 * configuration and dialog tables, picks a dialog and its cast, and steps one talk at a time
 * phrase by phrase. on_frame drives step, which refreshes the nearby speakers, serves a waiting
 * activity request, else chooses an automatic dialog, then advances the talk. Each start goes
 * through start_dialog_with, and each stop through end_talk, which frees the cast and sets the
 * pause before the next automatic talk. The talk and the used-once list point at dialogs held by
 * the scheme, so a talk has to end before the scheme is cleared. Listeners told of a phrase may
 * stop the talk from inside that call, so step checks it is still active afterwards.
 */
#include "sound/speech/speech_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/threading/serialised_action.h"
#include "core/vfs/config_records.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_schemes.h"

namespace speech {

namespace {

constexpr const char* default_scheme = "speech_manager_scheme";
// The role arrays of a talk and of fill_roles have three entries, so this limit and those sizes
// have to change together.
constexpr uint32_t max_roles = 3;

// A list's count that cannot fit in what is left of the file (each element takes a byte at least)
// is damage: nothing of it is read.
bool count_fits(archive_stream& ar, uint32_t count) {
    return count <= ar.bytes_left(0);
}

bool group_allowed(const actor& a, const str_shared& group) {
    for (uint32_t i = 0; i < a.allowed_group_count(); ++i)
        if (a.allowed_group(i) == group) return true;
    return false;
}

// Seconds of a bound as whole milliseconds (negative and not-a-number bounds as 0).
uint32_t bound_ms(float seconds) {
    // Written as a negated comparison so that a not-a-number bound fails it and gives 0. The upper
    // test comes before the cast because converting a float beyond the integer's range is
    // undefined. A bound of 1.5 gives 1500.
    const float ms = seconds * 1000.0f;
    if (!(ms > 0.0f)) return 0;
    return ms >= 4294967295.0f ? 0xFFFFFFFFu : uint32_t(ms);
}

// The cheap refusals come first: no speech health, already marked for a talk, or a group the actor
// is not allowed. Only then is the actor asked to fill in its state, which starts from neutral
// values and is compared with what the dialog wants.
bool can_speak(const actor& a, const dialog& d) {
    if (!(a.speech_health() > 0.0f) || a.dialog_mark || !group_allowed(a, d.group)) return false;
    condition state = state_condition();
    a.fill_speech_condition(state);
    return condition_matches(d.condition, state);
}

bool player_group(const str_shared& group) {
    const char* g = group.c_str();
    return g && (std::strcmp(g, "mp_actor") == 0 || std::strcmp(g, "mp_actor_coop") == 0);
}

// The names of a comma-separated list, blanks around them dropped.
void split_names(const str_shared& text, u_small_vector<str_shared, 3>& out) {
    // The output is replaced, not extended, and empty pieces vanish: " run, hide ,," gives "run"
    // and "hide". Repeated names are kept, and only spaces count as blanks.
    out.clear();
    const char* p = text.c_str();
    while (p && *p) {
        while (*p == ' ' || *p == ',')
            ++p;
        const char* end = p;
        while (*end && *end != ',')
            ++end;
        const char* last = end;
        while (last > p && last[-1] == ' ')
            --last;
        if (last > p) out.push_back(str_shared(p, size_t(last - p), 0));
        p = end;
    }
}

// The reverse of split_names, used when saving. A name that itself held a comma would come back as
// two.
str_shared joined_names(const u_small_vector<str_shared, 3>& names) {
    std::string text;
    for (const str_shared& n : names) {
        if (!text.empty()) text += ',';
        text += n.c_str() ? n.c_str() : "";
    }
    return str_shared(text.c_str());
}

// What a dialog asks of its speakers, in the file's order.
void io_condition(archive_stream& ar, condition& c) {
    io(ar, "interest_type", c.interest_type);
    io(ar, "friend_type", c.friend_type);
    io(ar, "mental_state", c.mental_state);
    io(ar, "max_mental_time", c.max_mental_time);
    io(ar, "min_mental_time", c.min_mental_time);
    io(ar, "prev_mental", c.prev_mental);
}

void io_phrase(archive_stream& ar, phrase& p) {
    io(ar, "phrase", p.phrase);
    io(ar, "mp_class", p.mp_class);
    io(ar, "order", p.order);
    io(ar, "role", p.role);
    io(ar, "exact_role", p.exact_role);
    io(ar, "must_complete_talk", p.must_complete_talk);
    io(ar, "stop_deferred", p.stop_deferred);
    io(ar, "item", p.item_name);
}

// A dialog that lists no activities accepts none, so a request can never start it; it is left to
// the automatic choice or a start by name.
bool accepts(const dialog& d, const str_shared& activity) {
    for (const str_shared& a : d.condition.activity)
        if (a == activity) return true;
    return false;
}

} // namespace

// The state before an actor fills in its own values. A field the actor leaves alone meets the
// wildcards of condition_matches, so an untouched interest of -1 passes only a dialog that asks
// for no particular interest.
condition state_condition() {
    condition c;
    c.interest_type = -1;
    c.mental_time = 0;
    c.mental_state = 0;
    c.prev_mental = 255;
    c.friend_type = 0;
    return c;
}

// Compares what a dialog wants with an actor's state; every test must pass. The wildcards stand on
// the wanted side only: friend type 0, interest -1, and 255 for the mental state and the previous
// one. Friend type 4 also takes states 1 and 3.
bool condition_matches(const condition& want, const condition& state) {
    const bool friend_ok = want.friend_type == state.friend_type || want.friend_type == 0 ||
                           (want.friend_type == 4 && (state.friend_type == 1 || state.friend_type == 3));
    if (!friend_ok) return false;
    if (want.interest_type != -1 && want.interest_type != state.interest_type) return false;
    if (want.mental_state != 255 && want.mental_state != state.mental_state) return false;
    // The window is checked only when at least one bound is set. Bounds are in seconds and the
    // state's time in milliseconds, hence bound_ms; both ends are included, so bounds 2 and 5
    // accept 2000 to 5000.
    if (std::fabs(want.min_mental_time) >= 1e-7f || std::fabs(want.max_mental_time) >= 1e-7f) {
        if (state.mental_time > bound_ms(want.max_mental_time) ||
            state.mental_time < bound_ms(want.min_mental_time))
            return false;
    }
    return want.prev_mental == 255 || want.prev_mental == state.prev_mental;
}

// Adds the pieces of the text to the list without clearing it first, so several texts can be
// gathered into one list; a piece already there is skipped. With ',' as separator, " a, b,,a" adds
// "a" and "b". A null text adds nothing.
void split_groups(char separator, const char* text, u_small_vector<str_shared, 3>& list, const char* who) {
    const char* p = text ? text : "";
    while (*p) {
        const char* end = p;
        while (*end && *end != separator)
            ++end;
        // Blanks around a piece are the writer's layout, not its name.
        const char* first = p;
        while (first < end && *first == ' ')
            ++first;
        const char* last = end;
        while (last > first && last[-1] == ' ')
            --last;
        // The cursor moves past the separator before the empty and duplicate pieces are skipped
        // below; otherwise those skips would loop forever on the same piece.
        p = *end ? end + 1 : end;
        if (last == first) continue;
        const str_shared piece(first, size_t(last - first), 0);
        bool known = false;
        for (const str_shared& g : list)
            known = known || g == piece;
        if (known) continue;
        if (player_group(piece))
            log_printf("#!!G MP speech group [%s] used for [%s]. REMOVE!!!", piece.c_str(),
                       who && *who ? who : "internal");
        list.push_back(piece);
    }
}

// Turns a path into a scheme and an item: "a\b\c" looks for item "c" in scheme "a" and ignores the
// middle, while "c" alone is looked for in the default scheme. Null comes back for an empty path,
// a path ending in a backslash, an unknown scheme or an unknown item.
const dialog_scheme_item* speech_scheme_lookup(const sound_manager& sm, const char* path) {
    if (!path || !*path) return nullptr;
    // The first name is the scheme, the last the item; a single name is an item of the default one.
    const char* first = std::strchr(path, '\\');
    const char* last = std::strrchr(path, '\\');
    const str_shared scheme_name =
        first ? str_shared(path, size_t(first - path), 0) : str_shared(default_scheme);
    const str_shared item_name(last ? last + 1 : path);
    if (item_name.empty()) return nullptr;
    ref_ptr<dialog_scheme> set = sm.find_scheme_set(scheme_name);
    if (!set) return nullptr;
    for (const ref_ptr<dialog_scheme_item>& it : set->items)
        if (it && it->name == item_name) return it.get();
    return nullptr;
}

// The scope object holds the frame's serialised action until the function returns. Lines are
// stepped on each call, but talks only when the clock has moved past the last step, so a repeated
// or earlier time changes nothing in them.
void manager::on_frame(uint64_t now_ms) {
    serialised_action_scope hold(frame_holder);
    step_lines();
    ++frames_;
    if (now_ms > now_ms_) step(now_ms);
}

// The pointer is to the manager's single talk, whose contents are replaced when that talk ends, so
// it should not be kept across frames.
const talk* manager::find_talk(const str_shared& name) const {
    return talk_.active && talk_.source && talk_.source->name == name ? &talk_ : nullptr;
}

void manager::tell(const str_shared& dialog_name, int32_t order, int32_t role) {
    listeners_.each([&](listener& l) { l.on_phrase(dialog_name, order, role); });
}

// The talk is ended by reset before the scheme is cleared, because end_talk still reads the dialog
// and the transitions. The used-once list holds pointers into the scheme and is emptied with it.
void manager::full_reset() {
    reset();
    scheme.clear();
    activities.clear();
    settings = speech::config();
    used_once_.clear();
    settings_loaded_ = false;
}

// The talk ends first, since end_talk sets the last group and the next talk's time, which the
// lines below then wipe. The used-once list survives, so a dialog with matchonce stays spent until
// full_reset.
void manager::reset() {
    ++resets_;
    if (talk_.active) end_talk(now_ms_, false);
    talk_ = talk();
    pending_ = request();
    speakers_.clear();
    speakers_built_ = false;
    last_group_ = str_shared();
    now_ms_ = speakers_at_ms_ = candidates_at_ms_ = next_talk_ms_ = 0;
}

// A waiting request is left in place, and the pause set by end_talk still applies to the automatic
// talks.
void manager::stop_all() {
    ++stops_;
    if (talk_.active) end_talk(now_ms_, false);
}

void manager::load_settings() {
    settings_loaded_ = true;
    struct file {
        const char* path;
        bool (manager::*load)(archive_stream&);
    } files[] = {
        {"content\\scripts\\activities_storage.bin", &manager::load_activities},
        {"content\\scripts\\speech_config_data.bin", &manager::load_config},
        {"content\\scripts\\speech_manager.bin", &manager::load_dialogs},
    };
    // Each file stands alone: one that cannot be opened is skipped silently, and one that fails
    // part way is logged while the next is still loaded.
    for (const file& f : files) {
        char path[96];
        std::snprintf(path, sizeof path, "%s", f.path);
        ref_ptr<memory_reader> r = config_bin_open(path);
        if (!r) continue;
        ref_ptr<archive_stream> ar = archive_open(r);
        if (!ar || !(this->*f.load)(*ar))
            log_printf("!G speech: %s is damaged, what it held so far is kept", f.path);
    }
}

// ---- the files ---------------------------------------------------------------------------------

bool manager::load_activities(archive_stream& ar) {
    // Nothing held is touched until the section and its count have been checked, so damage found
    // that early leaves the earlier activities as they were.
    ref_ptr<archive_stream> s = ar.open_section(0, "activities");
    if (!s) return false;
    uint32_t count = 0;
    io(*s, "count", count);
    if (s->failed() || !count_fits(*s, count)) return false;
    activities.clear();
    activity_names_.clear();
    // An entry per id the table can hold, then its two ends.
    const uint32_t table = count < 2 ? 2 : count;
    if (!activity_names_.resize(table)) return false;
    uint32_t n = 0;
    // The count includes the table's two ends, so a count of 5 accepts ids 0 to 2 and leaves
    // entries 3 and 4 for the ends. A refused id is logged and skipped without failing the file.
    // When an id repeats, both records stay in the list but the name table keeps the later one.
    const bool ok = io_array(*s, 0, "items", "rec_%04d", n, [&](archive_stream& rec, uint32_t) {
        activity a;
        io(rec, "id", a.id);
        io(rec, "activity", a.name);
        io(rec, "priority", a.priority);
        io(rec, "period", a.period_ms);
        io(rec, "delay", a.delay_ms);
        if (rec.failed()) return false;
        // The list's end and "no activity" are no activities.
        if (a.id == activity_end || a.id == activity_none) return true;
        // The ids index a table of count - 2 entries (the last two are the table's ends).
        if (count < 2 || a.id >= count - 2) {
            log_printf("!G speech: activity '%s' has id %u past %u, refused", a.name.c_str(), unsigned(a.id),
                       unsigned(count < 2 ? 0 : count - 2));
            return true;
        }
        activity_names_[a.id] = {a.name.c_str(), a.id};
        return activities.push_back(a) != nullptr;
    });
    // The ends are written even when a record failed, so a partly read table is still closed.
    activity_names_[table - 2] = {"", activity_none};
    activity_names_[table - 1] = {nullptr, 0};
    return ok && !s->failed();
}

void manager::save_activities(archive_stream& ar) const {
    ar.write_section(0, "activities");
    // The count sizes the table the ids index (the highest id and the two ends), which a list with
    // gaps in its ids needs beyond its records.
    uint32_t count = activities.size();
    // Takes the larger of the number of records and the highest real id plus one. With ids 0, 1
    // and 5 that is 6, and the two ends make it 8, so load_activities accepts ids below 6. The
    // number of records written is separate: 3 plus the two ends.
    for (const activity& a : activities)
        if (a.id < activity_end && uint32_t(a.id) + 1 > count) count = uint32_t(a.id) + 1;
    count += 2;
    io(ar, "count", count);
    uint32_t n = activities.size() + 2;
    io_array(ar, 0, "items", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        // The real records, then the two ends.
        activity a;
        if (i < activities.size()) {
            a = activities[i];
        } else {
            a.id = i == activities.size() ? activity_end : activity_none;
        }
        io(rec, "id", a.id);
        io(rec, "activity", a.name);
        io(rec, "priority", a.priority);
        io(rec, "period", a.period_ms);
        io(rec, "delay", a.delay_ms);
        return !rec.failed();
    });
}

bool manager::load_config(archive_stream& ar) {
    ref_ptr<archive_stream> s = ar.open_section(0, "config");
    if (!s) return false;
    speech::config c;
    io(*s, "search_size", c.search_size);
    io(*s, "speakers_maximum", c.speakers_maximum);
    if (s->failed()) return false;
    // The negated tests catch not-a-number as well as negative sizes. One bad axis puts all three
    // back to the default.
    if (!(c.search_size.x >= 0.0f) || !(c.search_size.y >= 0.0f) || !(c.search_size.z >= 0.0f))
        c.search_size = speech::config().search_size;
    // Settings are replaced only once both fields were read, but before the transitions, so a
    // damaged transition list still leaves the new settings in force. Transitions are added to
    // those the scheme already holds.
    settings = c;
    uint32_t n = 0;
    const bool ok = io_array(*s, 0, "transitions", "rec_%04d", n, [&](archive_stream& rec, uint32_t) {
        transition t;
        io(rec, "from", t.from);
        io(rec, "to", t.to);
        io(rec, "min_delay", t.min_delay);
        io(rec, "max_delay", t.max_delay);
        if (rec.failed()) return false;
        // An inverted range is raised to its minimum: 5 to 2 becomes 5 to 5, a fixed delay.
        if (t.max_delay < t.min_delay) t.max_delay = t.min_delay;
        speech_transition* added = scheme.add_transition();
        if (!added) return false;
        *added = t;
        return true;
    });
    return ok && !s->failed();
}

void manager::save_config(archive_stream& ar) const {
    ar.write_section(0, "config");
    speech::config c = settings;
    io(ar, "search_size", c.search_size);
    io(ar, "speakers_maximum", c.speakers_maximum);
    const u_vector<transition>& list = scheme.transitions();
    uint32_t n = list.size();
    io_array(ar, 0, "transitions", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        transition t = list[i];
        io(rec, "from", t.from);
        io(rec, "to", t.to);
        io(rec, "min_delay", t.min_delay);
        io(rec, "max_delay", t.max_delay);
        return !rec.failed();
    });
}

bool manager::load_dialogs(archive_stream& ar) {
    ref_ptr<archive_stream> s = ar.open_section(0, "dialogs");
    if (!s) return false;
    uint32_t n = 0;
    const bool ok = io_array(*s, 0, "items", "rec_%04d", n, [&](archive_stream& rec, uint32_t) {
        dialog d;
        io(rec, "group", d.group);
        io(rec, "name", d.name);
        io(rec, "roles_count", d.roles_count);
        io(rec, "min_delay", d.min_delay);
        io(rec, "max_delay", d.max_delay);
        io(rec, "weight", d.weight);
        io(rec, "matchonce", d.matchonce);
        io(rec, "stop_on_noactor", d.stop_on_noactor);
        io(rec, "script_only", d.script_only);
        io_condition(rec, d.condition);
        str_shared accepted;
        io(rec, "activities", accepted);
        if (rec.failed()) return false;
        d.order_delays();
        split_names(accepted, d.condition.activity);
        bool refused = false;
        // fill_roles writes up to roles_count entries into an array of three, so a larger count
        // must never reach the scheme. A dialog without roles would have nobody to speak it.
        if (d.roles_count == 0 || d.roles_count > max_roles) {
            log_printf("!G speech: dialog '%s' has %u roles (1 to 3 are spoken), refused", d.name.c_str(),
                       unsigned(d.roles_count));
            refused = true;
        }
        uint32_t pn = 0;
        const bool phrases_ok =
            io_array(rec, 0, "phrases", "rec_%04d", pn, [&](archive_stream& pr, uint32_t) {
                phrase p;
                io_phrase(pr, p);
                if (pr.failed()) return false;
                // The phrases of a refused dialog are still read, and a failed read among them
                // still counts as damage. Only the first reason for refusal is logged. A kept
                // dialog therefore has each phrase's role below its role count.
                if (!refused && (p.role >= max_roles || p.role >= d.roles_count)) {
                    log_printf("!G speech: dialog '%s' gives phrase '%s' role %u of %u, refused",
                               d.name.c_str(), p.phrase.c_str(), unsigned(p.role), unsigned(d.roles_count));
                    refused = true;
                }
                speech_phrase* added = d.add_phrase();
                if (!added) return false;
                *added = p;
                return true;
            });
        if (!phrases_ok) return false;
        if (refused) return true;
        d.sort_phrases();
        speech_group* g = scheme.add_group();
        if (!g) return false;
        *g = d;
        return true;
    });
    return ok && !s->failed();
}

void manager::save_dialogs(archive_stream& ar) const {
    ar.write_section(0, "dialogs");
    uint32_t n = scheme.group_count();
    io_array(ar, 0, "items", "rec_%04d", n, [&](archive_stream& rec, uint32_t i) {
        // The archive calls take the fields by reference for reading and writing alike, so a copy
        // is handed to them and the scheme stays untouched.
        dialog d = *scheme.group(i);
        io(rec, "group", d.group);
        io(rec, "name", d.name);
        io(rec, "roles_count", d.roles_count);
        io(rec, "min_delay", d.min_delay);
        io(rec, "max_delay", d.max_delay);
        io(rec, "weight", d.weight);
        io(rec, "matchonce", d.matchonce);
        io(rec, "stop_on_noactor", d.stop_on_noactor);
        io(rec, "script_only", d.script_only);
        io_condition(rec, d.condition);
        str_shared accepted = joined_names(d.condition.activity);
        io(rec, "activities", accepted);
        uint32_t pn = d.phrases.size();
        io_array(rec, 0, "phrases", "rec_%04d", pn, [&](archive_stream& pr, uint32_t k) {
            phrase p = d.phrases[k];
            io_phrase(pr, p);
            return !pr.failed();
        });
        return !rec.failed();
    });
}

// ---- talks -------------------------------------------------------------------------------------

uint32_t manager::random_ms(float min_s, float max_s) {
    random_ = random_ * 1664525u + 1013904223u;
    // The low eight bits, the least random of such a generator, are dropped, and the 24 left fit a
    // float exactly, which keeps t below 1. With bounds 1 and 3, a t of 0.5 gives 2000 ms; a
    // result that is not positive gives 0.
    const float t = float(random_ >> 8) / float(1u << 24);
    const float s = min_s + (max_s - min_s) * t;
    return s > 0.0f ? uint32_t(s * 1000.0f) : 0u;
}

// Fills the roles from the listed cast first, skipping nulls and without asking can_speak, then
// from the nearby speakers who pass it. With a dialog of three roles and one listed actor, that
// actor takes role 0 and the first two able speakers take 1 and 2. False means that some role
// stayed empty.
bool manager::fill_roles(const dialog& d, actor* const* cast, uint32_t count, actor* (&out)[3]) {
    for (actor*& a : out)
        a = nullptr;
    uint32_t filled = 0;
    // A listed cast keeps its order; the extra get the mark and no role.
    for (uint32_t i = 0; i < count; ++i) {
        if (!cast[i]) continue;
        if (filled < d.roles_count) {
            out[filled++] = cast[i];
        } else {
            cast[i]->dialog_mark = 1;
        }
    }
    // The rest from the nearby speakers who may speak in the dialog's group.
    for (actor* a : speakers_) {
        if (filled >= d.roles_count) break;
        // A listed actor may also stand among the nearby speakers and is not marked until the talk
        // starts, so can_speak alone would let it take a second role.
        bool taken = false;
        for (uint32_t r = 0; r < filled; ++r)
            taken = taken || out[r] == a;
        if (!taken && can_speak(*a, d)) out[filled++] = a;
    }
    return filled == d.roles_count;
}

// Refuses while a talk is active. Only the first dialog of that name is tried: if its roles cannot
// be filled, the search does not go on to a later one with the same name. Nothing of the talk is
// set until the cast is complete.
bool manager::start_dialog_with(const str_shared& name, actor* const* cast, uint32_t count) {
    if (talk_.active) return false;
    for (uint32_t i = 0; i < scheme.group_count(); ++i) {
        const dialog* d = scheme.group(i);
        if (!d || d->name != name) continue;
        actor* roles[3];
        if (!fill_roles(*d, cast, count, roles)) return false;
        talk_ = talk();
        talk_.source = d;
        talk_.active = true;
        // Set when the caller listed at most one actor, so the manager fills the other roles. step
        // uses it to decide whether a dead speaker ends the talk or is waited for.
        talk_.multi_role = count <= 1;
        talk_.wait_until_ms = now_ms_;
        for (uint32_t r = 0; r < d->roles_count; ++r) {
            talk_.roles[r] = roles[r];
            roles[r]->dialog_mark = 1;
            roles[r]->on_talk_start(r);
        }
        if (d->matchonce) used_once_.push_back(d);
        return true;
    }
    return false;
}

// Starts a dialog in place of the running one. A request for the dialog already running is
// refused, and the name is looked up before anything is stopped, so an unknown name does not cut
// off the current talk.
bool manager::start_dialog_cast(const str_shared& name, actor* const* cast, uint32_t count) {
    if (find_talk(name)) return false;
    bool known = false;
    for (uint32_t i = 0; i < scheme.group_count() && !known; ++i)
        known = scheme.group(i) && scheme.group(i)->name == name;
    if (!known) return false;
    // Needed because start_dialog_with refuses while a talk is active.
    if (talk_.active) end_talk(now_ms_, false);
    return start_dialog_with(name, cast, count);
}

bool manager::request_activity(actor& who, const str_shared& activity, uint32_t priority, bool forced,
                               uint32_t timeout_ms) {
    // Priority 1 is served only when forced.
    if (priority == 1 && !forced) return false;
    // Characters coming to one activity together (a squad seeing its enemy in one frame) ask in
    // turn: the waiting request stays with the first who may say it, and one who may not never
    // displaces it; the latest deadline holds.
    if (pending_.who && pending_.who != &who && pending_.activity == activity &&
        now_ms_ < pending_.until_ms && (may_say(*pending_.who, activity) || !may_say(who, activity))) {
        // The second asker gets true although the first keeps the request. If the first asked at
        // 1000 with a timeout of 500 and another asks at 1200 with the same timeout, the deadline
        // moves from 1500 to 1700.
        pending_.until_ms = std::max(pending_.until_ms, now_ms_ + timeout_ms);
        return true;
    }
    // The displaced actor's flag is cleared here, since the request is the only record of who was
    // waiting.
    if (pending_.who && pending_.who != &who) pending_.who->activity_flag = 0;
    pending_.who = &who;
    pending_.activity = activity;
    pending_.until_ms = now_ms_ + timeout_ms;
    who.activity_flag = 1;
    return true;
}

// Drops the manager's pointers to an actor, for use before it goes away. The actor itself is never
// called: its pointers are cleared before end_talk runs, which then skips it while the rest of the
// cast are still told to stop. The talk ends if the actor had a role or was speaking.
void manager::forget(const actor* who) {
    if (!who) return;
    if (pending_.who == who) pending_ = request();
    bool cast = talk_.speaking == who;
    for (actor*& a : talk_.roles)
        if (a == who) {
            a = nullptr;
            cast = true;
        }
    if (talk_.speaking == who) talk_.speaking = nullptr;
    for (uint32_t i = 0; i < speakers_.size();)
        if (speakers_[i] == who)
            speakers_.erase(i);
        else
            ++i;
    if (cast && talk_.active) end_talk(now_ms_, false);
}

// A looser test than can_speak: it looks only at the activity and the group, not at health, mark
// or condition. An actor who is merely busy thus keeps its waiting request.
bool manager::may_say(const actor& who, const str_shared& activity) const {
    for (uint32_t i = 0; i < scheme.group_count(); ++i) {
        const dialog* d = scheme.group(i);
        if (d && accepts(*d, activity) && group_allowed(who, d->group)) return true;
    }
    return false;
}

// Tries the dialogs in the scheme's order, not by weight, with the asker as the sole listed actor,
// who so takes role 0. A dialog whose other roles cannot be filled is passed over for the next.
bool manager::serve_request() {
    actor* who = pending_.who;
    for (uint32_t i = 0; i < scheme.group_count(); ++i) {
        const dialog* d = scheme.group(i);
        if (!d || !accepts(*d, pending_.activity) || !can_speak(*who, *d)) continue;
        actor* cast[] = {who};
        if (start_dialog_with(d->name, cast, 1)) return true;
    }
    return false;
}

bool manager::choose_dialog(uint64_t now_ms) {
    (void)now_ms;
    // Every character at the speaker limit is busy already: nothing more starts.
    uint32_t busy = 0;
    for (actor* a : speakers_)
        busy += a->dialog_mark ? 1u : 0u;
    if (busy >= settings.speakers_maximum) return false;
    const dialog* best = nullptr;
    for (uint32_t i = 0; i < scheme.group_count(); ++i) {
        const dialog* d = scheme.group(i);
        if (!d || d->script_only || d->phrases.empty()) continue;
        // The player groups' dialogs belong to network games.
        if (!network_ && d->group.c_str() && std::strcmp(d->group.c_str(), "mp_actor") == 0) continue;
        bool used = false;
        for (const dialog* u : used_once_)
            used = used || u == d;
        if (used) continue;
        // The whole cast has to fit under the limit: with a limit of 4 and two busy, a dialog of
        // three roles is passed over.
        if (busy + d->roles_count > settings.speakers_maximum) continue;
        uint32_t able = 0;
        for (actor* a : speakers_)
            able += can_speak(*a, *d) ? 1u : 0u;
        if (able < d->roles_count) continue;
        // The comparison is strict, so among equal weights the first in the scheme wins. Enough
        // able speakers were counted above for fill_roles to complete the cast.
        if (!best || d->weight > best->weight) best = d;
    }
    return best && start_dialog_with(best->name, nullptr, 0);
}

void manager::end_talk(uint64_t now_ms, bool completed) {
    const dialog* d = talk_.source;
    if (talk_.speaking) talk_.speaking->stop_phrase();
    for (actor* a : talk_.roles) {
        if (!a) continue;
        a->dialog_mark = 0;
        a->on_talk_stop();
    }
    // A talk that ended before its first phrase keeps the last group and sets no delay.
    if (d && talk_.next_phrase > 0) {
        ++talks_finished_;
        (void)completed;
        // The dialog's own delays apply unless a transition from its group leads to the same group
        // or names no target; the first such transition in the list wins.
        float lo = d->min_delay, hi = d->max_delay;
        for (const transition& t : scheme.transitions())
            if (t.from == d->group && (t.to == d->group || t.to.empty())) {
                lo = t.min_delay;
                hi = t.max_delay;
                break;
            }
        next_talk_ms_ = now_ms + random_ms(lo, hi);
        last_group_ = d->group;
    }
    talk_ = talk();
}

void manager::step(uint64_t now_ms) {
    now_ms_ = now_ms;
    // The speakers are gathered again only between talks, so the list stays as it was while a talk
    // runs.
    if (source_ && (!speakers_built_ || now_ms - speakers_at_ms_ >= speakers_rebuild_ms) && !talk_.active) {
        speakers_built_ = true;
        speakers_at_ms_ = now_ms;
        speakers_.clear();
        // search_size is the full size of the box, so a size of 20 reaches 10 to each side of the
        // listener.
        const vec3f half{settings.search_size.x * 0.5f, settings.search_size.y * 0.5f,
                         settings.search_size.z * 0.5f};
        source_->speakers_in_box(listener_, half, speakers_);
    }
    if (!talk_.active && pending_.who) {
        // A waiting request goes first, and holds the automatic talks back until its deadline.
        const bool served = serve_request();
        // At the deadline an unserved request is dropped, and automatic talks may start from the
        // next step. A served one carries on below, so its first phrase can be spoken in this same
        // step.
        if (served || now_ms >= pending_.until_ms) {
            pending_.who->activity_flag = 0;
            pending_ = request();
        }
        if (!served) return;
    }
    if (!talk_.active) {
        if (now_ms < next_talk_ms_ || now_ms < candidates_at_ms_) return;
        // Set before the choice is made, so a failed search is also not repeated for between half
        // a second and about two and a half seconds.
        candidates_at_ms_ = now_ms + 500 + random_ms(0.0f, 1.999f);
        if (!choose_dialog(now_ms)) return;
    }
    // A reference, not a copy: when a listener ends the talk during tell, the active flag tested
    // afterwards shows it.
    talk& t = talk_;
    if (t.speaking) {
        // A speaker who died mid-line ends a talk whose roles the manager fills; a listed cast
        // waits for its speaker.
        if (t.speaking->speech_health() <= 0.0f) {
            if (t.multi_role) return end_talk(now_ms, false);
            return;
        }
        if (t.speaking->phrase_playing()) return;
        t.speaking = nullptr;
        t.wait_until_ms = now_ms + phrase_gap_ms;
    }
    if (now_ms < t.wait_until_ms) return;
    if (t.next_phrase >= t.source->phrases.size()) {
        // Order and role of -1 tell the listeners that the talk has run out of phrases.
        tell(t.source->name, -1, -1);
        // A listener may have stopped the talks itself.
        if (t.active) end_talk(now_ms, true);
        return;
    }
    const phrase& p = t.source->phrases[t.next_phrase];
    actor* who = t.roles[p.role < max_roles ? p.role : 0];
    const dialog_scheme_item* item = sound_ ? speech_scheme_lookup(*sound_, p.item_name.c_str()) : nullptr;
    if (!who || who->speech_health() <= 0.0f) {
        // A talk filled by the manager, or one whose role is empty, ends here. Otherwise the
        // phrase index has not moved, so the same phrase is tried again on the next step.
        if (t.multi_role || !who) return end_talk(now_ms, false);
        return; // the listed speaker's turn waits until it can speak
    }
    // Advanced before the listeners are told, so a listener that stops the talk at its first
    // phrase still gets the pause and the last group set by end_talk.
    ++t.next_phrase;
    // In a network game a player's character says only the phrases of its class (255: any).
    const bool other_class =
        network_ && who->player_actor() && p.mp_class != 255 && who->player_class() != p.mp_class;
    tell(t.source->name, int32_t(p.order), int32_t(p.role));
    if (!t.active) return;
    // play_phrase is reached only with a found item and a fitting class. The speaker is recorded
    // only if it succeeds, since the next steps wait on that speaker's playback.
    if (item && !other_class && who->play_phrase(*item)) {
        t.speaking = who;
        ++phrases_spoken_;
    } else {
        // A line that cannot sound is passed over, not waited for.
        t.wait_until_ms = now_ms + phrase_gap_ms;
    }
}

} // namespace speech
