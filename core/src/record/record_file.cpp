#include "record/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <system_error>
#include <vector>

namespace tavelle::record {

namespace fs = std::filesystem;

// Works byte by byte, so a character of several UTF-8 bytes becomes several underscores, and the
// 64 limit counts bytes.
std::string safe_serial(std::string_view serial) {
    std::string out;
    for (char c : serial.substr(0, 64)) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
        out += keep ? c : '_';
    }
    // A name of dots alone would be the folder itself or its parent.
    if (out.find_first_not_of('.') == std::string::npos) out = "phone";
    return out;
}

namespace {
struct UtcParts {
    std::tm tm{};
    long millis = 0;
};
// Integer division rounds toward zero, so a time before 1970 needs a borrow: -1 ms gives 0 seconds
// and -1 ms, corrected to -1 second and 999 ms. Without it the fraction would print with a minus
// sign.
UtcParts utc(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    auto secs = static_cast<std::time_t>(ms / 1000);
    UtcParts p;
    p.millis = static_cast<long>(ms % 1000);
    if (p.millis < 0) {
        p.millis += 1000;
        --secs;
    }
    gmtime_r(&secs, &p.tm);
    return p;
}
}  // namespace

std::string file_time(std::chrono::system_clock::time_point at) {
    auto p = utc(at);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                       p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.millis);
}

std::string wall_time(std::chrono::system_clock::time_point at) {
    auto p = utc(at);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", p.tm.tm_year + 1900,
                       p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec,
                       p.millis);
}

std::expected<RecordFile, std::string> RecordFile::create(const fs::path& folder,
                                                          std::chrono::system_clock::time_point start,
                                                          std::string_view serial) {
    // Records hold names, support numbers and e-mail addresses: the folder is its owner's alone
    // (0700, also when an older wizard made it 0755) and each file is 0600.
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    ec.clear();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::string(std::strerror(ENOTDIR)));
    // Another user's folder is left as it is; ours loses what group and others could do.
    if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
        (void)::chmod(folder.c_str(), info.st_mode & 0700);
    }
    const auto stem = file_time(start) + "_" + safe_serial(serial);
    // A handful of tries: more wizards than that starting the same phone's run in the same
    // millisecond is not a situation to wait out.
    for (int n = 1; n <= 20; ++n) {
        auto name = n == 1 ? stem : fmt::format("{}-{}", stem, n);
        auto path = folder / (name + std::string(kRecordExtension));
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) return RecordFile(UniqueFd(fd), std::move(path));
        if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
    }
    return std::unexpected(std::string(std::strerror(EEXIST)));
}

bool RecordFile::append(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole += '\n';
    std::size_t written = 0;
    while (written < whole.size()) {
        // A write may take only part of the line, so the loop goes on from the first unwritten
        // byte, and an interrupted call is repeated. After a failure the start of the line may
        // already be in the file.
        auto n = ::write(fd_.get(), whole.data() + written, whole.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void prune(const fs::path& folder, std::size_t keep, const fs::path& spare) {
    std::error_code ec;
    std::vector<fs::path> records;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        if (p.extension() == kRecordExtension) records.push_back(p);
    }
    if (records.size() <= keep) return;
    // Names begin with the start time, so the name order is the time order.
    std::sort(records.begin(), records.end());
    auto excess = records.size() - keep;
    for (const auto& p : records) {
        if (excess == 0) break;
        if (p == spare) continue;
        fs::remove(p, ec);
        // The mark of a dismissed notice goes with its record.
        auto mark = p;
        fs::remove(mark.replace_extension(".dismissed"), ec);
        --excess;
    }
}

}  // namespace tavelle::record
