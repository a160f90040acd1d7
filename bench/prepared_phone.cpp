// The icon bench's phone with its answers prepared: installed as the stand-in phone's
// `platform-tools/prepared`, it answers a shell line (its only argument) from answers recorded
// beforehand, so that a timed pass costs this machine only the stand-in's latency and a write,
// not the phone's unzip and base64 running beside the wizard.
//
// Its folder holds `answers/`, one file per key, named by the key's hash. With a file `strict`
// beside it, a line it cannot answer is a failure: the line goes to `unprepared.log`, a complaint
// to standard error, and the phone answers nothing with status 255. Without it the line is run
// with sh, as the stand-in runs it, and its answer recorded (a line in `recorded.log` says one
// more was).
//
// The wizard frames the answer of a group line with a fresh random marker written into the line
// ("tavelle-icons:" and 32 hex digits), so no two passes send the same line. An answer is kept
// under its line with the marker taken out, together with the marker it was recorded with, and
// given back with the asking line's marker in its place: in the text itself, or, where the whole
// answer is Base64 (as a fetch line's is), in the bytes under it, encoded again as base64 prints
// it (76 characters a line). An answer that neither way gives back exactly as recorded is
// refused when it is recorded.
//
// Which apps share a group line depends on the order the phone's answers come back in, so a
// timed pass sends lines no warm-up sent. A framed answer is therefore also kept per item: the
// line's longest run of quoted words (its APKs, or APK and entry pairs) is cut into as many
// items as the answer has sections, and each item's section is kept under the line's shape (the
// line without that run) and the item's words. A line never seen whole is answered when its
// shape is known and each of its items is, the sections framed in its own order with its own
// marker; the framing is the one the recorded answer was checked to have ("M k" lines before each
// section and "M end" after the last, as text; each on a line of its own in the bytes under the
// Base64). Each line so answered is named in `composed.log`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr std::string_view kMarkHead = "tavelle-icons:";
constexpr std::size_t kMarkDigits = 32;
constexpr std::size_t kBase64Width = 76;

bool read_all(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Written under a temporary name, then renamed: a reader never sees half a file.
bool write_all(const std::string& path, std::string_view text) {
    const std::string temporary = path + ".part" + std::to_string(getpid());
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

void append_line(const std::string& path, std::string_view text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line(text);
    line += '\n';
    // One write with O_APPEND: lines of processes running at once do not interleave.
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

bool write_out(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The marker of a line, or empty when it has none; nullopt when it has two different ones.
std::optional<std::string> mark_of(std::string_view line) {
    std::string mark;
    for (auto at = line.find(kMarkHead); at != std::string_view::npos;
         at = line.find(kMarkHead, at + 1)) {
        auto digits = line.substr(at + kMarkHead.size(), kMarkDigits);
        if (digits.size() != kMarkDigits) continue;
        bool hex = true;
        for (char c : digits) hex = hex && is_hex_digit(c);
        if (!hex) continue;
        auto found = std::string(line.substr(at, kMarkHead.size() + kMarkDigits));
        if (!mark.empty() && mark != found) return std::nullopt;
        mark = found;
    }
    return mark;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    for (auto next = text.find(from); next != std::string_view::npos; next = text.find(from, at)) {
        out.append(text.substr(at, next - at)).append(to);
        at = next + from.size();
    }
    out.append(text.substr(at));
    return out;
}

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// As coreutils' base64 prints it: lines of 76 characters, each ending in a newline.
std::string encode_base64(std::string_view bytes) {
    std::string plain;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        plain += kAlphabet[(n >> 18) & 63];
        plain += kAlphabet[(n >> 12) & 63];
        plain += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        plain += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    std::string out;
    for (std::size_t i = 0; i < plain.size(); i += kBase64Width) {
        out.append(plain, i, kBase64Width).push_back('\n');
    }
    return out;
}

// Newlines skipped; nullopt on any other character outside the alphabet or on bad padding.
std::optional<std::string> decode_base64(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (c == '\n') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        auto value = kAlphabet.find(c);
        if (value == std::string_view::npos || padding > 0) return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 1 || padding > 2 || (count > 0 && count + padding != 4)) return std::nullopt;
    if (count == 2) out += static_cast<char>(bits >> 4);
    if (count == 3) {
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2);
    }
    return out;
}

// A recorded answer: `kind` says how the marker sits in `out` (none, in the text, under Base64).
struct Answer {
    std::string kind = "plain";
    std::string mark = "-";
    int status = 0;
    std::string err;
    std::string out;
};

// "<kind> <mark> <status> <stderr bytes> <stdout bytes>\n", then both streams.
std::string serialize(const Answer& a) {
    return a.kind + " " + a.mark + " " + std::to_string(a.status) + " " +
           std::to_string(a.err.size()) + " " + std::to_string(a.out.size()) + "\n" + a.err + a.out;
}

std::optional<Answer> parse(const std::string& text) {
    const auto eol = text.find('\n');
    if (eol == std::string::npos) return std::nullopt;
    const std::string head = text.substr(0, eol);
    Answer a;
    char kind[16];
    char mark[64];
    std::size_t err_size = 0;
    std::size_t out_size = 0;
    int used = 0;
    if (std::sscanf(head.c_str(), "%15s %63s %d %zu %zu%n", kind, mark, &a.status, &err_size,
                    &out_size, &used) != 5 ||
        static_cast<std::size_t>(used) != head.size() ||
        eol + 1 + err_size + out_size != text.size()) {
        return std::nullopt;
    }
    a.kind = kind;
    a.mark = mark;
    a.err = text.substr(eol + 1, err_size);
    a.out = text.substr(eol + 1 + err_size);
    return a;
}

// What the phone prints for a line whose marker is `mark`.
std::optional<std::string> give_back(const Answer& a, const std::string& mark) {
    if (a.kind == "plain") return a.out;
    if (a.kind == "text") return replace_all(a.out, a.mark, mark);
    if (a.kind == "base64") return encode_base64(replace_all(a.out, a.mark, mark));
    return std::nullopt;
}

// The answer as it is kept: with its marker taken out of the stream where it can be, else
// nullopt (it could not be given back exactly for another marker).
std::optional<Answer> to_keep(std::string out, std::string err, int status,
                              const std::string& mark) {
    Answer a;
    a.status = status;
    a.err = std::move(err);
    if (mark.empty()) {
        a.out = std::move(out);
        return a;
    }
    a.mark = mark;
    if (out.find(mark) != std::string::npos) {
        a.kind = "text";
        a.out = out;
    } else if (auto bytes = decode_base64(out); bytes && bytes->find(mark) != std::string::npos) {
        a.kind = "base64";
        a.out = std::move(*bytes);
    } else {
        a.out = out;
    }
    if (a.err.find(mark) != std::string::npos || give_back(a, mark) != out) return std::nullopt;
    return a;
}

// A store of answers: one file per key, named by the key's hash, holding the key itself (two
// keys of one hash are told apart) and the value.
class Store {
  public:
    explicit Store(std::string folder) : folder_(std::move(folder)) {}

    std::optional<std::string> get(std::string_view key) const {
        std::string text;
        if (!read_all(path(key), text)) return std::nullopt;
        const auto eol = text.find('\n');
        if (eol == std::string::npos) return std::nullopt;
        const auto size = std::strtoull(text.c_str(), nullptr, 10);
        if (size != key.size() || text.compare(eol + 1, key.size(), key) != 0) return std::nullopt;
        return text.substr(eol + 1 + key.size());
    }
    bool put(std::string_view key, std::string_view value) const {
        return write_all(path(key), std::to_string(key.size()) + "\n" + std::string(key) +
                                        std::string(value));
    }

  private:
    std::string path(std::string_view key) const {
        char name[17];
        std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(key)));
        return folder_ + "/" + name;
    }
    std::string folder_;
};

// A run of quoted words ('...', with '\'' inside as the wizard quotes a quote), one blank apart.
struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::string> words;
};

std::vector<Run> quoted_runs(std::string_view line) {
    std::vector<Run> runs;
    std::size_t at = 0;
    while ((at = line.find('\'', at)) != std::string_view::npos) {
        std::size_t close = line.find('\'', at + 1);
        while (close != std::string_view::npos && line.substr(close + 1, 3) == "\\''") {
            close = line.find('\'', close + 4);
        }
        if (close == std::string_view::npos) break;
        const std::size_t end = close + 1;
        if (!runs.empty() && runs.back().end + 1 == at && line[runs.back().end] == ' ') {
            runs.back().end = end;
        } else {
            runs.push_back({at, end, {}});
        }
        runs.back().words.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return runs;
}

// The line with `run` taken out, and the key of one item's section under it.
std::string shape_of(std::string_view line, const Run& run) {
    return std::string(line.substr(0, run.begin)) + "\x01" + std::string(line.substr(run.end));
}
std::string item_key(const std::string& shape, const Run& run, std::size_t first, std::size_t w) {
    std::string key = "item\n" + shape;
    for (std::size_t i = first; i < first + w; ++i) key += "\x01" + run.words[i];
    return key;
}

// The framing of a group line's answer: in text, the line "M k" before each section and "M end"
// last; in bytes, each such line between newlines.
std::string frame(const std::vector<std::string>& sections, std::string_view mark, bool bytes) {
    const std::string before = bytes ? "\n" : "";
    std::string out;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        out += before + std::string(mark) + " " + std::to_string(k) + "\n" + sections[k];
    }
    return out + before + std::string(mark) + " end\n";
}

// The sections of an answer framed so, or nullopt.
std::optional<std::vector<std::string>> unframe(std::string_view out, std::string_view mark,
                                                bool bytes) {
    const std::string before = bytes ? "\n" : "";
    const std::string end = before + std::string(mark) + " end\n";
    std::vector<std::string> sections;
    std::size_t at = 0;
    for (;;) {
        if (out.substr(at) == end) break;
        const std::string head =
            before + std::string(mark) + " " + std::to_string(sections.size()) + "\n";
        if (out.substr(at, head.size()) != head) return std::nullopt;
        at += head.size();
        // The next marker line: at a line's start in text, after a newline in bytes.
        std::size_t next = out.find(before + std::string(mark), at);
        while (!bytes && next != std::string_view::npos && next != at && out[next - 1] != '\n') {
            next = out.find(mark, next + 1);
        }
        if (next == std::string_view::npos) return std::nullopt;
        sections.emplace_back(out.substr(at, next - at));
        at = next;
    }
    if (sections.empty() || frame(sections, mark, bytes) != out) return std::nullopt;
    return sections;
}

// Keeps a framed answer item by item, under every run of the line that the sections divide.
void keep_items(const Store& store, std::string_view key, const Answer& a) {
    if (a.kind == "plain" || a.status != 0 || !a.err.empty()) return;
    const bool bytes = a.kind == "base64";
    auto sections = unframe(a.out, a.mark, bytes);
    if (!sections) return;
    const std::size_t count = sections->size();
    for (const auto& run : quoted_runs(key)) {
        if (run.words.size() % count != 0 ||
            key.substr(run.begin, run.end - run.begin).find(kMarkHead) != std::string_view::npos) {
            continue;
        }
        const std::size_t w = run.words.size() / count;
        const auto shape = shape_of(key, run);
        store.put("shape\n" + shape, a.kind + " " + std::to_string(w));
        for (std::size_t k = 0; k < count; ++k) {
            store.put(item_key(shape, run, k * w, w), (*sections)[k]);
        }
    }
}

// A line not seen whole, answered from its shape and its items' sections; nullopt when one of
// them is not kept.
std::optional<std::string> compose(const Store& store, std::string_view key,
                                   const std::string& mark) {
    for (const auto& run : quoted_runs(key)) {
        const auto shape = shape_of(key, run);
        auto kept = store.get("shape\n" + shape);
        if (!kept) continue;
        char kind[16];
        std::size_t w = 0;
        if (std::sscanf(kept->c_str(), "%15s %zu", kind, &w) != 2 || w == 0 ||
            run.words.size() % w != 0) {
            continue;
        }
        std::vector<std::string> sections;
        for (std::size_t first = 0; first < run.words.size(); first += w) {
            auto section = store.get(item_key(shape, run, first, w));
            if (!section) break;
            sections.push_back(std::move(*section));
        }
        if (sections.size() * w != run.words.size()) continue;
        const bool bytes = std::string_view(kind) == "base64";
        auto out = frame(sections, mark, bytes);
        return bytes ? encode_base64(out) : out;
    }
    return std::nullopt;
}

// The line run with sh, as the stand-in phone runs it: its output, errors and status.
bool run_line(const std::string& here, const std::string& line, Answer& raw) {
    const std::string out_path = here + "/answers/run" + std::to_string(getpid()) + ".out";
    const std::string err_path = here + "/answers/run" + std::to_string(getpid()) + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, "/bin/sh", &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    raw.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const bool ok = read_all(out_path, raw.out) && read_all(err_path, raw.err);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return ok;
}

int refuse(const std::string& here, const std::string& line, const char* why) {
    append_line(here + "/unprepared.log", line);
    std::fprintf(stderr, "prepared phone: %s: %s\n", why, line.c_str());
    return 255;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: prepared LINE\n");
        return 255;
    }
    const std::string self = argv[0];
    const auto slash = self.rfind('/');
    const std::string here = slash == std::string::npos ? "." : self.substr(0, slash);
    const Store store(here + "/answers");
    const std::string line = argv[1];
    const auto mark = mark_of(line);
    if (!mark) return refuse(here, line, "two markers in one line");
    const std::string key = replace_all(line, *mark, std::string(kMarkHead) + "MARK");

    if (auto kept = store.get("line\n" + key)) {
        auto answer = parse(*kept);
        auto out = answer ? give_back(*answer, *mark) : std::nullopt;
        if (!out) return refuse(here, line, "the kept answer is unreadable");
        if (!write_out(1, *out) || !write_out(2, answer->err)) return 255;
        return answer->status;
    }
    if (!mark->empty()) {
        if (auto out = compose(store, key, *mark)) {
            append_line(here + "/composed.log", key);
            return write_out(1, *out) ? 0 : 255;
        }
    }
    if (access((here + "/strict").c_str(), F_OK) == 0) {
        return refuse(here, line, "no prepared answer for the line");
    }
    Answer raw;
    if (!run_line(here, line, raw)) return refuse(here, line, "could not run the line");
    auto answer = to_keep(raw.out, raw.err, raw.status, *mark);
    if (!answer) return refuse(here, line, "the answer cannot be kept apart from its marker");
    if (!store.put("line\n" + key, serialize(*answer))) {
        return refuse(here, line, "could not keep the answer");
    }
    keep_items(store, key, *answer);
    append_line(here + "/recorded.log", key);
    if (!write_out(1, raw.out) || !write_out(2, raw.err)) return 255;
    return raw.status;
}
