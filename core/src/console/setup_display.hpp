#pragma once
// What `tavelle-cli setup` shows: one line a phone (serial, model, time, step), with the notices
// that ask the operator something above them. On a terminal the lines are redrawn in place; into
// a file or a pipe a phone's line is written again only when it changes. At the end, a summary.
// Every text that came from a phone is escaped, so that none of it can move the cursor over
// another phone's line.

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "console/phone_run.hpp"

namespace tavelle::console {

// "done", "needs attention", "failed" ("running" for a run without an outcome).
std::string_view outcome_word(PhoneRun::Outcome outcome);

// The phone lines: redrawn in place on a terminal, a plain line per change otherwise.
class SetupDisplay {
  public:
    SetupDisplay(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    std::string line_of(const PhoneRun& run, std::chrono::seconds elapsed) const;

    void show(const std::vector<PhoneRun>& runs, std::chrono::seconds elapsed,
              const std::vector<std::string>& notices);

  private:
    std::ostream& out_;
    bool terminal_;
    std::size_t drawn_ = 0;
    std::vector<std::string> last_;
};

// The summary once every session has ended: a line a phone with its outcome and why (a run
// still going was cancelled mid-way), and after Ctrl-C which phones were left mid-way.
void show_summary(std::ostream& out, const std::vector<PhoneRun>& runs, bool interrupted);

}  // namespace tavelle::console
