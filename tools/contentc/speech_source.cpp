/*
 * Parses talk statements into a speech::manager and has that manager write itself out as three
 * script files. read_speech fills the manager line by line, compile_speech passes it to write_file
 * once per output, and speech_dialogs keeps a parsed manager to answer lookups by dialog name.
 * Statement order matters: a phrase joins the dialog statement last read. Parsing stops at the
 * first bad line, and the reason then holds the source's name and the line number.
 */
#include "tools/contentc/speech_source.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "sound/speech/speech_manager.h"

namespace content {

namespace {

// Words of a line: quoted names keep their spaces and backslashes.
bool split_words(const std::string& line, std::vector<std::string>& words, std::string& why) {
    // Cleared first, so a blank or comment-only line leaves no words, which read_speech takes as
    // nothing to do.
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // A # starts a comment only where a word could begin. Inside quotes or in the middle of a
        // bare word it is kept, so a#b is one word.
        if (c == '#') break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) return why = "unclosed quote", false;
            // There are no escapes here, so a quoted name cannot hold a quote. An empty pair of
            // quotes still gives a word, an empty one.
            words.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        // A bare word runs to the next blank, and a quote inside it is an ordinary character.
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        words.push_back(line.substr(i, end - i));
        i = end;
    }
    return true;
}

// True only when the whole word is a number: strtof must stop at the closing zero, so 5ms fails.
// The empty word needs its own test, because strtof stops at its end as well. out is written even
// on failure.
bool number(const std::string& w, float& out) {
    char* end = nullptr;
    out = std::strtof(w.c_str(), &end);
    return end && *end == 0 && !w.empty();
}

// Runs one of the manager's save methods, given as a member pointer, on an archive in memory and
// appends the result to out under path. A failure here adds nothing to out, but entries from
// earlier calls stay.
bool write_file(const speech::manager& m, void (speech::manager::*writer)(archive_stream&) const, bool keyed,
                const char* path, std::vector<speech_output>& out, std::string& why) {
    storage_ref storage(memory_writer::create());
    if (!storage) return why = "out of memory", false;
    {
        // The inner block drops this reference to the writer before the storage's bytes are copied
        // out.
        ref_ptr<archive_stream> w = archive_writer_create(
            storage.get(), uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0)));
        if (!w) return why = "out of memory", false;
        (m.*writer)(*w);
        // finish comes before the test of failed, so that a failure while closing the archive is
        // seen too.
        w->finish();
        if (w->failed()) return why = "out of memory while writing", false;
    }
    out.push_back(
        {path, std::vector<unsigned char>(storage->bytes(), storage->bytes() + storage->content_length())});
    return true;
}

} // namespace

// Fills m from all texts in order; names[f] labels the errors of texts[f]. On failure m keeps what
// was read before the bad line, so both callers throw it away.
bool read_speech(const std::vector<std::string>& texts, const std::vector<std::string>& names,
                 speech::manager& m, std::string& why) {
    // Declared outside the loop over the texts, so phrases at the start of one source join the
    // last dialog of the source before it.
    speech::dialog* current = nullptr;
    for (size_t f = 0; f < texts.size(); ++f) {
        std::istringstream in(texts[f]);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            ++n;
            // For the third line of a source named talk.txt the reason starts with "talk.txt:3: ".
            // A source without a name is called speech.
            const auto fail = [&](const std::string& what) {
                why = (f < names.size() ? names[f] : std::string("speech")) + ":" + std::to_string(n) + ": " +
                      what;
                return false;
            };
            std::vector<std::string> w;
            std::string bad;
            if (!split_words(line, w, bad)) return fail(bad);
            if (w.empty()) continue;
            const std::string& k = w[0];
            float a = 0, b = 0, c = 0;
            if (k == "activity") {
                // The range is tested on the float, before the cast to a byte. The cast drops a
                // fraction, so 3.7 is stored as id 3.
                if (w.size() < 3 || !number(w[2], a) || a < 0 || a >= speech::activity_end)
                    return fail("activity \"name\" id (0 to 60) [priority n] [period ms] [delay ms]");
                speech::activity act;
                act.name = str_shared(w[1].c_str());
                act.id = uint8_t(a);
                // Options come in pairs of word and number, hence the step of 2. A last word
                // without its number is refused.
                for (size_t i = 3; i < w.size(); i += 2) {
                    if (i + 1 >= w.size() || !number(w[i + 1], b) || b < 0)
                        return fail("activity word '" + w[i] + "' takes a number");
                    // A priority above 255 fails this test, matches no other name and ends as an
                    // unknown word.
                    if (w[i] == "priority" && b <= 255) {
                        act.priority = uint8_t(b);
                    } else if (w[i] == "period") {
                        act.period_ms = uint32_t(b);
                    } else if (w[i] == "delay") {
                        act.delay_ms = uint32_t(b);
                    } else {
                        return fail("unknown activity word '" + w[i] + "'");
                    }
                }
                if (!m.activities.push_back(act)) return fail("out of memory");
            } else if (k == "search") {
                if (w.size() != 4 || !number(w[1], a) || !number(w[2], b) || !number(w[3], c))
                    return fail("search x y z");
                m.settings.search_size = {a, b, c};
            } else if (k == "speakers_maximum") {
                if (w.size() != 2 || !number(w[1], a) || a < 0) return fail("speakers_maximum count");
                m.settings.speakers_maximum = uint32_t(a);
            } else if (k == "transition") {
                if (w.size() != 5 || !number(w[3], a) || !number(w[4], b))
                    return fail("transition \"from\" \"to\" min max");
                speech_transition* t = m.scheme.add_transition();
                if (!t) return fail("out of memory");
                t->from = str_shared(w[1].c_str());
                t->to = str_shared(w[2].c_str());
                t->min_delay = a;
                // Keeps the maximum from falling below the minimum: delays given as 10 5 are
                // stored as 10 and 10.
                t->max_delay = b < a ? a : b;
            } else if (k == "dialog") {
                if (w.size() < 2) return fail("dialog \"name\" ...");
                // From here on current is the new group, and the phrases that follow go to it
                // until the next dialog statement.
                current = m.scheme.add_group();
                if (!current) return fail("out of memory");
                current->name = str_shared(w[1].c_str());
                // Options take different numbers of words, so each branch moves i past its own
                // values and the loop steps over the option's name. An option whose value is
                // absent or malformed matches no branch and is reported as an unknown word.
                for (size_t i = 2; i < w.size(); ++i) {
                    if (w[i] == "group" && i + 1 < w.size()) {
                        current->group = str_shared(w[++i].c_str());
                    } else if (w[i] == "roles" && i + 1 < w.size() && number(w[i + 1], a)) {
                        ++i;
                        if (a < 1 || a > 3) return fail("a dialog has 1 to 3 roles");
                        current->roles_count = uint32_t(a);
                    } else if (w[i] == "delay" && i + 2 < w.size() && number(w[i + 1], a) &&
                               number(w[i + 2], b)) {
                        i += 2;
                        current->min_delay = a;
                        current->max_delay = b;
                        current->order_delays();
                    } else if (w[i] == "weight" && i + 1 < w.size() && number(w[i + 1], a)) {
                        ++i;
                        current->weight = a;
                    } else if (w[i] == "matchonce") {
                        current->matchonce = 1;
                    } else if (w[i] == "stop_on_noactor") {
                        current->stop_on_noactor = 1;
                    } else if (w[i] == "accepts" && i + 1 < w.size()) {
                        // Several activities are given as one word, with commas between them.
                        speech::split_groups(',', w[++i].c_str(), current->condition.activity, "contentc");
                    } else if ((w[i] == "friend" || w[i] == "mental" || w[i] == "prev_mental") &&
                               i + 1 < w.size() && number(w[i + 1], a) && a >= 0 && a <= 255) {
                        // The three condition bytes share one test for 0 to 255; the reference
                        // picks the one to set.
                        uint8_t& v = w[i] == "friend"   ? current->condition.friend_type
                                     : w[i] == "mental" ? current->condition.mental_state
                                                        : current->condition.prev_mental;
                        v = uint8_t(a);
                        ++i;
                    } else if (w[i] == "interest" && i + 1 < w.size() && number(w[i + 1], a)) {
                        current->condition.interest_type = int32_t(a);
                        ++i;
                    } else if (w[i] == "mental_time" && i + 2 < w.size() && number(w[i + 1], a) &&
                               number(w[i + 2], b)) {
                        current->condition.min_mental_time = a;
                        current->condition.max_mental_time = b;
                        i += 2;
                    } else if (w[i] == "script_only") {
                        current->script_only = 1;
                    } else {
                        return fail("unknown dialog word '" + w[i] + "'");
                    }
                }
                // Tested after the loop, since roles may stand anywhere in the line. The phrases
                // need the count, because their role numbers are checked against it.
                if (current->roles_count == 0) return fail("a dialog names its roles");
            } else if (k == "phrase") {
                if (!current) return fail("a phrase before any dialog");
                if (w.size() < 2) return fail("phrase \"name\" ...");
                speech::phrase p;
                p.phrase = str_shared(w[1].c_str());
                // The default order is the phrase's place in its dialog, read before the phrase is
                // added: the first gets 0, the second 1. An order word replaces it.
                p.order = current->phrases.size();
                for (size_t i = 2; i < w.size(); ++i) {
                    if (w[i] == "role" && i + 1 < w.size() && number(w[i + 1], a)) {
                        ++i;
                        // Roles count from 0, so a dialog with 2 roles takes role 0 or 1.
                        if (a < 0 || uint32_t(a) >= current->roles_count)
                            return fail("the role is past the dialog's roles");
                        p.role = uint32_t(a);
                    } else if (w[i] == "item" && i + 1 < w.size()) {
                        p.item_name = str_shared(w[++i].c_str());
                    } else if (w[i] == "order" && i + 1 < w.size() && number(w[i + 1], a)) {
                        ++i;
                        p.order = uint32_t(a);
                    } else if (w[i] == "mp_class" && i + 1 < w.size() && number(w[i + 1], a) && a >= 0 &&
                               a <= 255) {
                        ++i;
                        p.mp_class = uint8_t(a);
                    } else if (w[i] == "exact_role") {
                        p.exact_role = 1;
                    } else if (w[i] == "must_complete_talk") {
                        p.must_complete_talk = 1;
                    } else if (w[i] == "stop_deferred" && i + 1 < w.size() && number(w[i + 1], a)) {
                        ++i;
                        p.stop_deferred = a;
                    } else {
                        return fail("unknown phrase word '" + w[i] + "'");
                    }
                }
                // The phrase was built in a local and goes into the dialog only after all its
                // words were accepted, so a bad line adds no phrase.
                speech::phrase* added = current->add_phrase();
                if (!added) return fail("out of memory");
                *added = p;
            } else {
                return fail("unknown statement '" + k + "'");
            }
        }
    }
    return true;
}

// All sources are read before anything is written, so a bad source leaves out as it was. The chain
// of && stops at the first file that cannot be written; files before it are already in out.
bool compile_speech(const std::vector<std::string>& texts, const std::vector<std::string>& names, bool keyed,
                    std::vector<speech_output>& out, std::string& why) {
    speech::manager m;
    if (!read_speech(texts, names, m, why)) return false;
    return write_file(m, &speech::manager::save_activities, keyed, "scripts/activities_storage.bin", out,
                      why) &&
           write_file(m, &speech::manager::save_config, keyed, "scripts/speech_config_data.bin", out, why) &&
           write_file(m, &speech::manager::save_dialogs, keyed, "scripts/speech_manager.bin", out, why);
}

// Constructor and destructor are defined here, where speech::manager is a complete type. The
// header only declares it, and unique_ptr needs the whole type to delete it.
speech_dialogs::speech_dialogs() = default;
speech_dialogs::~speech_dialogs() = default;

// Reads into a fresh manager that takes the place of the held one only on success. A good read
// therefore replaces the earlier dialogs and does not add to them.
bool speech_dialogs::read(const std::vector<std::string>& texts, const std::vector<std::string>& names,
                          std::string& why) {
    auto m = std::make_unique<speech::manager>();
    if (!read_speech(texts, names, *m, why)) return false;
    manager_ = std::move(m);
    return true;
}

// As the level's dialogs answer: the phrase's number is its order in the talk.
const speech_group* speech_dialogs::find(const char* name) const {
    // There is no manager before the first good read, and then no name is found. The search is
    // linear and minds case; of two dialogs with the same name the first one wins.
    if (!manager_ || !name || !*name) return nullptr;
    for (uint32_t i = 0; i < manager_->scheme.group_count(); ++i) {
        const speech::dialog* d = manager_->scheme.group(i);
        if (d && d->name.c_str() && std::strcmp(d->name.c_str(), name) == 0) return d;
    }
    return nullptr;
}

// False when no dialog has the name; count is then left as it was.
bool speech_dialogs::phrase_count(const char* dialog, uint32_t& count) {
    const speech::dialog* d = find(dialog);
    if (!d) return false;
    count = d->phrase_count();
    return true;
}

bool speech_dialogs::role_count(const char* dialog, uint32_t& count) {
    const speech::dialog* d = find(dialog);
    if (!d) return false;
    count = d->roles_count;
    return true;
}

// index is the phrase's place in the dialog, while phrase receives its order, which the source can
// set apart. A second phrase with order 5 is found at index 1 and gives 5.
bool speech_dialogs::phrase_at(const char* dialog, uint32_t index, uint32_t& phrase, uint32_t& role) {
    const speech::dialog* d = find(dialog);
    if (!d || index >= d->phrase_count()) return false;
    phrase = d->phrases[index].get_order();
    role = d->phrases[index].get_role();
    return true;
}

} // namespace content
