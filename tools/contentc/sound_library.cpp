/*
 * Turns text descriptions of sounds into synthesized Ogg Vorbis recordings and one binary library
 * that describes them. compile_sound_library drives it: every text is parsed into one shared
 * library_def, then each recording is encoded, and last the archive is written, since its records
 * carry frame counts and levels measured while encoding. The statement parsers work on tokens from
 * split_line and append to library_def, so the order of lines matters: several statements extend
 * the latest sound, scheme or music scheme. Names stay text while parsing; group members and music
 * themes are looked up once every text is read, so they may refer to sounds declared later.
 * Failures return false with the reason in why.
 */
#include "tools/contentc/sound_library.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "sound/manager/sound_entries.h"
#include "sound/manager/sound_entry.h"
#include "sound/manager/sound_schemes.h"
#include "sound/mixer/voice_effects.h"
#include "sound/music/music_player.h"
#include "sound/environment/sound_environment.h"

namespace content {

namespace {

// Every tone is generated and encoded at this rate, so frame counts, sample times and the rate
// given to the encoder must all come from this one constant.
constexpr uint32_t sample_rate = 44100;

// ---- tones --------------------------------------------------------------------------------------

void append_page(std::vector<uint8_t>& out, const ogg_page& p) {
    // The page points into memory owned by libogg that later stream calls may reuse, so header and
    // body are copied out at once, header first as the container lays them out.
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
}

// A stored level: v maps to v x 1001 / 65535 - 1001 dB.
uint16_t level_code(double rms) {
    // Silence has no logarithm, so anything at or below 1e-12 takes the bottom of the scale and is
    // stored as 0. An rms of 1.0 gives 65535, and 0.5 is about -6.02 dB, which gives about 65141.
    const double db = rms > 1e-12 ? 20.0 * std::log10(rms) : -1001.0;
    double v = (db + 1001.0) * 65535.0 / 1001.0;
    if (v < 0.0) v = 0.0;
    if (v > 65535.0) v = 65535.0;
    return uint16_t(v + 0.5);
}

// Computes one sample from its frame index. Sine and click depend on the index alone, but noise
// advances the caller's generator state, so samples must be asked for in order and once each for a
// tone to come out the same again.
float tone_sample(const tone_line& t, uint32_t i, uint32_t& noise) {
    const float time = float(i) / float(sample_rate);
    if (t.kind == "noise") {
        // The multiplication wraps at 32 bits by design. The upper 24 bits, which a float holds
        // exactly, are scaled to the range from -1 up to but not including 1: a shifted value of 0
        // gives -level, and 8388608 gives 0.
        noise = noise * 1664525u + 1013904223u;
        return t.level * (float(noise >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    if (t.kind == "click") {
        // A short burst that dies away: what a step or a switch sounds like.
        const float decay = std::exp(-time * 60.0f);
        return t.level * decay * std::sin(6.2831853f * t.frequency * time);
    }
    return t.level * std::sin(6.2831853f * t.frequency * time);
}

} // namespace

// Synthesizes a tone in blocks of up to 1024 frames, feeds them to the Vorbis encoder and collects
// the finished Ogg pages in out.vba, while measuring levels on the raw samples rather than the
// encoded ones. The serial marks the Ogg stream and seeds the noise, so the same line with the
// same serial produces the same samples.
bool encode_tone(const tone_line& t, uint32_t serial, encoded_tone& out, std::string& why) {
    if (t.channels != 1 && t.channels != 2) return why = "a tone has 1 or 2 channels", false;
    // Written as a negated comparison so that a NaN length is refused too. The upper limit also
    // keeps the frame count at 26460000 or less, which fits the 29 bits facts_of gives it.
    if (!(t.seconds > 0.0f) || t.seconds > 600.0f) return why = "a tone lasts 0 to 600 seconds", false;
    if (t.kind != "sine" && t.kind != "noise" && t.kind != "click")
        return why = "a tone is sine, noise or click, not '" + t.kind + "'", false;
    // The fraction of a frame is dropped: 0.5 seconds gives 22050 frames, and a length under one
    // frame gives 0, which the code below handles by reporting silence.
    const uint32_t total = uint32_t(double(t.seconds) * sample_rate);
    vorbis_info vi;
    vorbis_info_init(&vi);
    // At this point only vi has been set up, so it is the only thing the failure path has to
    // clear.
    if (vorbis_encode_init_vbr(&vi, int(t.channels), int(sample_rate), 0.2f) != 0) {
        vorbis_info_clear(&vi);
        return why = "the Vorbis encoder refused the tone", false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, int(serial));
    ogg_packet a, b, c;
    // A Vorbis stream starts with three header packets, identification, comments and codebooks,
    // and a decoder needs them in exactly this order before any audio.
    vorbis_analysis_headerout(&vd, &vc, &a, &b, &c);
    ogg_stream_packetin(&os, &a);
    ogg_stream_packetin(&os, &b);
    ogg_stream_packetin(&os, &c);
    ogg_page page;
    out.vba.clear();
    // Flushing forces the headers out even though their pages are not full, so that the first
    // audio packet begins on a fresh page, as the Vorbis mapping for Ogg requires.
    while (ogg_stream_flush(&os, &page) > 0)
        append_page(out.vba, page);
    // Moves everything the encoder has ready into out.vba: blocks become packets through the
    // bitrate manager, and packets become pages. It stops when the encoder wants more input, so it
    // has to run after each vorbis_analysis_wrote. Only pages libogg considers complete leave
    // here; the rest wait for the final flush.
    const auto drain = [&] {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet p;
            while (vorbis_bitrate_flushpacket(&vd, &p) == 1) {
                ogg_stream_packetin(&os, &p);
                while (ogg_stream_pageout(&os, &page) > 0)
                    append_page(out.vba, page);
            }
        }
    };
    // The multiplier is odd, so different serials always give different seeds, and two noise tones
    // in one library do not start from the same state.
    uint32_t noise = serial * 2654435761u + 1u;
    double sum_begin = 0.0, peak_block = 0.0;
    uint32_t begin_count = 0;
    // The levels are measured over 1024-frame blocks: the first one and the loudest one.
    double block_sum = 0.0;
    // Counts the frames in the current measuring block. It returns to 0 at 1024, so a value left
    // after the loop means a shorter last block still has to be measured.
    uint32_t block_n = 0;
    for (uint32_t done = 0; done < total;) {
        const uint32_t n = total - done < 1024 ? total - done : 1024;
        // The encoder may move its buffer between calls, so the pointers are fetched anew for each
        // block and are good only until the matching vorbis_analysis_wrote.
        float** buffer = vorbis_analysis_buffer(&vd, int(n));
        for (uint32_t i = 0; i < n; ++i) {
            const float s = tone_sample(t, done + i, noise);
            // A stereo tone is the same on both channels: it plays centred, and what tells the
            // output's channels apart is the panning of the sounds in the world.
            for (uint32_t ch = 0; ch < t.channels; ++ch)
                buffer[ch][i] = s;
            block_sum += double(s) * double(s);
            // Frames are counted separately here because a tone shorter than 1024 frames must be
            // averaged over the frames it really has.
            if (done + i < 1024) {
                sum_begin += double(s) * double(s);
                ++begin_count;
            }
            if (++block_n == 1024) {
                const double rms = std::sqrt(block_sum / block_n);
                if (rms > peak_block) peak_block = rms;
                block_sum = 0.0;
                block_n = 0;
            }
        }
        vorbis_analysis_wrote(&vd, int(n));
        done += n;
        drain();
    }
    // A tail is averaged over its own length, not over 1024. A tone of 1500 frames is measured as
    // one block of 1024 and one of 476, and the louder of the two becomes the peak.
    if (block_n) {
        const double rms = std::sqrt(block_sum / block_n);
        if (rms > peak_block) peak_block = rms;
    }
    // Writing zero frames tells the encoder that the input has ended. It then releases the blocks
    // it was holding back and marks the last packet as the end of the stream, so one more drain is
    // needed.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &page) > 0)
        append_page(out.vba, page);
    // The block and the analysis state refer to vi, so they are cleared before it; vorbis_info
    // goes last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    out.frames = total;
    out.rms_begin = level_code(begin_count ? std::sqrt(sum_begin / begin_count) : 0.0);
    out.rms_peak = level_code(peak_block);
    return true;
}

namespace {

// ---- source lines -------------------------------------------------------------------------------

struct token {
    // The text is kept without its quotes; quoted remembers that they were there, because several
    // statements insist on a quoted name. An empty quoted text is still a token.
    std::string text;
    bool quoted = false;
};

// Cuts one line into tokens, replacing what out held. Blank and comment lines succeed with no
// tokens. A carriage return counts as space, so files with Windows line ends read the same.
bool split_line(const std::string& line, std::vector<token>& out, std::string& why) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // A # starts a comment only where a token could begin. Inside quotes, or in the middle of
        // a bare word such as a#b, it is an ordinary character.
        if (c == '#') break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            // A single backslash is kept as it is and does not escape a quote, so a quoted text
            // cannot contain a quote character.
            for (; i < line.size() && line[i] != '"'; ++i) {
                // A doubled backslash is one, as the other sources write paths.
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') ++i;
                t.text += line[i];
            }
            if (i >= line.size()) return why = "a text is not closed", false;
            ++i;
        } else {
            for (; i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r'; ++i)
                t.text += line[i];
        }
        out.push_back(t);
    }
    return true;
}

// Succeeds only if the whole token is a number, so 1.5x is refused. The test for empty text is
// needed because strtof stops at the terminator of an empty string, which would otherwise look
// like complete success.
bool to_float(const token& t, float& out) {
    char* end = nullptr;
    out = std::strtof(t.text.c_str(), &end);
    return !t.text.empty() && end && *end == 0;
}

struct language_record {
    std::string lang;
    tone_line tone;
};

// One parsed sound statement of any kind. The type decides which fields are filled: 0 sound, 1
// random, 2 group, 3 voices, 4 line, 5 master. The same number is handed to sound_entry_create, so
// the numbering must match there.
struct sound_def {
    std::string name;
    uint32_t type = 0;
    // plain
    bool has_tone = false;
    tone_line tone;
    bool looped = false, localizable = false, subtitles = false, hdr = false, prefetch = false;
    uint32_t preset = 0, spl = 255, radius = 0, effect = 0;
    float nonpos = 1.0f;
    std::vector<language_record> langs;
    // composites
    std::vector<std::pair<std::string, float>> items; // random: name and weight
    std::vector<std::string> members;                 // group
    std::vector<std::pair<std::string, std::string>> voices;
    std::string voice_set, brief, master, slave;
    float factor = 1.0f;
};

struct scheme_def {
    std::string name;
    std::vector<ref_ptr<dialog_scheme_item>> items;
};

// Everything gathered from all texts. The position of a sound in sounds is also its record number
// in the archive, and the position in presets is the preset number stored in a sound's flags, so
// neither may be reordered after parsing.
struct library_def {
    std::vector<std::string> languages;
    sound_source_type_preset presets[sound_preset_count];
    std::vector<sound_def> sounds;
    std::vector<scheme_def> schemes;
    // The music schemes: each its default link, themes (name, library item) and links.
    struct music_def {
        std::string name;
        music_link_def defaults;
        std::vector<std::pair<std::string, std::string>> themes;
        struct link_def {
            std::vector<std::string> from, to;
            music_link_def def;
        };
        std::vector<link_def> links;
    };
    std::vector<music_def> music;
    // The reverb and echo presets, in file order.
    std::vector<ref_ptr<reverb_preset>> reverbs;
    std::vector<ref_ptr<echo_preset>> echoes;
};

// "reverb "<name>" key value ...": the reverb's own values (new_time, new_level and the send's
// distances); "echo "<name>" key value ...": listener_ and source_ prefixed echo values.
bool parse_environment(const std::vector<token>& t, library_def& lib, std::string& why) {
    // The caller passes only reverb and echo statements, so whatever is not a reverb below is
    // treated as an echo.
    if (t.size() < 2 || !t[1].quoted) return why = t[0].text + " takes a quoted name", false;
    if (t[0].text == "reverb") {
        ref_ptr<reverb_preset> p(new reverb_preset);
        p->name = str_shared(t[1].text.c_str());
        for (size_t i = 2; i < t.size(); i += 2) {
            float v = 0.0f;
            const std::string& k = t[i].text;
            if (i + 1 >= t.size() || !to_float(t[i + 1], v)) return why = "'" + k + "' takes a number", false;
            // The key picks the address of the field it sets, which lets one check and one
            // assignment serve all keys. A key given twice keeps its last value.
            float* f = k == "new_time"            ? &p->new_time
                       : k == "new_level"         ? &p->new_level
                       : k == "min_distance"      ? &p->min_distance
                       : k == "critical_distance" ? &p->critical_distance
                       : k == "max_distance"      ? &p->max_distance
                       : k == "min_reverb"        ? &p->min_reverb
                       : k == "decay_time"        ? &p->decay_time
                       : k == "room_size"         ? &p->room_size
                       : k == "wet_dry_mix"       ? &p->wet_dry_mix
                                                  : nullptr;
            if (!f) return why = "reverb presets have no value '" + k + "'", false;
            *f = v;
        }
        lib.reverbs.push_back(p);
        return true;
    }
    ref_ptr<echo_preset> p(new echo_preset);
    p->name = str_shared(t[1].text.c_str());
    for (size_t i = 2; i < t.size(); i += 2) {
        float v = 0.0f;
        const std::string& k = t[i].text;
        if (i + 1 >= t.size() || !to_float(t[i + 1], v)) return why = "'" + k + "' takes a number", false;
        echo_preset::listener_part& l = p->listener;
        echo_preset::source_part& s = p->source;
        float* f = k == "base_distance"           ? &l.base_distance
                   : k == "listener_level"        ? &l.level
                   : k == "listener_min_distance" ? &l.min_distance
                   : k == "listener_max_distance" ? &l.max_distance
                   : k == "listener_min_echo"     ? &l.min_echo
                   : k == "listener_max_echo"     ? &l.max_echo
                   : k == "source_level"          ? &s.level
                   : k == "source_min_distance"   ? &s.min_distance
                   : k == "source_max_distance"   ? &s.max_distance
                   : k == "source_min_echo"       ? &s.min_echo
                   : k == "source_max_echo"       ? &s.max_echo
                                                  : nullptr;
        if (!f) return why = "echo presets have no value '" + k + "'", false;
        *f = v;
    }
    lib.echoes.push_back(p);
    return true;
}

// "bars", "fade_out", "fade_out_offset", "fade_in", "fade_in_offset", "out_type", "in_type" pairs
// from tokens[at] on.
bool read_link_def(const std::vector<token>& t, size_t at, music_link_def& d, std::string& why) {
    // Steps over key and number pairs; a key at the end without a number is reported by name.
    // Times, counts and types lose any fraction, so 2.9 bars become 2, while the two offsets stay
    // floats. Keys not given leave d as it was.
    for (; at < t.size(); at += 2) {
        float v = 0.0f;
        const std::string& k = t[at].text;
        if (at + 1 >= t.size() || !to_float(t[at + 1], v)) return why = "'" + k + "' takes a number", false;
        if (k == "bars")
            d.source_bar_count = uint32_t(v);
        else if (k == "fade_out")
            d.fade_out_time = uint32_t(v);
        else if (k == "fade_out_offset")
            d.fade_out_offset = v;
        else if (k == "fade_in")
            d.fade_in_time = uint32_t(v);
        else if (k == "fade_in_offset")
            d.fade_in_offset = v;
        else if (k == "out_type")
            d.fade_out_type = uint16_t(v);
        else if (k == "in_type")
            d.fade_in_type = uint16_t(v);
        else
            return why = "music links have no value '" + k + "'", false;
    }
    return true;
}

// A comma-separated list of theme names.
std::vector<std::string> split_names(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        // Empty names are dropped but spaces are kept. For "a,,b" the commas are found at 1 and 2,
        // so a is taken, the empty piece between them is skipped, and b follows from position 3.
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool parse_music(const std::vector<token>& t, library_def& lib, std::string& why) {
    const std::string& k = t[0].text;
    if (k == "music") {
        if (t.size() < 2 || !t[1].quoted) return why = "music takes a quoted scheme name", false;
        lib.music.push_back({});
        lib.music.back().name = t[1].text;
        return read_link_def(t, 2, lib.music.back().defaults, why);
    }
    // Themes and links belong to the music scheme declared last, even if that declaration came
    // from an earlier text.
    if (lib.music.empty()) return why = k + " comes before any music scheme", false;
    library_def::music_def& m = lib.music.back();
    if (k == "theme") {
        if (t.size() != 3 || !t[1].quoted || !t[2].quoted)
            return why = "theme takes a name and a sound", false;
        m.themes.emplace_back(t[1].text, t[2].text);
        return true;
    }
    if (t.size() < 3 || !t[1].quoted || !t[2].quoted)
        return why = "link takes the quoted source and target themes", false;
    // The link's own values start from a fresh music_link_def, not from the scheme's defaults, and
    // only the keys on this line change them.
    m.links.push_back({split_names(t[1].text), split_names(t[2].text), {}});
    return read_link_def(t, 3, m.links.back().def, why);
}

// Returns the position of the named preset, or -1 if there is none, so callers must test the sign
// before using it as an index.
int preset_index(const std::string& name) {
    for (uint32_t i = 0; i < sound_preset_count; ++i)
        if (name == sound_source_type_preset::name_of(i)) return int(i);
    return -1;
}

// "tone kind hz seconds channels level" starting at tokens[at].
bool read_tone(const std::vector<token>& t, size_t& at, tone_line& out, std::string& why) {
    // On entry at stands on the kind, just past the word tone; on success it stands after the
    // level. Only the count and the numbers are checked here, while kind, length and channel count
    // are judged later by encode_tone.
    if (at + 5 > t.size()) return why = "tone takes kind, Hz, seconds, channels, level", false;
    out.kind = t[at].text;
    float ch = 0.0f;
    if (!to_float(t[at + 1], out.frequency) || !to_float(t[at + 2], out.seconds) ||
        !to_float(t[at + 3], ch) || !to_float(t[at + 4], out.level))
        return why = "tone takes kind, Hz, seconds, channels, level", false;
    out.channels = uint32_t(ch);
    at += 5;
    return true;
}

bool parse_preset(const std::vector<token>& t, library_def& lib, std::string& why) {
    if (t.size() < 2 || !t[1].quoted) return why = "preset takes a quoted name", false;
    const int n = preset_index(t[1].text);
    if (n < 0) return why = "no preset is named '" + t[1].text + "'", false;
    // Values are written straight into the shared preset, so several lines for one preset add up,
    // and what no line sets keeps the defaults given by compile_sound_library.
    sound_source_type_preset& p = lib.presets[n];
    // The condition amounts to i < t.size(), so a last key without a number still enters the loop
    // and gets its own message instead of being passed over.
    for (size_t i = 2; i + 1 < t.size() + 1; i += 2) {
        if (i + 1 >= t.size()) return why = "preset value '" + t[i].text + "' has no number", false;
        const std::string& k = t[i].text;
        float v = 0.0f;
        if (!to_float(t[i + 1], v)) return why = "preset value '" + k + "' takes a number", false;
        if (k == "bus")
            p.set_bus(uint32_t(v));
        else if (k == "spl")
            p.set_spl(uint32_t(v));
        else if (k == "oneshot_ignore")
            p.set_oneshot_ignore(v != 0.0f);
        else if (k == "base_dist")
            p.base_dist = v;
        else if (k == "rolloff_factor")
            p.rolloff_factor = v;
        else if (k == "reverb_level")
            p.reverb_level = v;
        else if (k == "echo_level")
            p.echo_level = v;
        else if (k == "max_makeup_gain")
            p.max_makeup_gain = v;
        else if (k == "lsf_max_distance")
            p.lsf_max_distance = v;
        else if (k == "lsf_freq")
            p.lsf_freq = v;
        else if (k == "lsf_gain_limit")
            p.lsf_gain_limit = v;
        else if (k == "lsf_slope")
            p.lsf_slope = v;
        else if (k == "hsf_max_distance")
            p.hsf_max_distance = v;
        else if (k == "hsf_freq")
            p.hsf_freq = v;
        else if (k == "hsf_gain_limit")
            p.hsf_gain_limit = v;
        else if (k == "hsf_slope")
            p.hsf_slope = v;
        else
            return why = "presets have no value '" + k + "'", false;
    }
    return true;
}

// Reads the six kinds of sound statement with one loop. Each branch tests the kind as well as the
// key, so a key that belongs to another kind ends in the error at the bottom, and each branch
// moves i past what it used.
bool parse_sound(const std::vector<token>& t, library_def& lib, std::string& why) {
    if (t.size() < 2 || !t[1].quoted) return why = t[0].text + " takes a quoted name", false;
    sound_def s;
    s.name = t[1].text;
    const std::string& kind = t[0].text;
    s.type = kind == "sound"    ? 0
             : kind == "random" ? 1
             : kind == "group"  ? 2
             : kind == "voices" ? 3
             : kind == "line"   ? 4
                                : 5;
    for (size_t i = 2; i < t.size();) {
        const std::string& k = t[i].text;
        // Checks that n values follow the key at i, and sets why if not. It sees the current i by
        // reference, so it must be called before i moves.
        const auto need = [&](size_t n) {
            if (i + n < t.size()) return true;
            why = "'" + k + "' takes " + std::to_string(n) + " value(s)";
            return false;
        };
        float v = 0.0f;
        if (s.type == 0 && k == "tone") {
            // Moves from the word tone to the kind, where read_tone expects to start; read_tone
            // then moves i past the five values itself.
            ++i;
            if (i + 5 > t.size()) return why = "tone takes kind, Hz, seconds, channels, level", false;
            if (!read_tone(t, i, s.tone, why)) return false;
            s.has_tone = true;
        } else if (s.type == 0 && (k == "looped" || k == "localizable" || k == "subtitles" || k == "hdr" ||
                                   k == "prefetch")) {
            (k == "looped"        ? s.looped
             : k == "localizable" ? s.localizable
             : k == "subtitles"   ? s.subtitles
             : k == "hdr"         ? s.hdr
                                  : s.prefetch) = true;
            ++i;
        } else if (s.type == 0 && k == "preset") {
            if (!need(1)) return false;
            const int n = preset_index(t[i + 1].text);
            if (n < 0) return why = "no preset is named '" + t[i + 1].text + "'", false;
            s.preset = uint32_t(n);
            i += 2;
        } else if (s.type == 0 && k == "effect") {
            if (!need(1) || !to_float(t[i + 1], v)) return why = "'effect' takes a number", false;
            // The second test refuses fractions: 5.5 would be cut to the known type 5, but 5.5
            // differs from 5.0.
            if (!voice_effect::known_type(uint32_t(v)) || v != float(uint32_t(v)))
                return why = "'effect' is one of 1, 2, 5, 6, 7", false;
            s.effect = uint32_t(v);
            i += 2;
        } else if (s.type == 0 && (k == "spl" || k == "nonpos" || k == "radius")) {
            if (!need(1) || !to_float(t[i + 1], v)) return why = "'" + k + "' takes a number", false;
            // Kept to 8 bits, and the radius below to 7, because both are shifted into the packed
            // flags word, where a wider value would spill into its neighbours.
            if (k == "spl") s.spl = uint32_t(v) & 0xFF;
            if (k == "nonpos") s.nonpos = v;
            if (k == "radius") s.radius = uint32_t(v) & 0x7F;
            i += 2;
        } else if (s.type == 1 && k == "item") {
            if (!need(2) || !to_float(t[i + 2], v)) return why = "item takes a name and a weight", false;
            s.items.emplace_back(t[i + 1].text, v);
            i += 3;
        } else if (s.type == 2 && k == "member") {
            if (!need(1)) return false;
            s.members.push_back(t[i + 1].text);
            i += 2;
        } else if (s.type == 3 && k == "voice") {
            if (!need(2)) return false;
            s.voices.emplace_back(t[i + 1].text, t[i + 2].text);
            i += 3;
        } else if (s.type == 4 && (k == "voices" || k == "brief")) {
            if (!need(1)) return false;
            (k == "voices" ? s.voice_set : s.brief) = t[i + 1].text;
            i += 2;
        } else if (s.type == 5 && (k == "master" || k == "slave")) {
            if (!need(1)) return false;
            (k == "master" ? s.master : s.slave) = t[i + 1].text;
            i += 2;
        } else if (s.type == 5 && k == "factor") {
            if (!need(1) || !to_float(t[i + 1], v)) return why = "factor takes a number", false;
            s.factor = v;
            i += 2;
        } else {
            return why = kind + " takes no '" + k + "'", false;
        }
    }
    // A localizable sound may lack a tone of its own because its recordings come from the lang
    // lines that follow it.
    if (s.type == 0 && !s.localizable && !s.has_tone)
        return why = "sound '" + s.name + "' has no tone", false;
    lib.sounds.push_back(std::move(s));
    return true;
}

// Adds one language's recording to the sound declared last, so lang lines must come directly after
// their sound, before any other sound statement.
bool parse_lang(const std::vector<token>& t, library_def& lib, std::string& why) {
    if (lib.sounds.empty() || !lib.sounds.back().localizable)
        return why = "lang follows a localizable sound", false;
    // Eight tokens are the word lang, the language, the word tone and the five tone values, which
    // is why read_tone starts at index 3.
    if (t.size() < 8 || t[2].text != "tone") return why = "lang takes a language and a tone", false;
    language_record r;
    r.lang = t[1].text;
    size_t at = 3;
    if (!read_tone(t, at, r.tone, why)) return false;
    lib.sounds.back().langs.push_back(r);
    return true;
}

// Handles item at the start of a line, which extends the latest scheme; the item key inside a
// random statement is read by parse_sound. A key with a missing or malformed value falls through
// to the same error as an unknown key.
bool parse_scheme_item(const std::vector<token>& t, library_def& lib, std::string& why) {
    if (lib.schemes.empty()) return why = "item follows a scheme", false;
    if (t.size() < 2) return why = "item takes a name", false;
    ref_ptr<dialog_scheme_item> it(new dialog_scheme_item);
    it->name = str_shared(t[1].text.c_str());
    for (size_t i = 2; i < t.size();) {
        const std::string& k = t[i].text;
        float a = 0.0f, b = 0.0f;
        if (k == "sound" && i + 1 < t.size()) {
            it->sound = str_shared(t[i + 1].text.c_str());
            i += 2;
        } else if ((k == "start" || k == "stop") && i + 2 < t.size() && to_float(t[i + 1], a) &&
                   to_float(t[i + 2], b)) {
            (k == "start" ? it->min_start_time : it->min_stop_time) = a;
            (k == "start" ? it->max_start_time : it->max_stop_time) = b;
            i += 3;
        } else if ((k == "priority" || k == "mask" || k == "game_type" || k == "force" || k == "enabled") &&
                   i + 1 < t.size() && to_float(t[i + 1], a)) {
            if (k == "priority") it->priority = uint32_t(a);
            // The mask is read again as an integer because a float keeps only 24 significant bits:
            // 0x01000001 would come back as 0x01000000. Base 0 accepts decimal, octal and 0x
            // notation.
            if (k == "mask") it->mask = uint32_t(std::strtoul(t[i + 1].text.c_str(), nullptr, 0));
            if (k == "game_type") it->game_type = uint32_t(a);
            if (k == "force") it->force_out = uint8_t(a);
            if (k == "enabled") it->enabled = a != 0.0f;
            i += 2;
        } else {
            return why = "scheme items take no '" + k + "' (or it lacks its value)", false;
        }
    }
    lib.schemes.back().items.push_back(it);
    return true;
}

// Parses one text into lib, which may already hold earlier texts, and stops at the first bad line.
// Line numbers start at 1, and blank and comment lines count.
bool parse_library(const std::string& text, const std::string& source, library_def& lib, std::string& why) {
    size_t start = 0;
    uint32_t line_no = 0;
    std::vector<token> t;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++line_no;
        // The parsers report into err so that the source name and line number can be put in front
        // of their message in one place.
        std::string err;
        bool ok = split_line(line, t, err);
        if (ok && !t.empty()) {
            const std::string& k = t[0].text;
            if (k == "language") {
                ok = t.size() == 2;
                if (ok)
                    lib.languages.push_back(t[1].text);
                else
                    err = "language takes one name";
            } else if (k == "preset") {
                ok = parse_preset(t, lib, err);
            } else if (k == "sound" || k == "random" || k == "group" || k == "voices" || k == "line" ||
                       k == "master") {
                ok = parse_sound(t, lib, err);
            } else if (k == "lang") {
                ok = parse_lang(t, lib, err);
            } else if (k == "scheme") {
                ok = t.size() == 2 && t[1].quoted;
                if (ok)
                    lib.schemes.push_back({t[1].text, {}});
                else
                    err = "scheme takes a quoted name";
            } else if (k == "item") {
                ok = parse_scheme_item(t, lib, err);
            } else if (k == "music" || k == "theme" || k == "link") {
                ok = parse_music(t, lib, err);
            } else if (k == "reverb" || k == "echo") {
                ok = parse_environment(t, lib, err);
            } else {
                ok = false;
                err = "unknown statement '" + k + "'";
            }
        }
        if (!ok) return why = source + ":" + std::to_string(line_no) + ": " + err, false;
        if (end == text.size()) break;
    }
    return true;
}

// Sound names may use backslashes, but output paths use forward slashes: folder sounds and name
// doors\open give sounds/doors/open.vba.
std::string vba_path(const std::string& folder, const std::string& name) {
    std::string p = folder + "/" + name + ".vba";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

sound_stream_facts facts_of(const encoded_tone& e, uint32_t channels) {
    sound_stream_facts f;
    f.rms_begin = e.rms_begin;
    f.rms_peak = e.rms_peak;
    // Packs three things into one word: the top bit keeps its initial value, bits 29 and 30 hold
    // the channel count, and the low 29 bits hold the frames. One second of mono gives 536870912 +
    // 44100 = 536915012.
    f.bits = (f.bits & (1u << 31)) | (channels << 29) | (e.frames & 0x1FFFFFFF);
    return f;
}

} // namespace

// Compiles all texts as one library. The sources run parallel to texts and name them in messages,
// so there must be at least as many. Outputs are appended to out as they are made, so after a
// failure out may already hold recordings without the library that describes them; use it only
// when this returns true.
bool compile_sound_library(const std::vector<std::string>& texts, const std::vector<std::string>& sources,
                           bool keyed, std::vector<sound_output>& out, std::string& why) {
    library_def lib;
    // The defaults have to be in place before parsing, because preset lines overwrite single
    // values.
    for (uint32_t i = 0; i < sound_preset_count; ++i) {
        lib.presets[i].set_bus(2);
        lib.presets[i].set_spl(80);
        lib.presets[i].base_dist = 1.0f;
        lib.presets[i].rolloff_factor = 1.0f;
    }
    for (size_t i = 0; i < texts.size(); ++i)
        if (!parse_library(texts[i], sources[i], lib, why)) return false;
    std::map<std::string, uint32_t> index;
    for (uint32_t i = 0; i < lib.sounds.size(); ++i) {
        // emplace does not replace an existing name, so its false result reveals a duplicate. The
        // stored number is the sound's position, used below for groups and music themes.
        if (!index.emplace(lib.sounds[i].name, i).second)
            return why = "sound '" + lib.sounds[i].name + "' is named twice", false;
    }

    // The recordings first: the records carry what was encoded.
    sound_entry_pool pool;
    // Runs parallel to lib.sounds, with one entry per sound in the same order. Being declared
    // after the pool, the entries are also destroyed before it.
    std::vector<ref_ptr<sound_entry>> entries;
    // One list per sound, indexed like lib.sounds; only localizable sounds fill theirs, with a
    // language and its stream facts for each lang line.
    std::vector<std::vector<std::pair<str_shared, sound_stream_facts>>> localized(lib.sounds.size());
    std::string prefetch;
    // Counts recordings, not sounds: each language of a localizable sound uses one up. Inserting a
    // recording shifts the serials after it, which also changes the noise those later tones
    // contain.
    uint32_t serial = 1;
    for (uint32_t i = 0; i < lib.sounds.size(); ++i) {
        const sound_def& s = lib.sounds[i];
        sound_entry* e = sound_entry_create(s.type, pool);
        if (!e) return why = "out of memory", false;
        entries.push_back(ref_ptr<sound_entry>::adopt(e));
        e->set_name(str_shared(s.name.c_str()));
        if (s.type == 0) {
            sound_entry_plain* p = e->as_plain();
            // Bit 0 is localizable, 1 subtitles, 2 to 9 spl, 10 to 15 the preset, 16 looped, 17 to
            // 23 the volume code, 24 hdr and 25 to 31 the radius. An spl of 80 with preset 3
            // contributes 320 + 3072 = 3392.
            p->flags = (s.localizable ? 1u : 0u) | (s.subtitles ? 2u : 0u) | (s.spl << 2) | (s.preset << 10) |
                       (s.looped ? 1u << 16 : 0u) | (sound_entry_plain::volume_code(s.nonpos) << 17) |
                       (s.hdr ? 1u << 24 : 0u) | (s.radius << 25);
            p->effect_kind = uint8_t(s.effect);
            if (!s.localizable) {
                encoded_tone enc;
                if (!encode_tone(s.tone, serial++, enc, why)) return why = s.name + ": " + why, false;
                p->facts = facts_of(enc, s.tone.channels);
                out.push_back({vba_path("sounds", s.name), std::move(enc.vba)});
                // Only sounds that are not localizable enter the prefetch list, one name per line,
                // written as in the source rather than as a file path.
                if (s.prefetch) prefetch += s.name + "\r\n";
            } else {
                // Each language gets its own folder, sounds.<language>, with the same file name
                // inside, so the recordings of one sound differ only in the folder.
                for (const language_record& r : s.langs) {
                    encoded_tone enc;
                    if (!encode_tone(r.tone, serial++, enc, why)) return why = s.name + ": " + why, false;
                    localized[i].emplace_back(str_shared(r.lang.c_str()), facts_of(enc, r.tone.channels));
                    out.push_back({vba_path("sounds." + r.lang, s.name), std::move(enc.vba)});
                }
            }
        } else if (sound_random* r = e->as_random()) {
            // Groups have no branch in this chain: their members are written further down as lists
            // of record numbers under sound_masks.
            for (const auto& it : s.items) {
                sound_random::item x;
                x.handle = str_shared(it.first.c_str());
                x.probability = it.second;
                r->items.push_back(static_cast<sound_random::item&&>(x));
            }
        } else if (voice_list* v = e->as_voice_list()) {
            for (const auto& it : s.voices)
                v->items.push_back({str_shared(it.first.c_str()), str_shared(it.second.c_str())});
        } else if (voice_line* l = e->as_voice_line()) {
            l->voice_set_name = str_shared(s.voice_set.c_str());
            l->brief_name = str_shared(s.brief.c_str());
        } else if (sound_master_slave* m = e->as_master_slave()) {
            m->master = str_shared(s.master.c_str());
            m->slave_name = str_shared(s.slave.c_str());
            m->volume_factor = s.factor;
        }
    }

    storage_ref storage(memory_writer::create());
    if (!storage) return why = "out of memory", false;
    {
        // The writer lives only inside this block, so it is finished and released before the bytes
        // are copied out of storage.
        ref_ptr<archive_stream> w = archive_writer_create(
            storage.get(), uint8_t(archive_stream::flag_unsized | (keyed ? archive_stream::flag_keyed : 0)));
        if (!w) return why = "out of memory", false;
        archive_stream& ar = *w;
        archive_io_section presets = io_section(ar, 0, "sound_source_type_preset");
        // Presets are written in index order, which is what makes the preset number in a sound's
        // flags meaningful.
        for (uint32_t i = 0; i < sound_preset_count; ++i) {
            io_section(*presets, 0, sound_source_type_preset::name_of(i));
            lib.presets[i].io(ar);
        }
        uint32_t count = uint32_t(entries.size());
        const str_shared no_language;
        io_array(ar, 0, "sound_params", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            sound_entry* e = entries[i].get();
            const uint32_t type = e->type();
            io(rec, "type", type);
            io(rec, "name", e->name());
            sound_entry_plain* p = e->as_plain();
            // A localizable sound is saved with one set of facts per language, while any other
            // sound goes through the plain save with an empty language.
            if (p && p->localizable()) {
                u_vector<str_shared> langs;
                u_vector<sound_stream_facts> facts;
                for (const auto& l : localized[i]) {
                    langs.push_back(l.first);
                    facts.push_back(l.second);
                }
                return p->save_localized(rec, langs.data(), facts.data(), langs.size());
            }
            return e->save(rec, no_language);
        });
        archive_io_section masks = io_section(ar, 0, "sound_masks");
        uint32_t mask_count = 0;
        // The number of groups is written ahead of the lists themselves, so it is counted in a
        // pass of its own.
        for (const sound_def& s : lib.sounds)
            mask_count += s.type == 2 ? 1 : 0;
        io(*masks, "mask_count", mask_count);
        for (uint32_t i = 0; i < lib.sounds.size(); ++i) {
            const sound_def& s = lib.sounds[i];
            if (s.type != 2) continue;
            u_vector<uint32_t> members;
            for (const std::string& m : s.members) {
                // The index covers all texts, so a group may name sounds declared after it. With
                // sounds a and b and then a group of both, the group is written as mask 2 with
                // items 0 and 1.
                const auto f = index.find(m);
                if (f == index.end()) return why = "group '" + s.name + "' names no sound '" + m + "'", false;
                members.push_back(f->second);
            }
            io(*masks, "mask", i);
            io(*masks, "items", members);
        }
        count = uint32_t(lib.schemes.size());
        io_array(ar, 0, "sound_schemes", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            dialog_scheme d;
            d.name = str_shared(lib.schemes[i].name.c_str());
            for (const ref_ptr<dialog_scheme_item>& it : lib.schemes[i].items)
                d.items.push_back(it);
            return d.save(rec);
        });
        count = uint32_t(lib.reverbs.size());
        io_array(ar, 0, "sound_effects", "rec_%04d", count,
                 [&](archive_stream& rec, uint32_t i) { return lib.reverbs[i]->io(rec); });
        count = uint32_t(lib.echoes.size());
        io_array(ar, 0, "echos", "rec_%04d", count,
                 [&](archive_stream& rec, uint32_t i) { return lib.echoes[i]->io(rec); });
        // The callback can return only true or false, so the text of a failed theme lookup leaves
        // it through this variable and is examined once io_array is done.
        std::string music_why;
        count = uint32_t(lib.music.size());
        io_array(ar, 0, "music_schemes", "rec_%04d", count, [&](archive_stream& rec, uint32_t i) {
            const library_def::music_def& d = lib.music[i];
            music_scheme m{str_shared(d.name.c_str())};
            m.defaults = d.defaults;
            for (const auto& th : d.themes) {
                const auto f = index.find(th.second);
                if (f == index.end()) {
                    music_why = "music theme '" + th.first + "' names no sound '" + th.second + "'";
                    return false;
                }
                // The theme refers to the entry already built for that sound, found by its
                // position, so entries must still be complete and in their original order here.
                m.themes.push_back(music_theme{str_shared(th.first.c_str()), entries[f->second]});
            }
            for (const auto& l : d.links) {
                music_scheme::link link;
                for (const std::string& n : l.from)
                    link.source_themes.push_back(str_shared(n.c_str()));
                for (const std::string& n : l.to)
                    link.target_themes.push_back(str_shared(n.c_str()));
                link.transition = l.def;
                m.links.push_back(static_cast<music_scheme::link&&>(link));
            }
            return m.save(rec);
        });
        if (!music_why.empty()) return why = music_why, false;
        // The stream is finished before it is asked about failure, so the answer can cover the
        // closing step as well.
        w->finish();
        if (w->failed()) return why = "out of memory while writing the library", false;
    }
    // The bytes are copied because the storage is released when this function returns.
    out.push_back({"sounds/sounds.bin",
                   std::vector<uint8_t>(storage->bytes(), storage->bytes() + storage->content_length())});
    // The prefetch file is always produced, with no bytes in it when no sound asked for
    // prefetching.
    out.push_back({"sounds/sounds.pf", std::vector<uint8_t>(prefetch.begin(), prefetch.end())});
    // This comes last because saving the records and the music schemes above still works with the
    // entries.
    for (auto& e : entries)
        e->unlink();
    return true;
}

} // namespace content
