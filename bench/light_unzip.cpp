// A small, statically linked `unzip` for the icon bench's stand-in phone: only `unzip -l ZIP`
// and `unzip -p ZIP ENTRY...`, printed as Info-ZIP prints them. On a phone the icon lines' unzip
// calls run on the phone's own cores; here they share this machine's two cores with the wizard,
// and Info-ZIP's start (a dynamically linked program) costs several times what this one does.
// The bench checks, before it times anything, that both answer its APKs byte for byte alike.
// Entry names match exactly (no wildcards); archives over 4 GB and encrypted entries are refused.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t packed = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool read_file(const char* path, std::string& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// The central directory's entries, or false when the archive cannot be read.
bool read_entries(const std::string& zip, std::vector<Entry>& entries) {
    if (zip.size() < 22) return false;
    auto* bytes = reinterpret_cast<const unsigned char*>(zip.data());
    std::size_t end = zip.size() - 22;
    std::size_t lowest = zip.size() > 22 + 65535 ? zip.size() - 22 - 65535 : 0;
    for (;; --end) {
        if (u32(bytes + end) == 0x06054b50) break;
        if (end == lowest) return false;
    }
    std::size_t count = u16(bytes + end + 10);
    std::size_t at = u32(bytes + end + 16);
    for (std::size_t i = 0; i < count; ++i) {
        if (at + 46 > zip.size() || u32(bytes + at) != 0x02014b50) return false;
        Entry e;
        e.flags = u16(bytes + at + 8);
        e.method = u16(bytes + at + 10);
        e.time = u16(bytes + at + 12);
        e.date = u16(bytes + at + 14);
        e.packed = u32(bytes + at + 20);
        e.size = u32(bytes + at + 24);
        std::size_t name = u16(bytes + at + 28);
        std::size_t extra = u16(bytes + at + 30);
        std::size_t comment = u16(bytes + at + 32);
        e.offset = u32(bytes + at + 42);
        if (at + 46 + name > zip.size()) return false;
        e.name.assign(zip, at + 46, name);
        entries.push_back(std::move(e));
        at += 46 + name + extra + comment;
    }
    return true;
}

int list(const char* path, const std::vector<Entry>& entries) {
    std::printf("Archive:  %s\n  Length      Date    Time    Name\n---------  ---------- -----   ----\n",
                path);
    unsigned long long total = 0;
    for (const auto& e : entries) {
        std::printf("%9u  %04u-%02u-%02u %02u:%02u   %s\n", e.size, 1980u + (e.date >> 9),
                    (e.date >> 5) & 15u, e.date & 31u, e.time >> 11, (e.time >> 5) & 63u,
                    e.name.c_str());
        total += e.size;
    }
    std::printf("---------                     -------\n%9llu                     %zu file%s\n", total,
                entries.size(), entries.size() == 1 ? "" : "s");
    return 0;
}

bool print_entry(const std::string& zip, const Entry& e) {
    auto* bytes = reinterpret_cast<const unsigned char*>(zip.data());
    if ((e.flags & 1) || e.offset + 30ull > zip.size() || u32(bytes + e.offset) != 0x04034b50) {
        return false;
    }
    std::size_t data = e.offset + 30ull + u16(bytes + e.offset + 26) + u16(bytes + e.offset + 28);
    if (data + e.packed > zip.size()) return false;
    if (e.method == 0) return std::fwrite(zip.data() + data, 1, e.packed, stdout) == e.packed;
    if (e.method != 8) return false;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<unsigned char> out(e.size > 0 ? e.size : 1);
    z.next_in = const_cast<unsigned char*>(bytes + data);
    z.avail_in = e.packed;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (status != Z_STREAM_END || z.total_out != e.size) return false;
    return std::fwrite(out.data(), 1, e.size, stdout) == e.size;
}

}  // namespace

int main(int argc, char** argv) {
    bool listing = argc >= 3 && std::strcmp(argv[1], "-l") == 0;
    bool printing = argc >= 3 && std::strcmp(argv[1], "-p") == 0;
    if (!listing && !printing) {
        std::fprintf(stderr, "usage: unzip -l ZIP | unzip -p ZIP ENTRY...\n");
        return 10;
    }
    std::string zip;
    std::vector<Entry> entries;
    if (!read_file(argv[2], zip)) {
        std::fprintf(stderr, "unzip:  cannot find or open %s\n", argv[2]);
        return 9;
    }
    if (!read_entries(zip, entries)) {
        std::fprintf(stderr, "End-of-central-directory signature not found.\n");
        return 9;
    }
    if (listing) return list(argv[2], entries);
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        bool found = false;
        for (const auto& e : entries) {
            if (e.name != argv[i]) continue;
            found = true;
            if (!print_entry(zip, e)) status = 2;
        }
        if (!found) {
            std::fprintf(stderr, "caution: filename not matched:  %s\n", argv[i]);
            status = 11;
        }
    }
    std::fflush(stdout);
    return status;
}
