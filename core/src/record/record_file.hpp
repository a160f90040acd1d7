#pragma once
// One run's record on disk: a JSON Lines file in the `runs` folder beside the wizard's other
// files, named from the run's start time (UTC, so names sort by time) and the phone's serial:
//
//   runs/20261215T192233.123Z_192.168.1.42_39455.jsonl
//
// The file is created anew (never opened if it exists, so two wizards starting a run in the same
// millisecond on the same phone get two files) and only ever appended to, one whole line per
// write. The folder keeps the newest records only. Records name customers and their accounts: the
// folder is 0700 and each file 0600.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "record/format.hpp"
#include "runtime/fd.hpp"

namespace tavelle::record {

// The serial as a file name may carry it: letters, digits, '.', '-' and '_' stay, anything else
// (the ':' of a Wi-Fi serial, '/', blanks) becomes '_'; at most 64 characters; "phone" if empty.
std::string safe_serial(std::string_view serial);

// "20261215T192233.123Z" (UTC, milliseconds).
std::string file_time(std::chrono::system_clock::time_point at);
// "2026-12-15T19:22:33.123Z" (UTC, milliseconds), for the record's lines.
std::string wall_time(std::chrono::system_clock::time_point at);

class RecordFile {
  public:
    // Creates a new record in `folder` (made if missing). When the name is taken, "-2", "-3" …
    // go before the extension. The error is the operating system's reason.
    static std::expected<RecordFile, std::string> create(const std::filesystem::path& folder,
                                                         std::chrono::system_clock::time_point start,
                                                         std::string_view serial);

    // Appends `line` and a line feed with one write; false when not all of it could be written.
    bool append(std::string_view line);
    const std::filesystem::path& path() const { return path_; }

  private:
    RecordFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::filesystem::path path_;
};

// Removes the oldest records in `folder` until at most `keep` remain; `spare` (the record just
// made) is never removed. Errors are ignored: another wizard may be pruning too.
void prune(const std::filesystem::path& folder, std::size_t keep,
           const std::filesystem::path& spare);

}  // namespace tavelle::record
