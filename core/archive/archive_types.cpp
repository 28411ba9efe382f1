/*
 * Expands the header's single tag list three ways into constant tables, then answers lookups from
 * them. The same list orders the enumerations, so an enum value is its own table index. A value
 * past the end gets a fallback instead of an out-of-bounds read.
 */
#include "core/archive/archive_types.h"

#include <cstddef>
#include <iterator>

namespace {

#define ARCHIVE_TAG_TEXT(id, text) std::string_view(text),
#define ARCHIVE_TAG_NONE(id, text)
#define ARCHIVE_KIND_WRAPPER(id, text) archive_tag::id,
#define ARCHIVE_KIND_BINARY(id, text) false,
#define ARCHIVE_KIND_TEXT(id, text) true,

constexpr std::string_view tag_texts[] = {
    ARCHIVE_TAG_LIST(ARCHIVE_TAG_TEXT, ARCHIVE_TAG_TEXT, ARCHIVE_TAG_TEXT)};
// Plain TAG rows expand to nothing here, leaving only string kinds in archive_string_kind order:
// index 0 is name, 1 is choose, 2 is texture.
constexpr archive_tag kind_wrappers[] = {
    ARCHIVE_TAG_LIST(ARCHIVE_TAG_NONE, ARCHIVE_KIND_WRAPPER, ARCHIVE_KIND_WRAPPER)};
constexpr bool kind_always_text[] = {
    ARCHIVE_TAG_LIST(ARCHIVE_TAG_NONE, ARCHIVE_KIND_BINARY, ARCHIVE_KIND_TEXT)};

#undef ARCHIVE_TAG_TEXT
#undef ARCHIVE_TAG_NONE
#undef ARCHIVE_KIND_WRAPPER
#undef ARCHIVE_KIND_BINARY
#undef ARCHIVE_KIND_TEXT

static_assert(std::size(tag_texts) == size_t(archive_tag::count));
static_assert(std::size(kind_wrappers) == size_t(archive_string_kind::count));

} // namespace

std::string_view archive_tag_text(archive_tag tag) {
    return uint32_t(tag) < uint32_t(archive_tag::count) ? tag_texts[uint32_t(tag)] : std::string_view();
}

archive_tag archive_string_kind_wrapper(archive_string_kind kind) {
    const uint32_t k = uint32_t(kind);
    return k < uint32_t(archive_string_kind::count) ? kind_wrappers[k] : archive_tag::stringz;
}

const char* archive_string_kind_tag(archive_string_kind kind) {
    // The wrapper falls back to stringz, so the tag is in range, and its text views a literal: the
    // pointer is non-null and NUL-terminated.
    return archive_tag_text(archive_string_kind_wrapper(kind)).data();
}

bool archive_string_kind_always_text(archive_string_kind kind) {
    const uint32_t k = uint32_t(kind);
    return k < uint32_t(archive_string_kind::count) && kind_always_text[k];
}

bool archive_tag_known(const char* tag, uint32_t length) {
    const std::string_view t(tag, length);
    for (std::string_view known : tag_texts)
        if (known == t) return true;
    return false;
}
