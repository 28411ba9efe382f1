#include "urender/fonts/cfont.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <xmmintrin.h>

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/spin_lock.h"
#include "urender/device/render_cmd_list.h"
#include "urender/textures/texture.h"

static_assert(sizeof(font_text_item) == 160, "128 items fill a 20480-byte block");

namespace font_item_pool {
namespace {

constexpr uint32_t items_per_block = 128;

// Blocks are kept for the process's life: items are never handed back to the heap one by one.
struct pool_state {
    spin_lock lock;
    font_text_item* free_list = nullptr;
    uint32_t free_items = 0;
    void* inline_blocks[16] = {};
    u_vector<void*> more_blocks;
    uint32_t blocks = 0;

    ~pool_state() {
        for (uint32_t i = 0; i < blocks && i < 16; ++i)
            mem_free(inline_blocks[i]);
        for (void* b : more_blocks)
            mem_free(b);
    }
};

// At namespace scope, not a function's static: that one is built when a font takes its first item,
// so it went before every static object made earlier, and a font such an object still held gave
// its items back into freed blocks at exit. Its members are zero before any code runs.
pool_state the_pool;

pool_state& pool() {
    return the_pool;
}

// Chains a new block into the free list; false (nothing changed) without memory. Runs under the
// pool's lock.
bool refill(pool_state& p) {
    auto* block =
        static_cast<font_text_item*>(mem_alloc(sizeof(font_text_item) * items_per_block, "font items"));
    const bool kept = block && (p.blocks < 16 ? (p.inline_blocks[p.blocks] = block, true)
                                              : p.more_blocks.push_back(block) != nullptr);
    if (!kept) {
        mem_free(block);
        return false;
    }
    ++p.blocks;
    for (uint32_t i = 0; i < items_per_block; ++i)
        block[i].next = i + 1 < items_per_block ? &block[i + 1] : p.free_list;
    p.free_list = block;
    p.free_items += items_per_block;
    return true;
}

} // namespace

font_text_item* take() {
    uint32_t got = 0;
    return take_chain(1, &got);
}

font_text_item* take_chain(uint32_t wanted, uint32_t* got) {
    *got = 0;
    if (!wanted) return nullptr;
    pool_state& p = pool();
    p.lock.lock();
    font_text_item *first = nullptr, *last = nullptr;
    while (*got < wanted) {
        if (!p.free_list && !refill(p)) break;
        font_text_item* it = p.free_list;
        p.free_list = it->next;
        --p.free_items;
        if (last)
            last->next = it;
        else
            first = it;
        last = it;
        ++*got;
    }
    p.lock.unlock();
    if (!last) return nullptr;
    last->next = nullptr;
    return first;
}

void give(font_text_item* item) {
    if (!item) return;
    pool_state& p = pool();
    p.lock.lock();
    item->next = p.free_list;
    p.free_list = item;
    ++p.free_items;
    p.lock.unlock();
}

void give_chain(font_text_item* first, font_text_item* last, uint32_t count) {
    if (!first || !last) return;
    pool_state& p = pool();
    p.lock.lock();
    last->next = p.free_list;
    p.free_list = first;
    p.free_items += count;
    p.lock.unlock();
}

uint32_t free_count() {
    return pool().free_items;
}

uint32_t block_count() {
    return pool().blocks;
}

} // namespace font_item_pool

const char* font_technique(uint32_t mode) {
    static const char* const names[] = {"normal", "normal_z", "fullrgb", "fullrgb_z",
                                        "plain",  "plain_z",  "glow"};
    return mode < 7 ? names[mode] : "normal";
}

uint32_t font_next_glyph(const char*& p, bool pairs) {
    const uint8_t b = uint8_t(*p);
    if (!b) return 0;
    if (!pairs || b < 224) {
        ++p;
        return b;
    }
    const uint8_t t = uint8_t(p[1]);
    // A lead byte with the terminator after it ends the text.
    if (!t) {
        ++p;
        return 0;
    }
    p += 2;
    return uint32_t(b - 224) * 255 + 223 + t;
}

namespace {

// The glyph count of a text as drawing decodes it.
uint32_t glyph_count(const char* text, bool pairs) {
    uint32_t n = 0;
    while (font_next_glyph(text, pairs))
        ++n;
    return n;
}

// Copies n bytes and the terminator. Lines are short: fixed-size pieces the compiler turns into
// single moves cost less than a general copy's start-up; nothing past n is read.
inline void copy_text(char* __restrict out, const char* __restrict in, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        std::memcpy(out + i, in + i, 16);
    if (i + 8 <= n) {
        std::memcpy(out + i, in + i, 8);
        i += 8;
    }
    if (i + 4 <= n) {
        std::memcpy(out + i, in + i, 4);
        i += 4;
    }
    for (; i < n; ++i)
        out[i] = in[i];
    out[n] = 0;
}

// Cuts a text of at most 125 bytes before a lead byte whose trail byte the limit took away.
void keep_pairs_whole(char* text, uint32_t length) {
    uint32_t i = 0;
    while (i < length) {
        if (uint8_t(text[i]) >= 224) {
            if (i + 1 >= length) {
                text[i] = 0;
                return;
            }
            i += 2;
        } else {
            ++i;
        }
    }
}

} // namespace

cfont::cfont(font_host& host, font_desc* desc) : host_(host), desc_(desc) {
    size_ = desc ? desc->line_height : 0.0f;
}

cfont::~cfont() {
    discard();
    queue_.free();
}

font_text_item* cfont::take_item() {
    if (!spare_) spare_ = font_item_pool::take_chain(spare_take, &spare_count_);
    font_text_item* it = spare_;
    if (it) {
        spare_ = it->next;
        --spare_count_;
    }
    return it;
}

void cfont::give_item(font_text_item* it) {
    if (spare_count_ >= spare_limit) return font_item_pool::give(it);
    it->next = spare_;
    spare_ = it;
    ++spare_count_;
}

void cfont::give_spares() {
    font_text_item* last = spare_;
    while (last && last->next)
        last = last->next;
    font_item_pool::give_chain(spare_, last, spare_count_);
    spare_ = nullptr;
    spare_count_ = 0;
}

void cfont::detach() {
    if (desc_ && desc_->shared.get() == this) desc_->shared.reset();
}

const str_shared& cfont::name() const {
    static const str_shared none;
    return desc_ ? desc_->name : none;
}

const str_shared& cfont::language() const {
    static const str_shared none;
    return desc_ ? desc_->lang : none;
}

void cfont::set_size_fraction(float value, bool tall) {
    float w, h;
    output_height(&w, &h);
    size_ = value * h * (tall ? 1.2f : 1.0f);
}

void cfont::set_size_virtual(float value, bool tall) {
    float w, h;
    output_height(&w, &h);
    size_ = value * h / 768.0f * (tall ? 1.2f : 1.0f);
}

void cfont::set_size_lines(float value) {
    size_ = value * (desc_ ? desc_->line_height : 0.0f);
}

void cfont::reset_size() {
    size_ = desc_ ? desc_->line_height : 0.0f;
}

float cfont::size_virtual(bool tall) const {
    float w, h;
    host_.output_size(&w, &h);
    const float unit = h * (tall ? 1.2f : 1.0f) / 768.0f;
    return unit > 0.0f ? size_ / unit : 0.0f;
}

float cfont::size_in_virtual() const {
    float w, h;
    host_.output_size(&w, &h);
    return h > 0.0f ? size_ * 768.0f / h : 0.0f;
}

float cfont::horizontal_scale() const {
    return aspect_ ? host_.horizontal_scale() : 1.0f;
}

float cfont::text_width_at(const char* text, float size) const {
    if (!desc_ || !text || desc_->line_height <= 0.0f) return 0.0f;
    const float s = size / desc_->line_height;
    float sum = 0.0f;
    const u_vector<font_glyph>& g = desc_->glyphs;
    while (const uint32_t i = font_next_glyph(text, true))
        if (i < g.size()) sum += float(g[i].xadvance) * s;
    return sum * horizontal_scale();
}

float cfont::text_width_virtual(const char* text) const {
    float w, h;
    host_.output_size(&w, &h);
    return h > 0.0f ? text_width(text) * 768.0f / h : 0.0f;
}

float cfont::text_height_at(const char* text, float size) const {
    if (!desc_ || !text || desc_->line_height <= 0.0f) return 0.0f;
    const float s = size / desc_->line_height;
    float best = 0.0f;
    const u_vector<font_glyph>& g = desc_->glyphs;
    while (const uint32_t i = font_next_glyph(text, true))
        if (i < g.size() && float(g[i].height) * s > best) best = float(g[i].height) * s;
    return best;
}

uint32_t cfont::fit_count(const char* text, float size, float width, bool from_end) const {
    if (!desc_ || !text || !*text || width < 0.001f || desc_->line_height <= 0.0f) return 0;
    const float s = size / desc_->line_height * horizontal_scale();
    const u_vector<font_glyph>& g = desc_->glyphs;
    auto advance = [&](uint32_t i) { return i < g.size() ? float(g[i].xadvance) * s : 0.0f; };
    uint32_t count = 0;
    float sum = 0.0f;
    const char* p = text;
    if (!from_end) {
        while (const uint32_t i = font_next_glyph(p, true)) {
            sum += advance(i);
            if (sum >= width) break;
            ++count;
        }
        return count;
    }
    const float total = text_width_at(text, size);
    while (const uint32_t i = font_next_glyph(p, true)) {
        sum += advance(i);
        if (total - sum <= width) break;
        ++count;
    }
    return count;
}

void cfont::to_pixels(float& x, float& y) const {
    float w, h;
    host_.output_size(&w, &h);
    x = (x + 1.0f) * w * 0.5f;
    y = (y + 1.0f) * h * 0.5f;
    if (snap_) {
        x = std::floor(x);
        y = std::floor(y);
    }
}

void cfont::set_position_ndc(float x, float y) {
    to_pixels(x, y);
    set_position(x, y);
}

bool cfont::queue_item(font_text_item* it, uint32_t length) {
    // Without pairs every byte is one glyph; drawing batches by the count.
    it->glyphs = uint16_t(pairs() ? glyph_count(it->text, true) : length);
    if (!it->text[0] || !queue_.push_back(it)) {
        give_item(it);
        return false;
    }
    return true;
}

void cfont::queue_text(float x, float y, const char* format, va_list args) {
    font_text_item* it;
    {
        lock_guard<spin_lock> hold(queue_lock_);
        it = take_item();
    }
    if (!it) return;
    it->pos.x = x;
    it->pos.y = y;
    it->z = z_;
    it->colour = colour_;
    it->size = size_;
    it->expiry = host_.frame() + uint32_t(lifetime_);
    it->halign = halign_;
    it->valign = valign_;
    int n;
    // The commonest call prints one text as it is: a copy, not a format run.
    if (format[0] == '%' && format[1] == 's' && !format[2]) {
        const char* t = va_arg(args, const char*);
        if (!t) t = "(null)";
        const size_t len = strnlen(t, font_text_limit + 1);
        const size_t kept = len > font_text_limit ? font_text_limit : len;
        copy_text(it->text, t, kept);
        n = int(len);
    } else {
        n = vsnprintf(it->text, sizeof it->text, format, args);
    }
    it->text[font_text_limit] = 0;
    const uint32_t length = n < 0 ? 0 : (uint32_t(n) > font_text_limit ? font_text_limit : uint32_t(n));
    if (n < 0) it->text[0] = 0;
    if (pairs() && uint32_t(n) > font_text_limit) keep_pairs_whole(it->text, length);
    lock_guard<spin_lock> hold(queue_lock_);
    queue_item(it, length);
}

void cfont::output_plain(float x, float y, const char* text, uint32_t colour, float size) {
    if (!host_.output_active() || !text) return;
    font_text_item* it;
    {
        lock_guard<spin_lock> hold(queue_lock_);
        it = take_item();
    }
    if (!it) return;
    it->pos.x = x;
    it->pos.y = y;
    it->z = z_;
    it->colour = colour;
    it->size = size;
    it->expiry = host_.frame() + uint32_t(lifetime_);
    it->halign = halign_;
    it->valign = valign_;
    const size_t n = strnlen(text, font_text_limit + 1);
    const uint32_t length = n > font_text_limit ? font_text_limit : uint32_t(n);
    copy_text(it->text, text, length);
    if (pairs() && n > font_text_limit) keep_pairs_whole(it->text, length);
    lock_guard<spin_lock> hold(queue_lock_);
    queue_item(it, length);
}

bool cfont::print_down(const char* format, ...) {
    if (!host_.output_active()) return false;
    float w, h;
    host_.output_size(&w, &h);
    bool inside = y_ <= h;
    if (inside) {
        va_list a;
        va_start(a, format);
        queue_text(x_, y_, format, a);
        va_end(a);
    }
    advance_vertical(1.0f);
    return inside;
}

bool cfont::print_up(const char* format, ...) {
    if (!host_.output_active()) return false;
    const bool inside = y_ + size_ >= 0.0f;
    if (inside) {
        va_list a;
        va_start(a, format);
        queue_text(x_, y_, format, a);
        va_end(a);
    }
    advance_vertical(-1.0f);
    return inside;
}

void cfont::print_ndc(float x, float y, const char* format, ...) {
    if (!host_.output_active()) return;
    to_pixels(x, y);
    va_list a;
    va_start(a, format);
    queue_text(x, y, format, a);
    va_end(a);
}

void cfont::print_at(float x, float y, const char* format, ...) {
    if (!host_.output_active()) return;
    va_list a;
    va_start(a, format);
    queue_text(x, y, format, a);
    va_end(a);
}

bool cfont::advance_vertical(float factor) {
    float w, h;
    host_.output_size(&w, &h);
    y_ += size_ * factor;
    if (y_ > h) return false;
    return y_ + size_ >= 0.0f;
}

bool cfont::advance_horizontal(float factor) {
    float w, h;
    host_.output_size(&w, &h);
    x_ += size_ * factor;
    if (x_ > w) return false;
    return x_ + size_ >= 0.0f;
}

bool cfont::texture_complete() const {
    if (!desc_ || !desc_->sheet) return true;
    uint32_t w = 0, h = 0, resident = 0;
    desc_->sheet->dimensions(&w, &h, &resident);
    return resident == w;
}

void cfont::request_texture() {
    if (desc_ && desc_->sheet) desc_->sheet->touch(1.0f);
}

uint32_t cfont::effect_index() const {
    uint32_t w = 0, h = 0, resident = 0;
    if (desc_ && desc_->sheet) desc_->sheet->dimensions(&w, &h, &resident);
    return font_effect_for_width(w);
}

void cfont::discard() {
    lock_guard<spin_lock> hold(queue_lock_);
    for (font_text_item*& it : queue_) {
        font_item_pool::give(it);
        it = nullptr;
    }
    queue_.clear();
    give_spares();
}

const cfont_glyph_quad* cfont::glyph_quads(float pixel_centre) {
    const font_desc& d = *desc_;
    if (quads_desc_ == desc_.get() && quads_generation_ == d.generation && quads_centre_ == pixel_centre &&
        quads_.size() == d.glyphs.size())
        return quads_.data();
    const bool lang = pairs();
    float hu = d.inv_scale.x * 0.5f, hv = d.inv_scale.y * 0.5f;
    if (!lang) {
        hu += (0.5f - pixel_centre) * d.inv_scale.x;
        hv += (0.5f - pixel_centre) * d.inv_scale.y;
    }
    if (!quads_.resize(d.glyphs.size())) {
        quads_.clear();
        quads_desc_ = nullptr;
        return nullptr;
    }
    for (uint32_t i = 0; i < d.glyphs.size(); ++i) {
        const font_glyph& g = d.glyphs[i];
        cfont_glyph_quad& q = quads_[i];
        q.edges[0] = float(g.xoffset);
        q.edges[1] = float(g.yoffset) + float(g.height);
        q.edges[2] = float(g.xoffset) + float(g.width);
        q.edges[3] = float(g.yoffset);
        float ul = float(g.x) * d.inv_scale.x, vt = float(g.y) * d.inv_scale.y;
        if (lang) {
            if (std::fabs(ul) < 0.001f) ul = -hu;
            if (std::fabs(vt) < 0.001f) vt = -hv;
        }
        const float ur = ul + float(g.width) * d.inv_scale.x, vb = vt + float(g.height) * d.inv_scale.y;
        q.uv[0] = ul + hu, q.uv[1] = vb + hv, q.uv[2] = ur + hu, q.uv[3] = vt + hv;
        q.advance = float(g.xadvance);
        q.width = g.width;
    }
    quads_desc_ = desc_.get();
    quads_generation_ = d.generation;
    quads_centre_ = pixel_centre;
    return quads_.data();
}

namespace {

// Four vertices of (x, y, z, colour, u, v) for the glyph at the pen, as six 16-byte stores. The
// pen is (x, y, x, y) and the scale (sx, s, sx, s); depth and colour are (z, colour, z, colour)
// and only moved, never computed with, so every colour's bits arrive as given. Answers the next
// pen.
inline __m128 write_glyph(float* o, const cfont_glyph_quad& q, __m128 pen, __m128 scale, __m128 zc) {
    const __m128 e = _mm_add_ps(pen, _mm_mul_ps(_mm_loadu_ps(q.edges), scale)); // left bottom right top
    const __m128 uv = _mm_loadu_ps(q.uv);                                       // ul vb ur vt
    _mm_storeu_ps(o + 0, _mm_movelh_ps(e, zc));                                 // left bottom z c
    _mm_storeu_ps(o + 4, _mm_shuffle_ps(uv, e, _MM_SHUFFLE(3, 0, 1, 0)));       // ul vb left top
    _mm_storeu_ps(o + 8, _mm_shuffle_ps(zc, uv, _MM_SHUFFLE(3, 0, 1, 0)));      // z c ul vt
    _mm_storeu_ps(o + 12, _mm_shuffle_ps(e, zc, _MM_SHUFFLE(1, 0, 1, 2)));      // right bottom z c
    _mm_storeu_ps(o + 16, _mm_shuffle_ps(uv, e, _MM_SHUFFLE(3, 2, 1, 2)));      // ur vb right top
    _mm_storeu_ps(o + 20, _mm_shuffle_ps(zc, uv, _MM_SHUFFLE(3, 2, 1, 0)));     // z c ur vt
    const __m128 step = _mm_set_ps(0.0f, q.advance, 0.0f, q.advance);
    return _mm_add_ps(pen, _mm_mul_ps(step, scale));
}

} // namespace

void cfont::report_missing_glyphs(const char* text, bool lang, const cfont_glyph_quad* quads,
                                  uint32_t glyph_total) const {
    while (const uint32_t index = lang ? font_next_glyph(text, true) : uint8_t(*text++))
        if (index >= glyph_total || !quads[index].width)
            log_printf("! Cannot get char info for index = %d, char = %d", int(index),
                       int(host_.char_for_index(index)));
}

void cfont::draw(uint32_t mode, bool force) {
    if (!desc_) return;
    // The queue is taken whole under the lock and drawn without it: the drawing takes the
    // backend's lock, which the video thread holds while it prints its skip hint into the queue.
    {
        // The two lists trade their buffers: taking the queue never allocates, so it cannot fail.
        lock_guard<spin_lock> hold(queue_lock_);
        drawing_.clear();
        drawing_.swap(queue_);
    }
    render_cmd_list& list = host_.commands();
    if (!drawing_.empty() || force) list.set_effect(desc_->effects[effect_index()], font_technique(mode));
    if (drawing_.empty()) return;

    const font_desc& d = *desc_;
    uint32_t tw = 0, th = 0, resident = 0;
    if (d.sheet) d.sheet->dimensions(&tw, &th, &resident);
    const bool colour_on = resident * 2 >= tw;
    const bool stereo = host_.stereo_active();
    const bool lang = pairs();
    const cfont_glyph_quad* quads = glyph_quads(lang ? 0.0f : list.float_property());
    const uint32_t glyph_total = quads ? d.glyphs.size() : 0;
    const float h_scale = horizontal_scale();
    const uint32_t now = host_.frame();
    const uint32_t count = drawing_.size();

    font_text_item *done_first = nullptr, *done_last = nullptr;
    uint32_t done_count = 0;
    uint32_t start = 0;
    while (start < count) {
        // A group of whole batches shares one reservation: past the command list's staging room
        // it is written straight into the device's buffer, one copy and one backend lock fewer per
        // batch. Each batch is still its own draw.
        uint32_t batch_end[font_group_batches], batch_glyphs[font_group_batches];
        uint32_t batches = 0, group_glyphs = 0, end = start;
        while (end < count && batches < font_group_batches) {
            uint32_t glyphs = 0;
            while (end < count) {
                const uint32_t n = drawing_[end]->glyphs;
                if (glyphs && glyphs + n > font_batch_glyphs) break;
                glyphs += n;
                ++end;
            }
            batch_end[batches] = end;
            batch_glyphs[batches++] = glyphs;
            group_glyphs += glyphs;
        }
        uint32_t first = 0;
        float* v =
            group_glyphs ? static_cast<float*>(list.reserve_data(group_glyphs * 4, 24, &first)) : nullptr;
        uint32_t batch_written[font_group_batches];
        uint32_t written = 0;
        bool missing_any = false;
        uint32_t k = start;
        for (uint32_t b = 0; b < batches; ++b) {
            // The counts were taken at queuing: a reload that changed the font's language since
            // must not write past the vertices reserved for the batch.
            const uint32_t cap = v ? written + batch_glyphs[b] * 4 : 0;
            const uint32_t batch_first = written;
            for (; k < batch_end[b]; ++k) {
                font_text_item* it = drawing_[k];
                float px = it->pos.x, py = it->pos.y;
                if (snap_) {
                    px = std::floor(px);
                    py = std::floor(py);
                }
                if (it->halign == 1)
                    px -= std::trunc(text_width_at(it->text, it->size));
                else if (it->halign == 2)
                    px -= std::trunc(text_width_at(it->text, it->size) * 0.5f);
                if (it->valign == 0)
                    py -= std::trunc(it->size);
                else if (it->valign == 2)
                    py -= std::trunc(it->size * 0.5f);
                const float s = d.line_height > 0.0f ? it->size / d.line_height : 0.0f;
                const float sx = s * h_scale;
                uint32_t colour = colour_on ? it->colour : 0u;
                if (stereo && colour) colour = (colour & 0x00FFFFFFu) | ((((colour >> 24) * 75) / 100) << 24);
                float colour_bits;
                std::memcpy(&colour_bits, &colour, 4);
                const __m128 zc = _mm_set_ps(colour_bits, it->z, colour_bits, it->z);
                const __m128 scale = _mm_set_ps(s, sx, s, sx);
                // The pen, the output and the count stay in registers: the loop makes no call.
                __m128 pen = _mm_set_ps(py, px, py, px);
                float* out = v ? v + size_t(written) * 6 : nullptr;
                uint32_t done = written;
                const char* p = it->text;
                bool missing = false;
                while (done < cap) {
                    const uint32_t index = lang ? font_next_glyph(p, true) : uint8_t(*p++);
                    if (!index) break;
                    if (index >= glyph_total || !quads[index].width) {
                        missing = true;
                        continue;
                    }
                    pen = write_glyph(out, quads[index], pen, scale, zc);
                    out += 24;
                    done += 4;
                }
                written = done;
                missing_any |= missing;
            }
            batch_written[b] = written - batch_first;
        }
        if (group_glyphs) list.commit_data(written, 24);
        uint32_t offset = 0;
        for (uint32_t b = 0; b < batches; ++b) {
            const uint32_t n = batch_written[b];
            if (n) {
                list.set_streams(font_vertex_layout, list.dynamic_buffer_handle(), list.quad_index_buffer());
                list.draw_indexed(4, first + offset, n, 0, n / 2);
            }
            offset += n;
        }
        for (k = start; k < end; ++k) {
            font_text_item* it = drawing_[k];
            // Told once the device's buffer is let go, in the queue's order.
            if (missing_any) report_missing_glyphs(it->text, lang, quads, glyph_total);
            if (int32_t(it->expiry - now) > 0) continue;
            // Expired items stay with the font for its next frame while its spares have room; the
            // rest go back to the pool together, once the whole queue is drawn.
            drawing_[k] = nullptr;
            it->next = nullptr;
            if (done_last)
                done_last->next = it;
            else
                done_first = it;
            done_last = it;
            ++done_count;
        }
        start = end;
    }
    // The items still alive go back before those queued while this drew, the expired ones to the
    // spares while they have room and the rest to the pool together.
    lock_guard<spin_lock> hold(queue_lock_);
    while (done_first && spare_count_ < spare_limit) {
        font_text_item* it = done_first;
        done_first = it->next;
        --done_count;
        give_item(it);
    }
    if (!done_first) done_last = nullptr;
    font_item_pool::give_chain(done_first, done_last, done_count);
    uint32_t kept = 0;
    for (uint32_t k = 0; k < count; ++k)
        if (drawing_[k]) drawing_[kept++] = drawing_[k];
    drawing_.resize(kept);
    for (font_text_item* it : queue_)
        if (!drawing_.push_back(it)) give_item(it);
    queue_.clear();
    queue_.swap(drawing_);
}
