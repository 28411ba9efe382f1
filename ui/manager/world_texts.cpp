// The scripts' texts in and over the world: labels that hang on an entity (at one of its bones)
// or on the screen, and the flat HUD texts with their fades, kept by the subtitle manager.
#include "ui/manager/ui_manager.h"

#include <cmath>
#include <cstring>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "core/math/matrix.h"
#include "core/seams/seam.h"
#include "vs/blocks/actions/hud_text_actions.h"
#include "vs/u_vs_core/vs_block.h"

#include <cstdio>

namespace {

// The host is what reaches the running game: entity placements, fonts and flushing. Updating and
// drawing each load it once and cope with null: drawing then returns 0, and updating still
// rebuilds the entries but follows no entity.
ORVEL_SEAM(world_text_host, g_world_host, "world_text_host");

// Rotations smaller than this are none: the text stays square to its frame.
constexpr float min_rotation = 0.001f;

uint32_t with_alpha(uint32_t argb, float factor) {
    const float a = float(argb >> 24) * (factor < 0.0f ? 0.0f : factor > 1.0f ? 1.0f : factor);
    return (argb & 0x00FFFFFFu) | (uint32_t(a) << 24);
}

// Copies what drawing needs, so that the render side works from entries and not from the script's
// block. The placement is not touched here: the caller sets it.
void entry_from_block(world_text_entry& e, text3d_element& b) {
    e.offset = b.offset;
    e.size = b.size;
    e.rotation = b.rotation;
    e.colour = b.colour;
    e.key = b.key;
    e.font = b.font;
    e.h_alignment = uint8_t(b.h_alignment);
    e.v_alignment = uint8_t(b.v_alignment);
    for (int i = 0; i < 3; ++i)
        e.flags[i] = b.flags[i];
    // A block without a target is a screen text: drawing then adds the offset to its runs and
    // passes no matrix.
    e.flags[3] = b.target.empty() ? 1 : 0;
    e.target = b.target;
    e.block = &b;
    // -1 means no bone. The rebuild looks the bone up afterwards, and updates follow only entries
    // whose bone is 0 or more.
    e.bone = -1;
}

// The saved entry: flag bits 0 render mode 1, 1 render mode 6, 2 the pass, 3 no target.
void io_entry(archive_stream& ar, world_text_entry& e) {
    // Reading and writing share this one sequence, so the order and names here are the saved
    // format. The block pointer is not saved; the rebuild after a load sets it again.
    io(ar, "xform", e.xform);
    io(ar, "offset", e.offset);
    io(ar, "size", e.size);
    io(ar, "rotation", e.rotation);
    io(ar, "color", e.colour);
    io(ar, "key", io_tagged(archive_string_kind::choose, e.key.text));
    io(ar, "font", io_tagged(archive_string_kind::choose, e.font));
    // The signed bone goes through an unsigned 16-bit value and back: -1 is written as 65535 and
    // read as -1.
    uint16_t bone = uint16_t(e.bone);
    io(ar, "bone", bone);
    io(ar, "h_alignment", e.h_alignment);
    io(ar, "v_alignment", e.v_alignment);
    // The bit order differs from the array's: flags[2] sits in bit 1 and flags[1] in bit 2. The
    // reading side below must mirror any change here. Flags 0 and 3 set give 1 + 8 = 9.
    uint8_t bits =
        uint8_t((e.flags[0] ? 1 : 0) | (e.flags[2] ? 2 : 0) | (e.flags[1] ? 4 : 0) | (e.flags[3] ? 8 : 0));
    io(ar, "flags0", io_bits8(bits));
    if (!ar.is_writer()) {
        e.bone = int16_t(bone);
        e.flags[0] = bits & 1;
        e.flags[2] = (bits >> 1) & 1;
        e.flags[1] = (bits >> 2) & 1;
        e.flags[3] = (bits >> 3) & 1;
        // Only the key's text is saved, so the small field is put to 0, which keeps it from being
        // taken for the 5 that marks a number.
        e.key.set_small_field(0);
    }
}

// The 3D-text classes carry their element at one place: the block is one of them.
text3d_element* element_of(vs_block* b) {
    // A saved reference may resolve to nothing or to a block of another class; both give null, and
    // the loader leaves them out. The class name is the only guard of the cast below.
    if (!b) return nullptr;
    const str_shared cls = b->class_name();
    const char* n = cls.c_str() ? cls.c_str() : "";
    if (std::strcmp(n, "actions/engine/3d_text") != 0 && std::strcmp(n, "actions/engine/weapon_price") != 0 &&
        std::strcmp(n, "actions/engine/3d_leaderboard") != 0)
        return nullptr;
    return &static_cast<action_3d_text*>(b)->element;
}

} // namespace

// Builds the matrix in steps whose order matters: turn the first two axes, move the origin along
// the turned axes, then scale from drawing units. Vectors are rows, so the view-projection is
// multiplied on the right.
matrix world_text_matrix(const world_text_entry& e, const matrix& view_projection) {
    matrix m = e.xform;
    if (std::fabs(e.rotation) >= min_rotation) {
        const float c = std::cos(e.rotation), s = std::sin(e.rotation);
        for (int k = 0; k < 4; ++k) {
            // Both old values are taken before either row is written, since each new row mixes the
            // two. At a quarter turn row 0 becomes the old row 1, and row 1 the old row 0 negated.
            const float r0 = m.m[0][k], r1 = m.m[1][k];
            m.m[0][k] = c * r0 + s * r1;
            m.m[1][k] = -s * r0 + c * r1;
        }
    }
    for (int k = 0; k < 4; ++k)
        m.m[3][k] = e.offset.x * m.m[0][k] + e.offset.y * m.m[1][k] + e.offset.z * m.m[2][k] + m.m[3][k];
    // A drawing-space point (px, py) lands at origin + (0.5 - px / 1024) row0 + (0.5 - py / 768) row1.
    matrix t = m;
    // The minus signs flip both axes, and the half steps in row 3 put the middle of the drawing
    // space at the origin: px = 512 gives 0.5 - 512 / 1024 = 0.
    for (int k = 0; k < 4; ++k) {
        t.m[0][k] = m.m[0][k] * (-1.0f / 1024.0f);
        t.m[1][k] = m.m[1][k] * (-1.0f / 768.0f);
        t.m[3][k] = 0.5f * m.m[0][k] + 0.5f * m.m[1][k] + m.m[3][k];
    }
    return matrix_mul(t, view_projection);
}

void subtitle_manager::set_world_host(world_text_host* h) {
    // The release store pairs with the acquire load in world_host, so a thread that sees the
    // pointer also sees what was written to the host before it was set.
    g_world_host.store(h, std::memory_order_release);
}

world_text_host* subtitle_manager::world_host() {
    return g_world_host.load(std::memory_order_acquire);
}

void subtitle_manager::add_world_text(text3d_element* block) {
    // Texts without a font are refused here and again when a save is loaded, so neither way lists
    // one.
    if (!block || block->font.empty()) return;
    lock_guard<spin_lock> g(world_lock_);
    for (text3d_element* b : world_blocks_)
        if (b == block) return;
    // The listed mark is set only after the push has succeeded, so it agrees with the list when
    // memory runs out.
    if (!world_blocks_.push_back(block)) return;
    block->listed = true;
    world_texts_changed_ = true;
}

void subtitle_manager::remove_world_text(text3d_element* block) {
    lock_guard<spin_lock> g(world_lock_);
    for (uint32_t i = 0; i < world_blocks_.size(); ++i)
        if (world_blocks_[i] == block) {
            // The last block takes the freed place, so removal changes the order. That does no
            // harm to the entries, which are matched to blocks by pointer and not by index.
            world_blocks_[i] = world_blocks_[world_blocks_.size() - 1];
            world_blocks_.pop_back();
            block->listed = false;
            world_texts_changed_ = true;
            return;
        }
}

// The blocks are still written to here, so they must be alive. The entries stay as they are until
// the next update rebuilds them from the empty list.
void subtitle_manager::clear_world_texts() {
    lock_guard<spin_lock> g(world_lock_);
    for (text3d_element* b : world_blocks_)
        b->listed = false;
    world_blocks_.free();
    world_texts_changed_ = true;
}

// Drops the lists without touching a single block or HUD description: their marks stay as they
// were. Unlike clearing, this also empties the entries at once and asks for no rebuild.
void subtitle_manager::forget_world_texts() {
    lock_guard<spin_lock> g(world_lock_);
    world_blocks_.free();
    world_entries_.free();
    hud_texts_.free();
}

uint32_t subtitle_manager::world_text_count() {
    lock_guard<spin_lock> g(world_lock_);
    return world_blocks_.size();
}

uint32_t subtitle_manager::world_entry_count() {
    lock_guard<spin_lock> g(world_lock_);
    return world_entries_.size();
}

void subtitle_manager::world_entries(u_vector<world_text_entry>& out) {
    lock_guard<spin_lock> g(world_lock_);
    // The caller gets copies, so it can go through them after the lock is released while an update
    // changes the originals.
    out.assign(world_entries_.begin(), world_entries_.end());
}

// The caller must hold world_lock_. Entries are made afresh from the listed blocks; the old ones
// are kept aside just long enough to hand on their placements.
void subtitle_manager::rebuild_world_entries_locked() {
    world_text_host* host = world_host();
    u_vector<world_text_entry> old;
    old.swap(world_entries_);
    for (text3d_element* b : world_blocks_) {
        // The target is the block's in play, not saved: after a load it is found again, once the
        // level's entities are all there.
        if (rehang_ && b->owner) static_cast<action_3d_text*>(b->owner)->hang_on_target();
        world_text_entry e;
        // A text whose target has gone keeps the place it had.
        for (const world_text_entry& o : old)
            if (o.block == b) e.xform = o.xform;
        // This copies the block's target, so it has to come after the re-hanging above, or the
        // entry would carry the target from before it.
        entry_from_block(e, *b);
        if (host && !e.target.empty()) {
            if (!b->bone.empty()) {
                // The id must fit the entry's signed 16-bit bone. An id of 40000 is taken as no
                // bone rather than being wrapped to some other number.
                const int32_t id = host->find_point(e.target, b->bone);
                e.bone = id >= 0 && id < 0x7FFF ? int16_t(id) : int16_t(-1);
            }
            // A text without a bone stays where its target stood when it was listed.
            matrix at;
            if (host->point_world(e.target, e.bone, at)) e.xform = at;
        }
        // A number (a price) is kept in the reference's fields, not its text.
        char number[16] = "";
        if (e.key.small_field() == 5) std::snprintf(number, sizeof number, "%u", e.key.large_field());
        log_printf("* [ui] world text \"%s\" on \"%s\" (point %d)%s",
                   e.key.small_field() == 5 ? number
                   : e.key.text.c_str()     ? e.key.text.c_str()
                                            : "",
                   b->bone.c_str() ? b->bone.c_str() : "", int32_t(e.bone),
                   e.flags[3] ? ", on the screen" : "");
        // When memory runs out the remaining blocks get no entry, and the change mark is still
        // cleared, so they wait for the next change.
        if (!world_entries_.push_back(e)) break;
    }
    world_texts_changed_ = false;
    rehang_ = false;
}

void subtitle_manager::update_world_texts() {
    // This must come before the lock is taken: it takes the same lock itself and then runs the
    // descriptions' hidden calls, which may come back into the manager.
    end_hud_texts();
    world_text_host* host = world_host();
    lock_guard<spin_lock> g(world_lock_);
    if (world_texts_changed_) rebuild_world_entries_locked();
    if (!host) return;
    for (world_text_entry& e : world_entries_) {
        // Without a bone the placement was fixed when the entry was built; only bone texts are
        // followed at each update.
        if (e.bone < 0) continue;
        matrix at;
        if (host->point_world(e.target, e.bone, at)) {
            e.xform = at;
            continue;
        }
        // Rebuilt at the next update without the bone: the text stays where it last was.
        log_printf("![G]entity has been destroyed.");
        if (e.block) e.block->target = weak_ref();
        world_texts_changed_ = true;
    }
}

uint32_t subtitle_manager::draw_world_texts(const matrix& view_projection, uint32_t pass) {
    world_text_host* host = world_host();
    if (!host || host->video_playing()) return 0;
    // The work list and the layout are members kept between calls, so two passes must not be drawn
    // at the same time.
    u_vector<world_text_entry>& work = draw_work_;
    world_entries(work);
    uint32_t drawn = 0;
    text_layout& layout = draw_layout_;
    for (world_text_entry& e : work) {
        if (e.flags[1] != pass) continue;
        const str_shared text = resolve_text_ref(e.key, false);
        if (text.empty()) continue;
        text_font* f = host->world_font(e.font);
        if (!f) continue;
        f->set_size(e.size / 768.0f);
        f->set_colour(e.colour);
        // The anchor is the rectangle's reference point: its left, right or middle by alignment.
        const float h = e.h_alignment == 1 ? -2.0f : e.h_alignment == 2 ? -1.0f : 0.0f;
        // The rectangle is 2 by 2 and moved so that the aligned edge or middle falls on 0:
        // alignment 1 spans -2 to 0, alignment 2 spans -1 to 1, and the rest 0 to 2.
        const float v = e.v_alignment == 1 ? -2.0f : e.v_alignment == 2 ? -1.0f : 0.0f;
        uint32_t lines = 0;
        vec2f block{0.0f, 0.0f};
        layout.clear();
        text_layout::build(text.c_str(), f, vec4f{h, v, 2.0f, 2.0f}, layout, lines, true, block, 0.0f,
                           e.h_alignment, e.v_alignment);
        const bool screen = e.flags[3] != 0;
        for (const text_run& r : layout.runs) {
            if (r.text.empty()) continue;
            const float x = screen ? r.x + e.offset.x : r.x, y = screen ? r.y + e.offset.y : r.y;
            f->draw_text(x, y, r.text.c_str());
        }
        // flags[2] wins when both mode flags are set. Each text is flushed on its own because its
        // mode and matrix go with the flush.
        const uint32_t mode = e.flags[2] ? 6u : e.flags[0] ? 1u : 0u;
        if (screen) {
            host->flush_world_font(f, nullptr, mode);
        } else {
            const matrix m = world_text_matrix(e, view_projection);
            host->flush_world_font(f, &m, mode);
        }
        ++drawn;
    }
    // Told once per change of what a pass draws, from the render thread.
    uint32_t& last = pass ? drawn_logged_[1] : drawn_logged_[0];
    if (drawn != last) log_printf("* [ui] world texts: %u drawn in pass %u", drawn, pass);
    last = drawn;
    return drawn;
}

// ---- flat HUD texts ------------------------------------------------------------------------------

float subtitle_manager::hud_text_alpha(const hud_text_desc& d, uint32_t since, uint32_t now) {
    // Unsigned subtraction keeps the age right when the millisecond clock wraps. With 500 in, 2000
    // ttl and 1000 out, age 250 gives 0.5, age 2750 gives 0.75, and age 3500 gives -1, which means
    // over.
    const uint32_t age = now - since;
    const uint32_t in = d.get(hud_text_desc::appearance_time), ttl = d.get(hud_text_desc::ttl),
                   out = d.get(hud_text_desc::falloff_time);
    // A time of 0 can't pass this test, so the division is never by zero; the falloff test below
    // works the same way.
    if (age < in) return float(age) / float(in);
    // A ttl of 0 keeps the text up until it is hidden by a call.
    if (ttl == 0 || age - in < ttl) return 1.0f;
    const uint32_t fading = age - in - ttl;
    if (fading < out) return 1.0f - float(fading) / float(out);
    return -1.0f;
}

void subtitle_manager::show_hud_text(hud_text_desc* d) {
    if (!d) return;
    const uint32_t now = now_ms();
    {
        lock_guard<spin_lock> g(world_lock_);
        bool found = false;
        for (hud_text_entry& e : hud_texts_)
            if (e.desc == d) {
                // Showing a text that is already up restarts its times, fade-in included, instead
                // of listing it twice; hiding relies on there being one entry for each
                // description.
                e.since = now;
                found = true;
            }
        if (!found && !hud_texts_.push_back(hud_text_entry{d, now, false})) return;
        d->on_hud = true;
    }
    // Called with the lock released, so that what it sets off can show or hide texts in turn.
    d->shown();
}

// Takes the text off at once, with no falloff, and does not call hidden, which only the timed end
// does.
void subtitle_manager::hide_hud_text(hud_text_desc* d) {
    lock_guard<spin_lock> g(world_lock_);
    for (uint32_t i = 0; i < hud_texts_.size(); ++i)
        if (hud_texts_[i].desc == d) {
            hud_texts_.erase(i);
            d->on_hud = false;
            return;
        }
}

uint32_t subtitle_manager::hud_text_count() {
    lock_guard<spin_lock> g(world_lock_);
    return hud_texts_.size();
}

void subtitle_manager::end_hud_texts() {
    const uint32_t now = now_ms();
    hud_text_desc* gone[8];
    uint32_t n = 0;
    {
        lock_guard<spin_lock> g(world_lock_);
        // At most eight texts end in one call, the size of the array. Any others stay listed for
        // the next update, and the drawing skips them since their alpha is negative.
        for (uint32_t i = 0; i < hud_texts_.size() && n < 8;) {
            if (hud_text_alpha(*hud_texts_[i].desc, hud_texts_[i].since, now) >= 0.0f) {
                ++i;
                continue;
            }
            gone[n++] = hud_texts_[i].desc;
            hud_texts_[i].desc->on_hud = false;
            // The index stays put after an erase, because another entry now stands at it.
            hud_texts_.erase(i);
        }
    }
    // Outside the lock: a script that runs on "Hide text" may show it again.
    for (uint32_t i = 0; i < n; ++i)
        gone[i]->hidden();
}

void subtitle_manager::draw_hud_texts() {
    const uint32_t now = now_ms();
    text_font* f = menu_font();
    if (!f) return;
    struct shown_text {
        str_shared text, nick;
        vec4f rect;
        uint32_t colour, nick_colour;
        float size, nick_size;
        uint8_t h, v, nick_after, spaces;
        bool log;
    };
    shown_text work[16];
    uint32_t n = 0;
    {
        lock_guard<spin_lock> g(world_lock_);
        for (hud_text_entry& e : hud_texts_) {
            // Up to 16 visible texts are drawn in a frame; those skipped for their alpha take no
            // place. Strings and numbers are copied under the lock, so layout and drawing run
            // without it.
            if (n == 16) break;
            hud_text_desc& d = *e.desc;
            const float a = hud_text_alpha(d, e.since, now);
            if (a <= 0.0f) continue;
            shown_text& s = work[n++];
            s.text = resolve_text_ref(d.text, false);
            s.nick = d.nick;
            // The position is the middle of the box, so half the size is taken off: position 512
            // with width 200 starts at 412.
            s.rect = ui_rect_to_ndc(vec4f{float(d.position[0]) - float(uint16_t(d.size[0])) * 0.5f,
                                          float(d.position[1]) - float(uint16_t(d.size[1])) * 0.5f,
                                          float(uint16_t(d.size[0])), float(uint16_t(d.size[1]))});
            s.colour = with_alpha(d.colour, a);
            s.nick_colour = with_alpha(d.nick_colour, a);
            s.size = float(d.font_size) / 768.0f;
            s.nick_size = float(d.nick_font_size) / 768.0f;
            s.h = uint8_t(d.get(hud_text_desc::h_alignment));
            s.v = uint8_t(d.get(hud_text_desc::v_alignment));
            s.nick_after = uint8_t(d.get(hud_text_desc::nick_position));
            s.spaces = uint8_t(d.get(hud_text_desc::nick_space_count));
            s.log = !e.logged;
            e.logged = true;
        }
    }
    text_layout layout;
    const float vw = text_layout_world_current().viewport_width;
    for (uint32_t i = 0; i < n; ++i) {
        shown_text& s = work[i];
        if (s.log)
            log_printf("* [hud] text shown: '%s' nick '%s'", s.text.c_str() ? s.text.c_str() : "",
                       s.nick.c_str() ? s.nick.c_str() : "");
        // The text is laid out in its box; the nick goes beside its first line, before or after it
        // by its spaces' width, in its own colour and size.
        float left = s.rect.x + s.rect.z * 0.5f, right = left, top = s.rect.y + s.rect.w * 0.5f;
        if (!s.text.empty()) {
            f->set_size(s.size);
            f->set_colour(s.colour);
            uint32_t lines = 0;
            vec2f block{0.0f, 0.0f};
            layout.clear();
            text_layout::build(s.text.c_str(), f, s.rect, layout, lines, true, block, 0.0f, s.h, s.v);
            bool first = true;
            for (const text_run& r : layout.runs) {
                if (r.text.empty()) continue;
                // Pixel widths become the -1 to 1 screen space, which is 2 wide: 192 pixels in a
                // 1920 viewport make 0.2. Without a viewport the widths count as 0.
                const float w = vw > 0.0f ? f->text_width(r.text.c_str()) * 2.0f / vw : 0.0f;
                if (first || r.line == 0) {
                    if (first) left = r.x, right = r.x + w, top = r.y;
                    left = r.x < left ? r.x : left;
                    right = r.x + w > right ? r.x + w : right;
                }
                first = false;
                f->draw_text(r.x, r.y, r.text.c_str());
            }
        }
        if (!s.nick.empty()) {
            f->set_size(s.nick_size);
            f->set_colour(s.nick_colour);
            // The gap is measured after the nick's size is set, so its spaces are as wide as the
            // nick's own.
            const float gap = vw > 0.0f ? f->text_width(" ") * 2.0f / vw * float(s.spaces) : 0.0f;
            const float w = vw > 0.0f ? f->text_width(s.nick.c_str()) * 2.0f / vw : 0.0f;
            // Before the text, the nick's width is taken off as well: left -0.1, gap 0.02 and
            // width 0.1 give -0.22.
            float x = s.nick_after ? right + gap : left - gap - w;
            // A text of its own: the nick alone is placed as the box aligns it.
            if (s.text.empty()) {
                uint32_t lines = 0;
                vec2f block{0.0f, 0.0f};
                layout.clear();
                text_layout::build(s.nick.c_str(), f, s.rect, layout, lines, true, block, 0.0f, s.h, s.v);
                x = layout.runs.size() ? layout.runs[0].x : s.rect.x;
                top = layout.runs.size() ? layout.runs[0].y : top;
            }
            f->draw_text(x, top, s.nick.c_str());
        }
        f->flush();
    }
}

// ---- saved state ---------------------------------------------------------------------------------

void subtitle_manager::save_world_texts(archive_stream& ar) {
    lock_guard<spin_lock> g(world_lock_);
    // The counts go into locals because the archive call takes a variable it can also read into.
    // The blocks come first and the entries second, as loading expects.
    uint32_t blocks = world_blocks_.size();
    io(ar, "_wms_list", blocks);
    for (text3d_element* b : world_blocks_)
        save_block_ref_opt(ar, 0, b->owner);
    uint32_t entries = world_entries_.size();
    io(ar, "_wms_render", entries);
    for (world_text_entry& e : world_entries_)
        io_entry(ar, e);
}

bool subtitle_manager::load_world_texts(archive_stream& ar) {
    uint32_t blocks = 0;
    if (!io(ar, "_wms_list", blocks)) return false;
    // A reference takes at least its flag byte; a count past the bytes left is damage.
    if (blocks > ar.bytes_left(0)) {
        log_printf("! [ui] subtitles: %u saved world texts past the save's end, refused", blocks);
        return false;
    }
    // Everything is read into local lists first, so a refused or broken save returns false with
    // the current texts untouched.
    u_vector<text3d_element*> listed;
    for (uint32_t i = 0; i < blocks; ++i) {
        vs_block* b = load_block_ref_opt(ar, 0, true);
        if (ar.failed()) return false;
        text3d_element* e = element_of(b);
        if (e && !e->font.empty() && !listed.push_back(e)) return false;
    }
    uint32_t entries = 0;
    if (!io(ar, "_wms_render", entries)) return false;
    // An entry holds a matrix of 64 bytes.
    if (uint64_t(entries) * 64u > ar.bytes_left(0)) {
        log_printf("! [ui] subtitles: %u saved world-text entries past the save's end, refused", entries);
        return false;
    }
    u_vector<world_text_entry> read;
    for (uint32_t i = 0; i < entries; ++i) {
        world_text_entry e;
        io_entry(ar, e);
        if (ar.failed()) return false;
        if (!read.push_back(e)) return false;
    }
    lock_guard<spin_lock> g(world_lock_);
    // Old marks are cleared before the new ones are set; the other way round, a block in both
    // lists would end up unmarked.
    for (text3d_element* b : world_blocks_)
        b->listed = false;
    world_blocks_ = static_cast<u_vector<text3d_element*>&&>(listed);
    for (text3d_element* b : world_blocks_)
        b->listed = true;
    world_entries_ = static_cast<u_vector<world_text_entry>&&>(read);
    // The entries follow the blocks again at the next update.
    world_texts_changed_ = true;
    rehang_ = true;
    return true;
}
