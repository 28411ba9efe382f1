/*
 * Reads and writes the sequence set file, builds the run-time set from it and carries the set's
 * changing state through archives. load_from turns each file record into a sequence, adds implicit
 * ones for the skeleton's remaining motion names, sorts the name map and only then resolves links,
 * since find needs the sorted map. Sequences with parameters hold their motions as one flat grid.
 * Implicit sequences get their rates later, when make_ready can read them from the motion.
 * Sequences are identified by index at run time, but links are stored by name.
 */
#include "animation/data/sequence_set.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "animation/data/motion_set.h"
#include "animation/model/model_resource.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/containers/sort.h"
#include "core/containers/u_small_vector.h"
#include "core/log/log.h"

// ---- the file ----------------------------------------------------------------------------------

namespace {

// Serves both directions. When reading, the arrays are cleared and then grow by one element per
// record, so a count taken from the file is never used to size them up front.
bool io_record(archive_stream& ar, sequence_file_record& r) {
    const bool reading = !ar.is_writer();
    io(ar, "name", io_tagged(archive_string_kind::name, r.name));
    io(ar, "action", r.action);
    io(ar, "action_weight", r.action_weight);
    io(ar, "accrue", r.accrue);
    io(ar, "falloff", r.falloff);
    io(ar, "speed", r.speed);
    io(ar, "looped", r.looped);
    io(ar, "autoplay", r.autoplay);
    io(ar, "bonepart", r.bonepart);
    uint32_t n = r.params.size();
    io(ar, "param_cnt", n);
    if (reading) {
        r.params.clear();
        r.grid.clear();
    }
    // A record without parameters holds one motion in place of the grid, so nothing after this
    // line is read or written for it.
    if (n == 0) return io(ar, "motion", r.motion);
    char key[32];
    for (uint32_t j = 0; j < n && !ar.failed(); ++j) {
        if (reading && !r.params.resize(uint64_t(j) + 1)) return false;
        sequence_file_param& p = r.params[j];
        std::snprintf(key, sizeof key, "param%u", j);
        io(ar, key, p.name);
        std::snprintf(key, sizeof key, "param_keys%u", j);
        uint32_t count = p.keys.size();
        if (reading) p.keys.clear();
        io_array(ar, 0, key, "v_%04d", count, [&](archive_stream& rec, uint32_t i) {
            if (reading && !p.keys.resize(uint64_t(i) + 1)) return false;
            return io(rec, "value", p.keys[i]);
        });
    }
    if (ar.failed()) return false;
    uint32_t count = r.grid.size();
    return io_array(ar, 0, "motions", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        if (reading && !r.grid.resize(uint64_t(i) + 1)) return false;
        sequence_file_motion& m = r.grid[i];
        if (reading && !m.keys.resize(n)) return false;
        // Each grid entry names its cell by one key index per parameter. On writing, keys must
        // therefore already hold n entries; on reading it was just sized to n.
        for (uint32_t j = 0; j < n; ++j) {
            std::snprintf(key, sizeof key, "key%u", j);
            if (!io(rec, key, m.keys[j])) return false;
        }
        return io(rec, "motion", m.motion);
    });
}

} // namespace

bool io(archive_stream& ar, sequence_set_file& f) {
    const bool reading = !ar.is_writer();
    uint32_t count = f.sequences.size();
    if (reading) f.sequences.clear();
    io_array(ar, 0, "anim_seqs", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        if (reading && !f.sequences.resize(uint64_t(i) + 1)) return false;
        return io_record(rec, f.sequences[i]);
    });
    count = f.links.size();
    if (reading) f.links.clear();
    io_array(ar, 0, "anim_graph", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
        if (reading && !f.links.resize(uint64_t(i) + 1)) return false;
        sequence_file_link& l = f.links[i];
        io(rec, "src", l.src);
        io(rec, "dst", l.dst);
        return io(rec, "overlap", l.overlap);
    });
    return !ar.failed();
}

// ---- the set -----------------------------------------------------------------------------------

namespace {

// Gives strcmp and the log a valid string when the shared string has no text.
const char* text_of(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

// Orders by text, not by the sort_key that name_map uses. load_from needs both name lists in this
// order to merge them.
bool text_less(const str_shared& a, const str_shared& b) {
    return std::strcmp(text_of(a), text_of(b)) < 0;
}

float fade_rate(float stored) {
    // A stored 0 becomes instant_rate, while 2.5 stays as it is.
    return std::fabs(stored) < 1e-7f ? sequence_set::instant_rate : stored;
}

// The motion of a grid entry: the motion set's name table first, then a collection's pick.
uint16_t resolve_grid_motion(const skeleton* s, const str_shared& name) {
    if (!s || !s->motions()) return 0xFFFF;
    const uint16_t id = s->motions()->find(name);
    return id != 0xFFFF ? id : s->pick_motion(name);
}

} // namespace

sequence_set::~sequence_set() {
    links.free();
    name_texts.free();
    name_map.free();
    sequences.free();
    name.release();
}

// Fills one run-time record from its file record. Without a skeleton the names are kept, but
// parameter indices become 0xFFFF and no motion is requested.
void sequence_set::read_sequence(const sequence_file_record& in, sequence_record& out, const skeleton* s,
                                 anim_resource_manager* announce) {
    out.name = in.name;
    out.action = in.action;
    out.action_weight = in.action_weight;
    out.accrue = fade_rate(in.accrue);
    out.falloff = fade_rate(in.falloff);
    out.speed = in.speed;
    out.looped = in.looped;
    out.delta = in.autoplay;
    // A declared sequence has its rates and flags from the file, so it counts as ready at once,
    // and share_ready will not replace them with the motion's own.
    out.ready = true;
    out.bonepart = in.bonepart;
    out.params.clear();
    out.motions.clear();
    if (in.params.empty()) {
        out.motions.push_back(in.motion);
        const uint16_t id = s ? s->find_motion(in.motion) : 0xFFFF;
        if (id != 0xFFFF && announce) announce->request_motion(const_cast<skeleton*>(s), id);
        return;
    }
    // The cell search needs two ascending keys per axis: an axis that has not is dropped, and the
    // grid keeps the motions at its first key.
    u_small_vector<uint32_t, 8> kept;
    // Keys 0, 1, 1 fail the test because equal neighbours are not ascending. kept holds the
    // surviving axes in file order, which the grid walk below depends on.
    for (uint32_t j = 0; j < in.params.size(); ++j) {
        const u_vector<float>& k = in.params[j].keys;
        bool ascending = k.size() >= 2;
        for (uint32_t i = 1; ascending && i < k.size(); ++i)
            ascending = k[i - 1] < k[i];
        if (ascending) {
            kept.push_back(j);
            continue;
        }
        log_printf("!A Sequence '%s' of set '%s': axis %u (%u keys) dropped, its keys must be at least two "
                   "and ascending.",
                   text_of(in.name), text_of(name), j, k.size());
    }
    // A grid too large to be meant leaves one empty motion: the players then find nothing to play
    // rather than reading past the grid.
    uint64_t cells = 1;
    for (uint32_t j : kept) {
        cells *= in.params[j].keys.size();
        if (cells > grid_limit) break;
    }
    if (cells > grid_limit || !out.params.resize(kept.size()) || !out.motions.resize(uint32_t(cells))) {
        log_printf("!A Sequence '%s' of set '%s' has a damaged grid.", text_of(in.name), text_of(name));
        out.params.clear();
        out.motions.resize(1);
        return;
    }
    for (uint32_t j = 0; j < kept.size(); ++j) {
        sequence_param& p = out.params[j];
        // The run-time axes are packed: j counts kept axes, and kept[j] leads back to the file's
        // axis.
        const sequence_file_param& f = in.params[kept[j]];
        p.keys.assign(f.keys.begin(), f.keys.end());
        p.param_index = s ? s->find_param(f.name) : 0xFFFF;
    }
    for (const sequence_file_motion& m : in.grid) {
        // Such an entry cannot be placed, since it does not give one index for each of the file's
        // axes.
        if (m.keys.size() != in.params.size()) continue;
        uint64_t at = 0, stride = 1;
        bool inside = true;
        // j walks the file's axes and kj the kept ones, moving on only when the two meet.
        for (uint32_t j = 0, kj = 0; inside && j < m.keys.size(); ++j) {
            const uint32_t c = in.params[j].keys.size();
            if (kj >= kept.size() || kept[kj] != j) {
                // On a dropped axis only the first key's motions stay.
                inside = m.keys[j] == 0;
            } else if (m.keys[j] >= c) {
                log_printf("!A Sequence '%s' of set '%s': key%u %u is past its axis's %u keys, motion '%s' "
                           "dropped.",
                           text_of(in.name), text_of(name), j, m.keys[j], c, text_of(m.motion));
                inside = false;
            } else {
                // The first kept axis varies fastest. With axes of 3 and 2 keys, the entry (2, 1)
                // lands at 2 x 1 + 1 x 3 = 5, the last of six cells.
                at += m.keys[j] * stride;
                stride *= c;
                ++kj;
            }
        }
        if (!inside) continue;
        // Of two entries for the same cell the later one wins. A cell that no entry names keeps an
        // empty motion name.
        out.motions[uint32_t(at)] = m.motion;
        const uint16_t id = resolve_grid_motion(s, m.motion);
        if (id != 0xFFFF && announce) announce->request_motion(const_cast<skeleton*>(s), id);
    }
}

void sequence_set::load(archive_stream* ar, const model_resource* model, anim_resource_manager* announce) {
    load_from(ar, model ? model->skeleton_ref.get() : nullptr, announce);
}

void sequence_set::load(archive_stream* ar, const skeleton& s, anim_resource_manager* announce) {
    load_from(ar, &s, announce);
}

// Both sources are optional: without an archive the set consists of the skeleton's names alone,
// and without a skeleton only of the declared sequences.
void sequence_set::load_from(archive_stream* ar, const skeleton* s, anim_resource_manager* announce) {
    from_file = ar != nullptr;
    name_list all;
    if (s) s->list_motion_names(all);
    shell_sort(all.data(), all.size(), text_less);

    sequence_set_file file;
    if (ar) io(*ar, file);
    sequences.reserve(uint64_t(file.sequences.size()) + all.size());
    name_list declared;
    for (uint32_t i = 0; i < file.sequences.size(); ++i) {
        if (!sequences.resize(uint64_t(i) + 1)) break;
        sequence_record& q = sequences[i];
        read_sequence(file.sequences[i], q, s, announce);
        q.index = i;
        // Counts the axes left after dropping, not those in the file. Implicit sequences have none
        // and cannot raise it.
        if (q.params.size() > max_param_count) max_param_count = q.params.size();
        declared.push_back(q.name);
    }
    shell_sort(declared.data(), declared.size(), text_less);

    // The skeleton's names that no declared sequence takes, each once, become implicit sequences.
    uint32_t d = 0;
    const char* last = nullptr;
    const str_shared bonepart_default("default");
    // Both lists are sorted by text, so d only moves forward. With motions idle, run, run, walk
    // and run declared, idle and walk become sequences and both runs are passed over.
    for (const str_shared& n : all) {
        while (d < declared.size() && text_less(declared[d], n))
            ++d;
        if (d < declared.size() && !text_less(n, declared[d])) continue;
        if (last && std::strcmp(last, text_of(n)) == 0) continue;
        last = text_of(n);
        // Only the name, index, bonepart and motion are set here; make_ready can take the rates
        // and flags from the motion.
        sequence_record q;
        q.index = sequences.size();
        q.name = n;
        q.bonepart = bonepart_default;
        if (!q.motions.push_back(n) || !sequences.push_back(static_cast<sequence_record&&>(q))) break;
    }

    // Built after the implicit sequences are added, so that links can name them as well, and
    // sorted before the first call of find below.
    name_map.reserve(sequences.size());
    name_texts.reserve(uint64_t(sequences.size()) + 1);
    for (const sequence_record& q : sequences) {
        name_map.push_back(name_entry{q.name, q.index});
        name_texts.push_back(name_text{q.name.c_str(), q.index});
    }
    // A null entry closes the list.
    name_texts.push_back(name_text{nullptr, 0});
    shell_sort(name_map.data(), name_map.size(), [](const name_entry& a, const name_entry& b) {
        return a.name.sort_key() < b.name.sort_key();
    });

    links.reserve(file.links.size());
    char buf[1024];
    // Looks up a family member: base "walk" and k = 3 give "walk3", or none when the set has no
    // such sequence.
    const auto numbered = [&](const str_shared& base, uint32_t k) {
        std::snprintf(buf, sizeof buf, "%s%d", text_of(base), int(k));
        return find(str_shared(buf));
    };
    for (const sequence_file_link& l : file.links) {
        const uint32_t a = find(l.src), b = find(l.dst);
        if (add_link(a, b, l.overlap, announce)) continue;
        if (a == none && b == none) {
            // Numbered families: a missing member links to the last member of the other family.
            uint32_t pa = none, pb = none;
            // Members with the same number are paired. With run0, run1 and stop0, the first round
            // links run0 to stop0 and the second links run1 to stop0 as well, since pb still holds
            // it. Rounds where both members are missing add nothing and carry pa and pb on
            // unchanged.
            for (uint32_t k = 0; k < 10; ++k) {
                uint32_t ak = numbered(l.src, k), bk = numbered(l.dst, k);
                if (!add_link(ak, bk, l.overlap, announce)) {
                    if (add_link(ak, pb, l.overlap, announce)) {
                        bk = pb;
                    } else {
                        bk = add_link(pa, bk, l.overlap, announce) ? bk : pb;
                        ak = pa;
                    }
                }
                pa = ak;
                pb = bk;
            }
        } else if (a == none) {
            // One end exists under its plain name and is linked with each numbered member found
            // for the other. add_link refuses the numbers that do not exist, so gaps do no harm.
            for (uint32_t k = 0; k < 10; ++k)
                add_link(numbered(l.src, k), b, l.overlap, announce);
        } else {
            for (uint32_t k = 0; k < 10; ++k)
                add_link(a, numbered(l.dst, k), l.overlap, announce);
        }
    }
}

// Binary search for the first entry whose key is not below the wanted one. The name comparison at
// the end turns a near miss into none, and an empty map gives none too.
uint32_t sequence_set::find(const str_shared& n) const {
    uint32_t lo = 0, hi = name_map.size();
    const uint64_t key = n.sort_key();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (name_map[mid].name.sort_key() < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < name_map.size() && name_map[lo].name == n ? name_map[lo].index : none;
}

void sequence_set::announce_single(uint32_t index, anim_resource_manager* announce) const {
    if (!announce || index >= sequences.size()) return;
    const sequence_record& q = sequences[index];
    // Grids of several motions are passed over here, as read_sequence has already requested
    // theirs. Implicit sequences are not requested when they are made, so a link or a prefetch
    // does it.
    if (q.motions.size() == 1) announce->request_motion_name(q.motions[0]);
}

// Returns false when either end is missing, which load_from uses to try the numbered names next.
// Repeated links are not merged.
bool sequence_set::add_link(uint32_t src, uint32_t dst, float overlap, anim_resource_manager* announce) {
    if (src == none || dst == none || src >= sequences.size() || dst >= sequences.size()) return false;
    announce_single(src, announce);
    announce_single(dst, announce);
    return links.push_back(sequence_link{src, dst, overlap}) != nullptr;
}

void sequence_set::prefetch_sequence(uint32_t index, anim_resource_manager& announce) const {
    announce_single(index, &announce);
}

void sequence_set::make_ready(sequence_record& q, const model_resource* model, bool load) {
    if (model && model->skeleton_ref) make_ready(q, *model->skeleton_ref, load);
}

// Takes rates and flags from the first motion, which stands for the whole grid. If that motion is
// unknown or not available, the sequence is left untouched and a later call can try again.
void sequence_set::make_ready(sequence_record& q, const skeleton& sk, bool load) {
    const skeleton* s = &sk;
    if (!s || q.motions.empty() || !s->motions()) return;
    const uint16_t id = resolve_grid_motion(s, q.motions[0]);
    if (id == 0xFFFF) return;
    motion_set* set = const_cast<motion_set*>(s->motions());
    const motion* m = set->get(id);
    // Without load, only a motion that the set already has is used.
    if (!m && load) m = set->acquire(id);
    if (!m) return;
    // A motion without rates of its own fades at once, as a file's rate of 0 does: a rate of 0
    // would never fade in or out.
    q.accrue = m->accrue >= 1000.0f ? instant_rate : fade_rate(m->accrue);
    q.falloff = m->falloff >= 1000.0f ? instant_rate : fade_rate(m->falloff);
    q.delta = (m->flags & motion_flag_delta) != 0;
    q.looped = m->looped();
    q.ready = true;
}

// Pairs sequences by index, so both sets should list them in the same order. The other set only
// tells which ones to try; the values are read again from the motion, and nothing is loaded for
// it.
void sequence_set::share_ready(const sequence_set& other, const model_resource* model) {
    const uint32_t n = sequences.size() < other.sequences.size() ? sequences.size() : other.sequences.size();
    for (uint32_t i = 0; i < n; ++i)
        if (other.sequences[i].ready && !sequences[i].ready) make_ready(sequences[i], model, false);
}

// Saves or restores what can change after loading. Sequences are matched by position, so a set
// with more of them than were stored keeps its own values for the rest.
bool sequence_set::io_state(archive_stream& ar) {
    const bool reading = !ar.is_writer();
    uint32_t count = sequences.size();
    io(ar, "_sequences", count);
    for (uint32_t i = 0; i < count && !ar.failed(); ++i) {
        // Stored sequences the set no longer has are read and dropped.
        sequence_record scratch;
        sequence_record& q = i < sequences.size() ? sequences[i] : scratch;
        io(ar, "_accrue", q.accrue);
        io(ar, "_falloff", q.falloff);
        io(ar, "_looped", q.looped);
        io(ar, "_ready", q.ready);
        io(ar, "_delta", q.delta);
    }
    uint32_t link_count = links.size();
    io(ar, "_graph", link_count);
    if (reading) links.clear();
    for (uint32_t i = 0; i < link_count && !ar.failed(); ++i) {
        str_shared src, dst;
        float overlap = 0.0f;
        if (!reading) {
            const sequence_link& l = links[i];
            // Names are stored instead of indices, so a link finds its sequences again even if
            // their positions have changed.
            if (l.src < sequences.size()) src = sequences[l.src].name;
            if (l.dst < sequences.size()) dst = sequences[l.dst].name;
            overlap = l.overlap;
        }
        io(ar, "src", io_crc(src));
        io(ar, "dst", io_crc(dst));
        io(ar, "overlap", overlap);
        // find gives none for a name the set no longer has; such links are still added here and
        // removed below.
        if (reading && !ar.failed() && !links.push_back(sequence_link{find(src), find(dst), overlap})) break;
    }
    if (reading) {
        // A link whose end is gone takes the last link's place.
        for (uint32_t i = 0; i < links.size();) {
            if (links[i].src != none && links[i].dst != none) {
                ++i;
                continue;
            }
            // i stays put because the link moved in has not been tested yet. From A, x, y, B with
            // x and y gone, B takes the place of x, then y is overwritten by itself and popped,
            // leaving A, B. The order of links is not kept in general.
            links[i] = links[links.size() - 1];
            links.pop_back();
        }
    }
    io(ar, "_max_param_cnt", max_param_count);
    return !ar.failed();
}
