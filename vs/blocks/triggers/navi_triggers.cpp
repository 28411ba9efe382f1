/*
 * Runs script blocks in which a player picks one entry from a list of objects, persons or cameras,
 * and signals or switches views for the pick. Input and focus reports arrive through the listener
 * registration with the trigger sources; they end in select() or use(), which fire the pins of the
 * record concerned. The camera block instead hands a watcher and a camera to the engine
 * operations. Variable-length lists are vectors of owned pointers resized through one helper, and
 * per-record inputs carry their block and index, so a record must keep its position. Loading reads
 * a count, sizes the list, reads the records, then reads a second count that has the last word. A
 * registered listener has to be withdrawn before its block dies.
 */
#include "vs/blocks/triggers/navi_triggers.h"

#include <cstdio>
#include <new>

#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "vs/blocks/engine_actions.h"
#include "vs/blocks/logic/logic_services.h"
#include "vs/blocks/triggers/event_triggers.h"
#include "vs/u_vs_core/block_fields.h"

namespace {

// The vector holds raw pointers, so letting go of its storage alone would leak the records; they
// are deleted first, from the last to the first.
template <class T> void free_all(u_vector<T*>& v) {
    for (uint32_t i = v.size(); i-- > 0;)
        delete v[i];
    v.free();
}

// Grows or shrinks a vector of owned records to n; a grown record comes from make(index). False,
// with the vector as it was, when memory runs out.
template <class T, class Make> bool resize_owned(u_vector<T*>& v, uint32_t n, Make&& make) {
    // Shrinking needs no memory and so cannot fail, which the rollback in
    // navi_trigger::resize_objects relies on. Going from 5 to 3 deletes records 4 and 3, then
    // drops their pointers.
    if (n < v.size()) {
        for (uint32_t i = v.size(); i-- > n;)
            delete v[i];
        v.resize(n);
        return true;
    }
    // Room is reserved before any record is made, so the commonest failure leaves nothing to undo.
    if (n > v.size() && !v.reserve(n)) return false;
    const uint32_t before = v.size();
    while (v.size() < n) {
        T* r = make(v.size());
        if (!r || !v.push_back(r)) {
            // The first delete covers a record that was made but not stored, and does nothing on
            // null. The loop then removes what this call added: growing from 2 to 5 and failing at
            // index 4 deletes records 3 and 2 and ends at size 2 again.
            delete r;
            for (uint32_t i = v.size(); i-- > before;)
                delete v[i];
            v.resize(before);
            return false;
        }
    }
    return true;
}

void copy_link(uobject_link& d, const uobject_link& s) {
    d.link = s.link;
    d.id = s.id;
    d.valid = s.valid;
}

// The input names are numbered in buffers of this size.
using pin_name = char[64];

// The handlers from here down cast the block without a check. That holds because each is bound in
// one class alone, which passes itself: this one in navi_trigger::resize_objects, the others in
// menu_trigger::resize_more, coop_person_trigger::bind_persons and
// spectator_cameras::resize_cameras. A handler bound from another class would turn the cast into
// undefined behaviour.
void sel_handler(vs_block* b, int32_t i, bool) {
    static_cast<navi_trigger*>(b)->select(uint32_t(i));
}
// Serves both "Activate object" and "Deactivate object"; the value given at binding tells which of
// the two was fired.
void menu_flag_handler(vs_block* b, int32_t i, bool on) {
    auto* m = static_cast<menu_trigger*>(b);
    if (i >= 0 && uint32_t(i) < m->menu_inputs.size()) m->menu_inputs[uint32_t(i)]->flag = on ? 1 : 0;
}
void person_handler(vs_block* b, int32_t i, bool on) {
    auto* c = static_cast<coop_person_trigger*>(b);
    if (i >= 0 && uint32_t(i) < coop_person_trigger::person_count) c->persons[i].locked = on ? 1 : 0;
}
void camera_off_handler(vs_block* b, int32_t i, bool on) {
    if (i >= 0) static_cast<spectator_cameras*>(b)->set_camera_off(uint32_t(i), on);
}
void camera_activate_handler(vs_block* b, int32_t i, bool) {
    if (i >= 0) static_cast<spectator_cameras*>(b)->make_current(uint32_t(i));
}

// Collects from for_each_target: the first reference that is not empty stays and later ones are
// ignored, so a pin linked to several entities counts as linked to one.
struct first_entity_of {
    weak_ref found;
    void take(const weak_ref& e) {
        if (found.empty()) found = e;
    }
};
// The delegate points at a collector on this stack frame and is good only for the length of the
// call. An empty result means the pin gave no entity; a result that is not empty may still be
// dead, so callers that need a living one ask is_alive().
weak_ref first_entity(vs_block& b, const pin_output& pin) {
    first_entity_of f;
    b.for_each_target(pin, delegate(&f, member_function<&first_entity_of::take>()), false);
    return f.found;
}

} // namespace

// Weighs a count read from a file before memory is taken for it. With min_bytes 2, a count of 300
// needs 600 bytes left in the stream; with 0 just the limit of 65535 applies, which suits a count
// that comes after its records. The product is formed in 64 bits so that it cannot wrap. A refusal
// is logged here, so callers simply return.
bool navi_count_fits(vs_block& b, archive_stream& ar, const char* key, uint32_t count, uint32_t min_bytes) {
    const uint64_t need = uint64_t(count) * min_bytes;
    if (count <= 0xFFFF && need <= ar.bytes_left(0)) return true;
    log_count_refused(b, key, count);
    return false;
}

// The block's position is found by walking its container. It stays 0 without a container, and
// equals the block count when the container does not list the block. The c_str() tests keep a null
// pointer away from "%s".
void log_count_refused(vs_block& b, const char* key, uint32_t count) {
    vs_container* c = b.owner_container();
    const str_shared script = c ? c->name : str_shared();
    uint32_t index = 0;
    if (c)
        while (index < c->block_count() && c->block_at(index) != &b)
            ++index;
    const str_shared cls = b.class_name();
    log_printf("! script '%s': block %u ('%s'): %s %u too large", script.c_str() ? script.c_str() : "", index,
               cls.c_str() ? cls.c_str() : "", key, count);
}

namespace {

// A trigger's counted list of object records: the count before the records (refused when the
// bytes left cannot hold two a record, or the list cannot grow), each record's fields through
// `record(i, key)` (key a buffer for its names), then the count after them, to which a reader
// sizes the list again when it differs.
template <class trigger, class size_fn, class record_io>
void io_counted_records(trigger& t, archive_stream& ar, size_fn size, record_io record) {
    // The count travels in a local, so a refused value never reaches objects_count and the trigger
    // keeps matching its list.
    uint32_t count = t.objects_count;
    io(ar, "objects_count_pre", count);
    // On a refusal the list stays as it was, and neither the records nor the closing count are
    // read.
    if (!ar.is_writer() &&
        (!navi_count_fits(t, ar, "objects_count_pre", count, 2) || !t.resize_entries(count)))
        return;
    for (uint32_t i = 0; i < size(); ++i) {
        pin_name k;
        record(i, k);
    }
    count = t.objects_count;
    io(ar, "objects_count", count);
    // The closing count wins. An opening count of 3 with a closing 2 drops the last record just
    // read; 2 with a closing 3 adds a record with default fields. No bytes are demanded for it
    // because the records already lie behind.
    if (!ar.is_writer() && count != t.objects_count && navi_count_fits(t, ar, "objects_count", count, 0))
        t.resize_entries(count);
}

} // namespace

// ---- indexed input ------------------------------------------------------------------------------------

indexed_input::indexed_input() : input(this, member_function<&indexed_input::on_input>()) {}

// The block is a plain pointer and the index is fixed here. This works because the record is owned
// by that same block and never moves to another place in its list; a clone needs records bound to
// itself.
void indexed_input::bind(vs_block* b, int32_t i, handler h, bool on_value) {
    block = b;
    index = i;
    call = h;
    on = on_value;
}

// An input that was never bound does nothing when fired.
void indexed_input::on_input() {
    if (block && call) call(block, index, on);
}

// ---- navi trigger -------------------------------------------------------------------------------------

navi_trigger::object_entry::~object_entry() {
    use_out.reset();
    deactivate_out.reset();
    activate_out.reset();
    entity_link.reset();
    object_link.reset();
}

navi_trigger::navi_trigger() : force_use_input(this, member_function<&navi_trigger::force_use>()) {}

navi_trigger::~navi_trigger() {
    // The registration goes first, so that no report arrives while the records and pins are being
    // torn down.
    if (registered)
        if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_navi_listener(this);
    free_records();
    back.reset();
    target.reset();
}

// Looked up anew for each action instead of being kept, so a changed link or a dead entity takes
// effect at once. Callers read an empty result as "nobody navigates": without a sources service,
// or when the target is not a creature, the block ignores input.
weak_ref navi_trigger::navigator() {
    const weak_ref p = first_entity(*this, target);
    vs_trigger_sources* s = vs_get_trigger_sources();
    return s && p.is_alive() && s->is_creature(p) ? p : weak_ref();
}

// Takes a signed index so that callers can pass -1, the value for no selection, and get an empty
// reference. The link is resolved on each call, so an entity that appears later is still found.
weak_ref navi_trigger::live_entity(int32_t index) {
    if (index < 0 || uint32_t(index) >= object_entries.size()) return weak_ref();
    uobject_link& l = object_entries[uint32_t(index)]->object_link;
    return l.resolve() && l.link.is_alive() ? l.link : weak_ref();
}

void navi_trigger::activate() {
    trigger_abstract::activate();
    vs_trigger_sources* s = vs_get_trigger_sources();
    // The result of the call is kept, so a registration that failed is tried again at the next
    // activate() or start(), and one that succeeded is not repeated.
    if (!registered && s) registered = s->add_navi_listener(this);
    // Without a navigator the block stays registered but does not begin to listen.
    if (navigator().empty()) return;
    // Without a stored selection the first the steps reach (a menu passes over disabled objects).
    const int32_t first = current_object < 0 ? next_index(true) : current_object;
    // With no selection and the plain list, next_index(true) gives 0, and select(0) fires "Object
    // 1 activate". A stored selection is already current, so select() returns at once and no pin
    // fires.
    if (first >= 0) select(uint32_t(first));
    listening = 1;
}

void navi_trigger::deactivate() {
    // The registration is kept for a later activation; the destructor withdraws it.
    if (!navigator().empty()) listening = 0;
}

void navi_trigger::start() {
    stopped = false;
    vs_trigger_sources* s = vs_get_trigger_sources();
    // Covers a block whose listening flag came from a saved state: activate() has not run on it,
    // so it has no registration yet.
    if (listening && !registered && s) registered = s->add_navi_listener(this);
}

void navi_trigger::stop() {
    // Only a mark that start() clears; the selection, the listening flag and the registration all
    // outlast a stop.
    stopped = true;
}

void navi_trigger::load_state(archive_stream& ar) {
    trigger_abstract::load_state(ar);
    // The flag is stored but the registration is not; start() makes it again from the flag.
    io(ar, "listening", listening);
}

void navi_trigger::save_state(archive_stream& ar) {
    trigger_abstract::save_state(ar);
    io(ar, "listening", listening);
}

void navi_trigger::force_use() {
    // With no selection the index is -1, for which use() finds no entity and does nothing.
    if (hears() && !navigator().empty()) use(current_object);
}

// Moves the selection and fires the pins in a fixed order, the old object's first: going from
// index 1 to 2 fires "Object 2 deactivate", then "Object 3 activate". Choosing the current object
// again, or an index past the list, has no effect, so repeated input does not fire the pins twice.
void navi_trigger::select(uint32_t index) {
    if (index >= object_entries.size() || int32_t(index) == current_object) return;
    if (current_object >= 0 && uint32_t(current_object) < object_entries.size())
        object_entries[uint32_t(current_object)]->deactivate_out.signal();
    object_entries[index]->activate_out.signal();
    current_object = int32_t(index);
    const weak_ref e = live_entity(int32_t(index));
    // The selection moves even to an object with no living entity; only the notice to the trigger
    // sources needs one.
    if (!e.empty())
        if (vs_trigger_sources* s = vs_get_trigger_sources()) s->navi_notify(navigator(), e, false);
}

// Announces the use but does not fire the pin itself. The report goes out through navi_focus(),
// and this block handles it directly only when it is not registered, there is no service, or that
// call returns false. The use pin is fired in on_navi_focus().
void navi_trigger::use(int32_t index) {
    const weak_ref e = live_entity(index);
    if (e.empty()) return;
    const weak_ref p = navigator();
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (s) s->navi_notify(p, e, true);
    if (!registered || !s || !s->navi_focus(p, e, true)) on_navi_focus(p, e, true);
}

// Wraps at both ends: with three objects, forward from 2 gives 0, and backward from 0 or from -1
// gives 2. An empty list returns the current value unchanged, so callers have to test for a
// negative result.
int32_t navi_trigger::next_index(bool forward) const {
    const int32_t n = int32_t(object_entries.size());
    if (n == 0) return current_object;
    if (forward) return current_object + 1 >= n ? 0 : current_object + 1;
    return current_object <= 0 ? n - 1 : current_object - 1;
}

void navi_trigger::step(bool forward) {
    // Blocks stepping by keys and axes only; the "Select object" inputs, focus reports and
    // on_navi_select() still change the selection.
    if (ignore_select_input) return;
    const int32_t next = next_index(forward);
    if (next >= 0) select(uint32_t(next));
}

// Returns true when the block takes the input and false when it leaves it alone. The order of the
// tests matters: whatever is refused before last_input_ms is written does not delay the next
// input. The key is tried before the action, and a known key returns at once, so an event that
// carries both steps only once.
bool navi_trigger::on_navi_input(uint32_t action, uint32_t key) {
    if (!hears() || navigator().empty()) return false;
    // The console's key stays the level's.
    if (action == 39) return false;
    const uint32_t now = vs_game_time();
    // Zero means no input so far. The unsigned difference stays right when the clock wraps: from
    // 0xFFFFFFF0 to 0x10 it gives 32.
    if (last_input_ms != 0 && now - last_input_ms < step_ms) return false;
    // An Escape with no "Back" is the game's, and leaves the step gap alone.
    if ((key == 1 || key == 268) && back.empty()) return false;
    // From here on the input counts towards the gap, even when neither switch below knows it.
    last_input_ms = now;
    switch (key) {
    case 1:
    case 268:
        back.signal();
        return true;
    case 28:
    case 57:
    case 267:
        use(current_object);
        return true;
    case 240:
        // Uses the object last focused, not the selected one; after a focus on something outside
        // the list hovered is -1 and nothing happens.
        use(hovered);
        return true;
    case 200:
    case 203:
    case 257:
    case 259:
        step(false);
        return true;
    case 205:
    case 208:
    case 258:
    case 260:
        step(true);
        return true;
    default:
        break;
    }
    // Reached only for keys the first switch does not list. An action unknown here as well is
    // still reported as taken.
    switch (action) {
    case 3:
        step(false);
        break;
    case 4:
        step(true);
        break;
    case 35:
    case 67:
    case 81:
    case 82:
        use(current_object);
        break;
    default:
        break;
    }
    return true;
}

// Turns a deflection into the same calls the keys make. Values within 0.001 of zero are ignored; x
// = 0.5 sends key 205, a step forward, and y = 0.5 sends key 257, a step back. When both axes are
// deflected x goes first, and the step gap in on_navi_input() decides whether y still counts.
void navi_trigger::on_navi_axes(float x, float y) {
    if (x > 0.001f || x < -0.001f) {
        if (x >= 0)
            on_navi_input(4, 205);
        else
            on_navi_input(3, 203);
    }
    if (y > 0.001f || y < -0.001f) {
        if (y >= 0)
            on_navi_input(1, 257);
        else
            on_navi_input(2, 258);
    }
}

// Handles a report that a user looks at or uses an entity. Identity is judged by the object
// pointers, and reports about anyone but this block's navigator are dropped. The entity is then
// matched against the list, where the first record that links to it wins if several do.
void navi_trigger::on_navi_focus(const weak_ref& user, const weak_ref& entity, bool used) {
    const weak_ref p = navigator();
    if (p.empty() || p.get<ref_counted>() != user.get<ref_counted>()) return;
    int32_t found = -1;
    for (uint32_t i = 0; i < object_entries.size() && found < 0 && entity.is_alive(); ++i) {
        const weak_ref e = live_entity(int32_t(i));
        if (!e.empty() && e.get<ref_counted>() == entity.get<ref_counted>()) found = int32_t(i);
    }
    // An entity outside the list, or a dead one, clears the hover but leaves the selection where
    // it was.
    if (found < 0) {
        hovered = -1;
        return;
    }
    // A disabled object changes neither the selection nor the hover.
    if (!enabled(uint32_t(found))) return;
    // Pins fire only while the block hears and the object's entity lives. The selection below
    // follows the focus regardless, so it is up to date when the block starts hearing.
    auto fires = [&](int32_t i) { return i >= 0 && hears() && !live_entity(i).empty(); };
    // A report on another object only selects it, even when it is a use. With object 1 current, a
    // use of object 3 fires "Object 1 deactivate" and "Object 3 activate"; the next use of object
    // 3 fires "Object 3 use".
    if (found != current_object) {
        if (fires(current_object)) object_entries[uint32_t(current_object)]->deactivate_out.signal();
        current_object = found;
        if (fires(found)) object_entries[uint32_t(found)]->activate_out.signal();
    } else if (used && fires(found)) {
        object_entries[uint32_t(found)]->use_out.signal();
    }
    hovered = current_object;
}

void navi_trigger::on_navi_select(const weak_ref& user, int32_t index) {
    const weak_ref p = navigator();
    // Only the lower bound is checked here, before the cast to unsigned; select() refuses an index
    // past the end.
    if (!hears() || p.empty() || p.get<ref_counted>() != user.get<ref_counted>() || index < 0) return;
    select(uint32_t(index));
}

void navi_trigger::free_records() {
    free_all(select_inputs);
    free_all(object_entries);
}

// Keeps the select inputs, the object records and a derived class's own list at one length, which
// lets the rest of the code use an index of one in another. objects_count is set last, once all of
// them have the new size.
bool navi_trigger::resize_objects(uint32_t n) {
    const uint32_t old = objects_count;
    auto make_select = [this](uint32_t i) {
        select_record* r = new (std::nothrow) select_record;
        if (r) r->select.bind(this, int32_t(i), sel_handler, true);
        return r;
    };
    auto make_entry = [](uint32_t) { return new (std::nothrow) object_entry; };
    if (!resize_owned(select_inputs, n, make_select)) return false;
    if (!resize_owned(object_entries, n, make_entry) || !resize_more(n)) {
        // Only growth can fail, so going back to the old length is a shrink and needs no memory.
        // The list behind resize_more() is not touched here, as resize_owned() restores the list
        // it failed on.
        resize_owned(select_inputs, old, make_select);
        resize_owned(object_entries, old, make_entry);
        return false;
    }
    objects_count = n;
    return true;
}

// Kept apart from enumerate_inputs() so that the menu can list these first and add its own. Names
// count from 1 while indexes count from 0. Each name sits in a buffer that lives for one turn of
// the loop, so a visitor that keeps a name has to copy it.
void navi_trigger::enumerate_navi_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    for (uint32_t i = 0; i < select_inputs.size(); ++i) {
        pin_name n;
        std::snprintf(n, sizeof n, "Select object %u", i + 1);
        visit(user, &select_inputs[i]->select.input, n);
    }
    visit(user, &force_use_input, "Force use");
}

void navi_trigger::enumerate_inputs(pin_visitor visit, void* user) {
    enumerate_navi_inputs(visit, user);
}

void navi_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    for (uint32_t i = 0; i < object_entries.size(); ++i) {
        object_entry& e = *object_entries[i];
        pin_name a, d, u;
        std::snprintf(a, sizeof a, "Object %u activate", i + 1);
        std::snprintf(d, sizeof d, "Object %u deactivate", i + 1);
        std::snprintf(u, sizeof u, "Object %u use", i + 1);
        visit(user, &e.activate_out, a);
        visit(user, &e.deactivate_out, d);
        visit(user, &e.use_out, u);
    }
    visit(user, &target, "target");
    visit(user, &back, "Back");
}

// A selection past the objects read (or before the first) is none.
void navi_trigger::io_objects(archive_stream& ar, uint16_t version) {
    // The records are handled in a function of their own so that the check below also runs after
    // an early return. A stored selection of 5 with three records becomes -1.
    io_object_records(ar, version);
    if (!ar.is_writer() && (current_object < -1 || current_object >= int32_t(object_entries.size())))
        current_object = -1;
}

void navi_trigger::io_object_records(archive_stream& ar, uint16_t version) {
    io(ar, "current_object", current_object);
    uint32_t count = objects_count;
    io(ar, "objects_count_pre", count);
    if (!ar.is_writer()) {
        if (!navi_count_fits(*this, ar, "objects_count_pre", count, 2) || !resize_objects(count)) return;
    }
    for (uint32_t i = 0; i < object_entries.size(); ++i) {
        object_entry& e = *object_entries[i];
        pin_name k;
        std::snprintf(k, sizeof k, "object_%u_name", i + 1);
        io(ar, k, e.object_name);
        std::snprintf(k, sizeof k, "object_%u_link", i + 1);
        io(ar, k, io_link(e.object_link));
        // The entity name and link exist only from version 4 on; in older data the next record
        // follows at once.
        if (version < 4) continue;
        std::snprintf(k, sizeof k, "entity_%u_name", i + 1);
        io(ar, k, e.entity_name);
        std::snprintf(k, sizeof k, "entity_%u_link", i + 1);
        io(ar, k, io_link(e.entity_link));
    }
    count = objects_count;
    io(ar, "objects_count", count);
    // The closing count decides the final length, as in io_counted_records(), but through
    // resize_objects(), which keeps the parallel lists together.
    if (!ar.is_writer() && count != objects_count) {
        if (!navi_count_fits(*this, ar, "objects_count", count, 0) || !resize_objects(count)) return;
    }
    io(ar, "ignore_select_input", ignore_select_input);
}

void navi_trigger::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    io_objects(ar, version);
}

void navi_trigger::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    // The highest version number passes every version test, so a save writes the entity fields as
    // well.
    io_objects(ar, 0xFFFF);
}

// The target is copied before the records are made and the rest after, so when memory runs out the
// clone has its target but keeps its own records and selection. The registration and the hover are
// not taken over here; a clone registers when it is activated or started.
void navi_trigger::copy_from(const navi_trigger& o) {
    if (&o == this) return;
    copy_base(o);
    target.assign(o.target.begin(), o.target.end());
    // Records of its own, bound to this block, one per source record.
    if (!resize_objects(o.objects_count)) return;
    back.assign(o.back.begin(), o.back.end());
    for (uint32_t i = 0; i < object_entries.size(); ++i) {
        object_entry& d = *object_entries[i];
        const object_entry& s = *o.object_entries[i];
        d.object_name = s.object_name;
        d.entity_name = s.entity_name;
        copy_link(d.object_link, s.object_link);
        copy_link(d.entity_link, s.entity_link);
        d.activate_out.assign(s.activate_out.begin(), s.activate_out.end());
        d.deactivate_out.assign(s.deactivate_out.begin(), s.deactivate_out.end());
        d.use_out.assign(s.use_out.begin(), s.use_out.end());
    }
    // Copied after the records, so the index refers to an entry that exists.
    current_object = o.current_object;
    ignore_select_input = o.ignore_select_input;
}

// ---- menu trigger ----------------------------------------------------------------------------------------

menu_trigger::~menu_trigger() {
    free_all(menu_inputs);
    for (menu_entry& e : menu_entries)
        e.link.reset();
    menu_entries.free();
}

// Looks for the next enabled object and, unlike the plain list, stops at the ends. With four
// objects and index 2 disabled, forward from 1 gives 3, and forward from 3 gives 3 again, which
// select() ignores. Without a selection the search starts at the first or the last object; if none
// is enabled the result stays -1.
int32_t menu_trigger::next_index(bool forward) const {
    const int32_t n = int32_t(object_entries.size());
    const int32_t d = forward ? 1 : -1;
    for (int32_t i = current_object < 0 ? (forward ? 0 : n - 1) : current_object + d; i >= 0 && i < n; i += d)
        if (enabled(uint32_t(i))) return i;
    return current_object;
}

// Called from resize_objects(), so there is one menu record for each object. Both inputs of a
// record share an index and a handler and differ only in the value they pass.
bool menu_trigger::resize_more(uint32_t n) {
    return resize_owned(menu_inputs, n, [this](uint32_t i) {
        menu_record* r = new (std::nothrow) menu_record;
        if (r) {
            r->activate.bind(this, int32_t(i), menu_flag_handler, true);
            r->deactivate.bind(this, int32_t(i), menu_flag_handler, false);
        }
        return r;
    });
}

void menu_trigger::enumerate_inputs(pin_visitor visit, void* user) {
    enumerate_navi_inputs(visit, user);
    for (uint32_t i = 0; i < menu_inputs.size(); ++i) {
        pin_name a, d;
        std::snprintf(a, sizeof a, "Activate object %u", i + 1);
        std::snprintf(d, sizeof d, "Deactivate object %u", i + 1);
        visit(user, &menu_inputs[i]->activate.input, a);
        visit(user, &menu_inputs[i]->deactivate.input, d);
    }
}

void menu_trigger::copy_from(const menu_trigger& o) {
    if (&o == this) return;
    navi_trigger::copy_from(o);
    // The base copy has normally given both lists one length; the second bound covers the case
    // where it ran out of memory and left this block's list as it was.
    for (uint32_t i = 0; i < menu_inputs.size() && i < o.menu_inputs.size(); ++i)
        menu_inputs[i]->flag = o.menu_inputs[i]->flag;
    menu_entries.clear();
    // Reserving the whole length first is what lets the result of push_back() be used below
    // without a test.
    if (!menu_entries.reserve(o.menu_entries.size())) return;
    for (const menu_entry& s : o.menu_entries) {
        menu_entry* d = menu_entries.push_back(menu_entry{});
        d->name = s.name;
        copy_link(d->link, s.link);
    }
}

// ---- navi trigger use ------------------------------------------------------------------------------------

navi_trigger_use::use_entry::~use_entry() {
    use_out.reset();
    object_link.reset();
}

navi_trigger_use::~navi_trigger_use() {
    // As in navi_trigger, the registration goes before the records a report would look through.
    if (registered)
        if (vs_trigger_sources* s = vs_get_trigger_sources()) s->remove_navi_listener(this);
    free_all(use_entries);
    target.reset();
}

void navi_trigger_use::activate() {
    trigger_abstract::activate();
    vs_trigger_sources* s = vs_get_trigger_sources();
    if (!registered && s) registered = s->add_navi_listener(this);
}

void navi_trigger_use::start() {
    vs_trigger_sources* s = vs_get_trigger_sources();
    // A block can be on without activate() having registered it, for instance when an earlier
    // attempt failed; the registration is made up for here.
    if (is_on() && !registered && s) registered = s->add_navi_listener(this);
}

// Answers uses only, never a mere focus, and only those by the entity behind "target". Records
// with dead or unresolved links are passed over, and the first match ends the search, so an entity
// listed twice fires only the first of its pins.
void navi_trigger_use::on_navi_focus(const weak_ref& user, const weak_ref& entity, bool use) {
    if (!unnamed_byte || !use || !entity.is_alive()) return;
    const weak_ref p = first_entity(*this, target);
    if (!p.is_alive() || p.get<ref_counted>() != user.get<ref_counted>()) return;
    for (use_entry* e : use_entries) {
        if (!e->object_link.resolve() || !e->object_link.link.is_alive()) continue;
        if (e->object_link.link.get<ref_counted>() != entity.get<ref_counted>()) continue;
        e->use_out.signal();
        return;
    }
}

bool navi_trigger_use::resize_entries(uint32_t n) {
    if (!resize_owned(use_entries, n, [](uint32_t) { return new (std::nothrow) use_entry; })) return false;
    objects_count = n;
    return true;
}

void navi_trigger_use::enumerate_outputs(pin_visitor visit, void* user) {
    for (uint32_t i = 0; i < use_entries.size(); ++i) {
        pin_name n;
        std::snprintf(n, sizeof n, "Object %u use", i + 1);
        visit(user, &use_entries[i]->use_out, n);
    }
    visit(user, &target, "target");
}

void navi_trigger_use::io_entries(archive_stream& ar) {
    io_entry_records(ar);
    // The index is unsigned here, with 0xFFFFFFFF for none. An empty list therefore turns any
    // stored value into none.
    if (!ar.is_writer() && current_object >= use_entries.size()) current_object = 0xFFFFFFFFu;
}

void navi_trigger_use::io_entry_records(archive_stream& ar) {
    io(ar, "current_object", current_object);
    // The size is passed as a function because reading changes it: the helper resizes the list
    // before it loops over the records.
    io_counted_records(
        *this, ar, [this] { return use_entries.size(); },
        [&](uint32_t i, pin_name& k) {
            std::snprintf(k, sizeof k, "object_%u_name", i + 1);
            io(ar, k, use_entries[i]->object_name);
            std::snprintf(k, sizeof k, "object_%u_link", i + 1);
            io(ar, k, io_link(use_entries[i]->object_link));
        });
}

void navi_trigger_use::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    io_entries(ar);
}

void navi_trigger_use::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    io_entries(ar);
}

void navi_trigger_use::copy_from(const navi_trigger_use& o) {
    if (&o == this) return;
    copy_base(o);
    target.assign(o.target.begin(), o.target.end());
    unnamed_byte = o.unnamed_byte;
    if (!resize_entries(o.use_entries.size())) return;
    for (uint32_t i = 0; i < use_entries.size(); ++i) {
        use_entries[i]->object_name = o.use_entries[i]->object_name;
        copy_link(use_entries[i]->object_link, o.use_entries[i]->object_link);
        use_entries[i]->use_out.assign(o.use_entries[i]->use_out.begin(), o.use_entries[i]->use_out.end());
    }
    objects_count = o.objects_count;
    current_object = o.current_object;
}

// ---- spectator trigger -----------------------------------------------------------------------------------

spectator_trigger::spectator_entry::~spectator_entry() {
    object_camera.reset();
    object_lamp.reset();
    object_link.reset();
}

spectator_trigger::spectator_trigger()
    : camera_reset_input(this, member_function<&spectator_trigger::camera_reset>()) {}

spectator_trigger::~spectator_trigger() {
    camera_team.reset();
    free_all(spectator_entries);
    deactivated.reset();
    target.reset();
}

bool spectator_trigger::resize_entries(uint32_t n) {
    if (!resize_owned(spectator_entries, n, [](uint32_t) { return new (std::nothrow) spectator_entry; }))
        return false;
    objects_count = n;
    return true;
}

void spectator_trigger::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &camera_reset_input, "Camera reset");
}

void spectator_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &deactivated, "Deactivated");
}

void spectator_trigger::io_entries(archive_stream& ar) {
    io(ar, "team", team);
    io(ar, "current_object", current_object);
    io(ar, "camera_team", io_link(camera_team));
    io_counted_records(
        *this, ar, [this] { return spectator_entries.size(); },
        [&](uint32_t i, pin_name& k) {
            spectator_entry& e = *spectator_entries[i];
            std::snprintf(k, sizeof k, "object_%u_name", i + 1);
            io(ar, k, e.object_name);
            std::snprintf(k, sizeof k, "object_%u_link", i + 1);
            io(ar, k, io_link(e.object_link));
            std::snprintf(k, sizeof k, "object_%u_lamp", i + 1);
            io(ar, k, io_link(e.object_lamp));
            std::snprintf(k, sizeof k, "object_%u_camera", i + 1);
            io(ar, k, io_link(e.object_camera));
        });
}

void spectator_trigger::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    io_entries(ar);
}

void spectator_trigger::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    io_entries(ar);
}

void spectator_trigger::copy_from(const spectator_trigger& o) {
    if (&o == this) return;
    copy_base(o);
    target.assign(o.target.begin(), o.target.end());
    unnamed_byte = o.unnamed_byte;
    team = o.team;
    deactivated.assign(o.deactivated.begin(), o.deactivated.end());
    // When the room cannot be made the clone keeps no entries.
    if (!resize_entries(o.spectator_entries.size())) resize_entries(0);
    // After a failed resize the list is empty, so this loop does nothing instead of reading past
    // the clone's records.
    for (uint32_t i = 0; i < spectator_entries.size(); ++i) {
        spectator_entry& d = *spectator_entries[i];
        const spectator_entry& s = *o.spectator_entries[i];
        d.object_name = s.object_name;
        copy_link(d.object_link, s.object_link);
        copy_link(d.object_lamp, s.object_lamp);
        copy_link(d.object_camera, s.object_camera);
    }
    // Keeps the count in step with the list: a clone that could not get its entries reports 0, not
    // the source's count.
    objects_count = spectator_entries.size() == o.spectator_entries.size() ? o.objects_count : 0;
    current_object = o.current_object;
    copy_link(camera_team, o.camera_team);
}

// ---- coop person trigger ----------------------------------------------------------------------------------

coop_person_trigger::coop_person_trigger() {
    // The persons are a fixed array, so their inputs are bound once here and need no binding on
    // load.
    bind_persons();
}

coop_person_trigger::~coop_person_trigger() {
    unnamed_byte = 0;
    for (uint32_t i = person_count; i-- > 0;) {
        persons[i].object_lamp.reset();
        persons[i].object_link.reset();
    }
    deactivated.reset();
    target.reset();
}

// Picks a person only when none is chosen yet: the first in order that is not locked and whose
// link resolves. With person 0 locked and person 1 linked, current_object becomes 1. If nobody
// qualifies it stays -1 and the next activation tries again; the block listens either way.
void coop_person_trigger::activate() {
    if (current_object == -1)
        for (uint32_t i = 0; i < person_count; ++i) {
            person& p = persons[i];
            if (p.locked || !p.object_link.resolve()) continue;
            current_object = int32_t(i);
            break;
        }
    listening = true;
}

void coop_person_trigger::deactivate() {
    listening = false;
    // Fires on each deactivation, whether or not the block was listening before.
    deactivated.signal();
}

void coop_person_trigger::bind_persons() {
    for (uint32_t i = 0; i < person_count; ++i) {
        persons[i].lock.bind(this, int32_t(i), person_handler, true);
        persons[i].unlock.bind(this, int32_t(i), person_handler, false);
    }
}

void coop_person_trigger::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    for (uint32_t i = 0; i < person_count; ++i) {
        pin_name l, u;
        // These names count from 0, while the stored keys of the same persons count from 1: "Lock
        // 0" belongs to "object_1_name".
        std::snprintf(l, sizeof l, "Lock %u", i);
        std::snprintf(u, sizeof u, "Unlock %u", i);
        visit(user, &persons[i].lock.input, l);
        visit(user, &persons[i].unlock.input, u);
    }
}

void coop_person_trigger::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    visit(user, &deactivated, "Deactivated");
}

void coop_person_trigger::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    save_or_load(ar);
}

void coop_person_trigger::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    save_or_load(ar);
}

// One routine serves both directions, so a field added here is read and written in the same place.
// The number of persons is fixed, so no count is stored.
void coop_person_trigger::save_or_load(archive_stream& ar) {
    io(ar, "current_object", current_object);
    for (uint32_t i = 0; i < person_count; ++i) {
        person& p = persons[i];
        pin_name k;
        std::snprintf(k, sizeof k, "object_%u_name", i + 1);
        io(ar, k, p.object_name);
        std::snprintf(k, sizeof k, "object_%u_link", i + 1);
        io(ar, k, io_link(p.object_link));
        std::snprintf(k, sizeof k, "object_%u_lamp", i + 1);
        io(ar, k, io_link(p.object_lamp));
        std::snprintf(k, sizeof k, "object_%u_y_pos", i + 1);
        io(ar, k, p.y_pos);
    }
}

void coop_person_trigger::copy_from(const coop_person_trigger& o) {
    if (&o == this) return;
    copy_base(o);
    target.assign(o.target.begin(), o.target.end());
    unnamed_byte = o.unnamed_byte;
    deactivated.assign(o.deactivated.begin(), o.deactivated.end());
    current_object = o.current_object;
    for (uint32_t i = 0; i < person_count; ++i) {
        person& d = persons[i];
        const person& s = o.persons[i];
        d.object_name = s.object_name;
        copy_link(d.object_link, s.object_link);
        copy_link(d.object_lamp, s.object_lamp);
        d.y_pos = s.y_pos;
        d.locked = s.locked;
    }
    // The lock and unlock inputs are not copied from the source, since they have to name this
    // block; binding them again makes sure of it.
    bind_persons();
}

// ---- spectator cameras -----------------------------------------------------------------------------------

spectator_cameras::spectator_cameras()
    : next_input(this, member_function<&spectator_cameras::next_camera>()),
      prev_input(this, member_function<&spectator_cameras::prev_camera>()) {}

spectator_cameras::~spectator_cameras() {
    // The view is given up first, under the same pointer that view_from() received, while this
    // block's cameras still exist.
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->release_view(this);
    for (uint32_t i = cameras.size(); i-- > 0;)
        cameras[i]->camera_out.reset();
    free_all(cameras);
    target.reset();
}

// A camera can be viewed when it is in the list, not switched off, and its pin leads to a living
// entity. step() relies on the range test, because its start may lie outside the list.
bool spectator_cameras::usable(uint32_t i) {
    return i < cameras.size() && !cameras[i]->off && first_entity(*this, cameras[i]->camera_out).is_alive();
}

// Shows the current camera to the first entity behind "target". A missing watcher or an index
// outside the list is passed over quietly; a camera pin without a living entity is logged, and the
// view stays as it is.
void spectator_cameras::view_current() {
    const weak_ref watcher = first_entity(*this, target);
    if (watcher.empty() || current_object < 0 || uint32_t(current_object) >= cameras.size()) return;
    const weak_ref camera = first_entity(*this, cameras[uint32_t(current_object)]->camera_out);
    if (!camera.is_alive()) {
        log_printf("!Failed to select camera on pin [%d]. No object.", int(current_object));
        return;
    }
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->view_from(watcher, camera, this);
}

// Moves to the next usable camera in the given direction, wrapping at the ends. With four cameras
// and current 1, a forward step tries 2, 3 and 0 and gives up on reaching 1 again. If none is
// usable, the selection and the view stay as they were.
void spectator_cameras::step(int32_t direction) {
    const int32_t n = int32_t(cameras.size());
    if (n == 0) return;
    const int32_t start = current_object;
    int32_t i = start;
    // At most one round: a start outside the list never comes round again.
    for (int32_t tries = 0; tries < n; ++tries) {
        i = direction > 0 ? (i + 1 >= n ? 0 : i + 1) : (i - 1 < 0 ? n - 1 : i - 1);
        if (i == start) return;
        if (!usable(uint32_t(i))) continue;
        current_object = i;
        view_current();
        return;
    }
}

void spectator_cameras::activate() {
    trigger_abstract::activate();
    listening = true;
    const int32_t n = int32_t(cameras.size());
    if (n == 0) return;
    if (current_object >= 0 && current_object < n) {
        // A stored selection is shown as it stands; if it was switched off meanwhile, the next
        // usable camera takes its place.
        if (!cameras[uint32_t(current_object)]->off)
            view_current();
        else
            step(1);
        return;
    }
    // From the last, the step wraps to the first usable camera.
    current_object = n - 1;
    step(1);
}

void spectator_cameras::deactivate() {
    trigger_abstract::deactivate();
    // Stops the next and previous inputs but keeps the present view; stop() is what releases it.
    listening = false;
}

void spectator_cameras::stop() {
    trigger_abstract::stop();
    listening = false;
    if (vs_engine_ops* ops = vs_get_engine_ops()) ops->release_view(this);
}

void spectator_cameras::next_camera() {
    if (listening) step(1);
}

void spectator_cameras::prev_camera() {
    if (listening) step(-1);
}

// Switching off the current camera moves on to the next usable one at once; switching off any
// other, or switching one on, leaves the view alone.
void spectator_cameras::set_camera_off(uint32_t i, bool off) {
    if (i >= cameras.size()) return;
    cameras[i]->off = off ? 1 : 0;
    if (off && current_object == int32_t(i)) step(1);
}

void spectator_cameras::make_current(uint32_t i) {
    if (i >= cameras.size()) return;
    current_object = int32_t(i);
    // A camera that is switched off cannot stay current while another is usable, so the choice
    // passes on from it.
    if (cameras[i]->off) step(1);
}

// The off and on inputs share one handler and differ in the value they pass. The index bound here
// is the camera's place in the list, which holds because records are only added or removed at the
// end.
bool spectator_cameras::resize_cameras(uint32_t n) {
    return resize_owned(cameras, n, [this](uint32_t i) {
        camera* c = new (std::nothrow) camera;
        if (c) {
            c->off_input.bind(this, int32_t(i), camera_off_handler, true);
            c->on_input.bind(this, int32_t(i), camera_off_handler, false);
            c->activate_input.bind(this, int32_t(i), camera_activate_handler, true);
        }
        return c;
    });
}

void spectator_cameras::enumerate_inputs(pin_visitor visit, void* user) {
    trigger_abstract::enumerate_inputs(visit, user);
    visit(user, &next_input, "Next camera");
    visit(user, &prev_input, "Prev camera");
    // Listing the inputs clears every camera's off word.
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        cameras[i]->off = 0;
        pin_name on, off;
        std::snprintf(on, sizeof on, "On %u", i);
        std::snprintf(off, sizeof off, "Off %u", i);
        visit(user, &cameras[i]->on_input.input, on);
        visit(user, &cameras[i]->off_input.input, off);
    }
    // A loop of its own puts the "Activate" inputs after all the on and off pairs: two cameras
    // give On 0, Off 0, On 1, Off 1, Activate 0, Activate 1.
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        pin_name a;
        std::snprintf(a, sizeof a, "Activate %u", i);
        visit(user, &cameras[i]->activate_input.input, a);
    }
}

void spectator_cameras::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        pin_name n;
        std::snprintf(n, sizeof n, "Camera %u", i);
        visit(user, &cameras[i]->camera_out, n);
    }
}

void spectator_cameras::load_props(archive_stream& ar, uint16_t version) {
    trigger_abstract::load_props(ar, version);
    io(ar, "current_object", current_object);
    uint32_t pre = 0;
    io(ar, "values_count_pre", pre);
    // The file's first count is twice the cameras'.
    if (!navi_count_fits(*this, ar, "values_count_pre", pre, 1) || !resize_cameras(pre / 2)) return;
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        pin_name k;
        std::snprintf(k, sizeof k, "object_%u_name", i + 1);
        io(ar, k, cameras[i]->object_name);
    }
    uint32_t count = cameras.size();
    io(ar, "values_count", count);
    // This second count is the number of cameras itself, not doubled, and it settles the final
    // length.
    if (count != cameras.size() && navi_count_fits(*this, ar, "values_count", count, 0))
        resize_cameras(count);
}

void spectator_cameras::save_props(archive_stream& ar) {
    trigger_abstract::save_props(ar);
    io(ar, "current_object", current_object);
    // Doubled to match the halving in load_props(): three cameras are stored as 6 before the
    // records and as 3 after them.
    uint32_t pre = cameras.size() * 2;
    io(ar, "values_count_pre", pre);
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        pin_name k;
        std::snprintf(k, sizeof k, "object_%u_name", i + 1);
        io(ar, k, cameras[i]->object_name);
    }
    uint32_t count = cameras.size();
    io(ar, "values_count", count);
}

void spectator_cameras::copy_from(const spectator_cameras& o) {
    if (&o == this) return;
    copy_base(o);
    target.assign(o.target.begin(), o.target.end());
    current_object = o.current_object;
    unnamed_byte = o.unnamed_byte;
    // If this fails, the selection copied above may lie outside the list; view_current(),
    // activate() and step() each cope with such an index.
    if (!resize_cameras(o.cameras.size())) return;
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        cameras[i]->object_name = o.cameras[i]->object_name;
        cameras[i]->camera_out.assign(o.cameras[i]->camera_out.begin(), o.cameras[i]->camera_out.end());
        cameras[i]->off = o.cameras[i]->off;
    }
}
