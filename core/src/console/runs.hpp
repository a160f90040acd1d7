#pragma once
// `tavelle-cli runs`: the records of past provisioning runs, read from the `runs` folder.
//
//   tavelle-cli runs [--json]              newest first: time, phone, customer, outcome, apps
//                                          restored, apps missing; skipped files on stderr
//   tavelle-cli runs show ID [--json]      one run as readable text (apps by the names the run
//                                          knew), or its lines as stored

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace tavelle {

// `args` are the words after "runs". Returns the exit status.
int runs_command(const std::vector<std::string>& args, const std::filesystem::path& folder,
                 std::ostream& out, std::ostream& err);

}  // namespace tavelle
