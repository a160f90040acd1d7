#pragma once
// Where run records live and what their files are called; shared by the writer and the reader.

#include <cstddef>
#include <string_view>

#include "lib/paths.hpp"

namespace tavelle::record {

// The version in a record's first line; a reader skips files of a newer one.
inline constexpr int kFormatVersion = 1;
inline constexpr std::string_view kRunsFolder = paths::kRunsFolder;
inline constexpr std::string_view kRecordExtension = ".jsonl";
// The folder keeps the newest records only.
inline constexpr std::size_t kKeptRecords = 500;

}  // namespace tavelle::record
