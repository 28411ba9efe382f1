// The per-user key store: the registry's keys and values kept in one small text file.
//
// The file is the truth. Every call looks at the file's identity (device, inode, size, time) and
// reads it again when it changed, and every change writes a whole new file atomically, so two
// programs sharing the store see each other's values and a crash leaves the old or the new file.
#include "platform/os/key_store.h"

#include "platform/os/os_files.h"
#include "platform/os/os_folders.h"

#include <stdio.h>
#include <sys/stat.h>

#include <mutex>
#include <utility>
#include <vector>

namespace plat {

namespace {

constexpr size_t max_store_size = 16u << 20; // far above any real store; a bigger file is not ours

struct stored_value {
    std::string name;
    key_value_type type = key_value_type::missing;
    uint32_t dword = 0;
    std::string text;
};

struct stored_key {
    std::string path;
    std::vector<stored_value> values;
};

struct file_identity {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const file_identity& o) const {
        return present == o.present &&
               (!present || (dev == o.dev && ino == o.ino && size == o.size &&
                             mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec));
    }
};

struct store_state {
    std::mutex lock;
    std::string file; // as set; empty means the default
    std::string resolved;
    bool loaded = false;
    bool unreadable = false; // exists but could not be read: never overwritten
    file_identity identity;
    std::vector<stored_key> keys;
};

store_state& store() {
    static store_state s;
    return s;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Key paths as the registry treats them: doubled and outer backslashes carry no meaning.
bool normalise_key(const char* key, std::string* out) {
    out->clear();
    for (const char* p = key ? key : ""; *p; ++p) {
        if (*p == '\n' || *p == '\r') return false;
        if (*p == '\\' && (out->empty() || out->back() == '\\')) continue;
        *out += *p;
    }
    if (!out->empty() && out->back() == '\\') out->pop_back();
    return true;
}

file_identity identify(const std::string& path) {
    file_identity id;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        id.present = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
    }
    return id;
}

// ---- text form ---------------------------------------------------------------------------------

std::string escape_name(const std::string& n) {
    std::string o;
    for (size_t i = 0; i < n.size(); ++i) {
        char c = n[i];
        if (c == '\\' || c == '=')
            o += '\\', o += c;
        else if (c == '\n')
            o += "\\n";
        else if (c == '\r')
            o += "\\r";
        else if (c == '[' && i == 0)
            o += "\\["; // would read as a section line
        else
            o += c;
    }
    return o;
}

std::string escape_text(const std::string& t) {
    std::string o;
    for (char c : t) {
        if (c == '\\' || c == '"')
            o += '\\', o += c;
        else if (c == '\n')
            o += "\\n";
        else if (c == '\r')
            o += "\\r";
        else
            o += c;
    }
    return o;
}

bool unescape(char c, char* out) {
    switch (c) {
    case '\\':
    case '"':
    case '=':
    case '[':
        *out = c;
        return true;
    case 'n':
        *out = '\n';
        return true;
    case 'r':
        *out = '\r';
        return true;
    default:
        return false;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_value_line(const std::string& line, stored_value* v) {
    size_t i = 0;
    v->name.clear();
    for (;; ++i) {
        if (i >= line.size()) return false; // no '='
        char c = line[i];
        if (c == '=') break;
        if (c == '\\') {
            char u;
            if (++i >= line.size() || !unescape(line[i], &u)) return false;
            v->name += u;
        } else {
            v->name += c;
        }
    }
    std::string rest = line.substr(i + 1);
    if (rest.compare(0, 6, "dword:") == 0) {
        if (rest.size() < 7 || rest.size() > 14) return false;
        uint32_t x = 0;
        for (size_t k = 6; k < rest.size(); ++k) {
            int d = hex_digit(rest[k]);
            if (d < 0) return false;
            x = x << 4 | static_cast<uint32_t>(d);
        }
        v->type = key_value_type::dword;
        v->dword = x;
        v->text.clear();
        return true;
    }
    if (rest.empty() || rest[0] != '"') return false;
    v->text.clear();
    for (size_t k = 1; k < rest.size(); ++k) {
        char c = rest[k];
        if (c == '"') {
            if (k + 1 != rest.size()) return false; // something after the closing quote
            v->type = key_value_type::string;
            v->dword = 0;
            return true;
        }
        if (c == '\\') {
            char u;
            if (++k >= rest.size() || !unescape(rest[k], &u)) return false;
            v->text += u;
        } else {
            v->text += c;
        }
    }
    return false; // unterminated
}

stored_key* find_key(std::vector<stored_key>& keys, const std::string& path) {
    for (stored_key& k : keys)
        if (same_name(k.path, path)) return &k;
    return nullptr;
}

stored_value* find_value(stored_key& k, const std::string& name) {
    for (stored_value& v : k.values)
        if (same_name(v.name, name)) return &v;
    return nullptr;
}

void put(std::vector<stored_key>& keys, const std::string& path, stored_value v) {
    stored_key* k = find_key(keys, path);
    if (!k) {
        keys.push_back(stored_key{path, {}});
        k = &keys.back();
    }
    if (stored_value* old = find_value(*k, v.name)) {
        v.name = old->name; // keeps the spelling it was created with
        *old = std::move(v);
    } else {
        k->values.push_back(std::move(v));
    }
}

std::vector<stored_key> parse(const std::string& text, const std::string& file) {
    std::vector<stored_key> keys;
    std::string section;
    bool in_section = false;
    size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back(); // edited on another system
        if (line.empty()) continue;
        bool ok;
        if (line[0] == '[') {
            ok = line.size() >= 2 && line.back() == ']' &&
                 normalise_key(line.substr(1, line.size() - 2).c_str(), &section);
            in_section = ok;
            if (ok && !find_key(keys, section)) keys.push_back(stored_key{section, {}});
        } else {
            stored_value v;
            ok = in_section && parse_value_line(line, &v);
            if (ok) put(keys, section, std::move(v));
        }
        if (!ok)
            fprintf(stderr, "os: key store %s, line %d cannot be read and is skipped\n", file.c_str(),
                    line_no);
    }
    return keys;
}

std::string serialise(const std::vector<stored_key>& keys) {
    std::string o;
    for (const stored_key& k : keys) {
        if (k.values.empty()) continue;
        if (!o.empty()) o += '\n';
        o += '[' + k.path + "]\n";
        for (const stored_value& v : k.values) {
            o += escape_name(v.name);
            if (v.type == key_value_type::dword) {
                char buf[24];
                snprintf(buf, sizeof buf, "=dword:%08x\n", v.dword);
                o += buf;
            } else {
                o += "=\"" + escape_text(v.text) + "\"\n";
            }
        }
    }
    return o;
}

// ---- the store under its lock ------------------------------------------------------------------

const std::string& resolve(store_state& s) {
    if (s.resolved.empty()) {
        if (!s.file.empty()) {
            s.resolved = s.file;
        } else {
            std::string cfg = config_dir();
            if (!cfg.empty()) s.resolved = cfg + "/orvel-nivra/registry";
        }
    }
    return s.resolved;
}

// Brings the model up to the file on disk. False when there is no usable store.
bool refresh(store_state& s) {
    const std::string& path = resolve(s);
    if (path.empty()) return false;
    file_identity id = identify(path);
    if (s.loaded && id == s.identity) return !s.unreadable;
    s.loaded = true;
    s.identity = id;
    s.keys.clear();
    s.unreadable = false;
    if (!id.present) return true;
    std::string text;
    if (static_cast<size_t>(id.size) > max_store_size || !read_file(path, &text, max_store_size)) {
        fprintf(stderr, "os: key store %s cannot be read; it is left alone\n", path.c_str());
        s.unreadable = true;
        return false;
    }
    s.keys = parse(text, path);
    return true;
}

bool commit(store_state& s, std::vector<stored_key>&& keys) {
    const std::string& path = s.resolved;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash))) {
        // A file where the folder should be is refused without a word by the folder layer.
        fprintf(stderr, "os: key store %s cannot be written: its folder cannot be made\n", path.c_str());
        return false;
    }
    std::string text = serialise(keys);
    if (!write_file_atomic(path, text.data(), text.size())) return false;
    s.keys = std::move(keys);
    s.identity = identify(path);
    return true;
}

const stored_value* lookup(store_state& s, const char* key, const char* value) {
    std::string path;
    if (!normalise_key(key, &path) || !refresh(s)) return nullptr;
    stored_key* k = find_key(s.keys, path);
    return k ? find_value(*k, value ? value : "") : nullptr;
}

bool write_value(const char* key, stored_value v) {
    store_state& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    std::string path;
    if (!normalise_key(key, &path)) {
        fprintf(stderr, "os: key store: key path with a line break refused\n");
        return false;
    }
    if (!refresh(s)) return false;
    std::vector<stored_key> keys = s.keys;
    put(keys, path, std::move(v));
    return commit(s, std::move(keys));
}

} // namespace

key_value_type key_store_type(const char* key, const char* value) {
    store_state& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    const stored_value* v = lookup(s, key, value);
    return v ? v->type : key_value_type::missing;
}

bool key_store_read_dword(const char* key, const char* value, uint32_t* out) {
    store_state& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    const stored_value* v = lookup(s, key, value);
    if (!v || v->type != key_value_type::dword) return false;
    if (out) *out = v->dword;
    return true;
}

bool key_store_read_string(const char* key, const char* value, std::string* out) {
    store_state& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    const stored_value* v = lookup(s, key, value);
    if (!v || v->type != key_value_type::string) return false;
    if (out) *out = v->text;
    return true;
}

bool key_store_write_dword(const char* key, const char* value, uint32_t x) {
    stored_value v;
    v.name = value ? value : "";
    v.type = key_value_type::dword;
    v.dword = x;
    return write_value(key, std::move(v));
}

bool key_store_write_string(const char* key, const char* value, const char* text) {
    stored_value v;
    v.name = value ? value : "";
    v.type = key_value_type::string;
    v.text = text ? text : "";
    return write_value(key, std::move(v));
}

bool key_store_delete_value(const char* key, const char* value) {
    store_state& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    std::string path;
    if (!normalise_key(key, &path)) return true; // such a key cannot exist
    if (!refresh(s)) return false;
    stored_key* k = find_key(s.keys, path);
    if (!k || !find_value(*k, value ? value : "")) return true;
    std::vector<stored_key> keys = s.keys;
    stored_key* ck = find_key(keys, path);
    std::string name = value ? value : "";
    for (size_t i = 0; i < ck->values.size(); ++i) {
        if (same_name(ck->values[i].name, name)) {
            ck->values.erase(ck->values.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (ck->values.empty()) keys.erase(keys.begin() + (ck - keys.data()));
    return commit(s, std::move(keys));
}

void key_store_set_file(const std::string& path) {
    store_state& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    s.file = path;
    s.resolved.clear();
    s.loaded = false;
    s.unreadable = false;
    s.identity = file_identity{};
    s.keys.clear();
}

std::string key_store_file() {
    store_state& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    return resolve(s);
}

} // namespace plat
