#pragma once
// What `tavelle-cli setup` shows: one line a phone (serial, model, time, step), with the notices
// that ask the operator something above them. On a terminal the lines are redrawn in place; into
// a file or a pipe a phone's line is written again only when it changes. At the end, a summary.
// Every text that came from a phone is escaped, so that none of it can move the cursor over
// another phone's line.
//
// Every line keeps to the width given (the terminal's, columns.hpp): a phone's line would
// otherwise wrap and the redraw in place would overwrite the wrong rows. Its least useful part
// gives way first: the model (the serial names the phone, and is what the operator types), then
// the step is cut, with "…" (the notice above says it whole). Notices and the summary are
// wrapped at their words.

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "console/columns.hpp"
#include "console/language.hpp"
#include "console/phone_run.hpp"

namespace tavelle::console {

// "done", "needs attention", "failed", "lost" ("running" for a run without an outcome).
std::string_view outcome_word(PhoneRun::Outcome outcome, Language language = Language::English);

// The widths of a phone line's columns, for every phone alike.
struct LineLayout {
    std::size_t serial = 0;
    std::size_t model = 0;  // 0: no model column
    std::size_t width = kDefaultColumns;
};
LineLayout layout_of(const std::vector<PhoneRun>& runs, std::size_t width);

// One phone's line: its serial, model, the time since the start and its step, in `layout`.
std::string phone_line(const PhoneRun& run, std::chrono::seconds elapsed, const LineLayout& layout,
                       Language language);

// The phone lines: redrawn in place on a terminal, a plain line per change otherwise.
class SetupDisplay {
  public:
    SetupDisplay(std::ostream& out, bool terminal, std::size_t width = kDefaultColumns,
                 Language language = Language::English)
        : out_(out), terminal_(terminal), width_(width), language_(language) {}

    void show(const std::vector<PhoneRun>& runs, std::chrono::seconds elapsed,
              const std::vector<std::string>& notices);
    // The operator typed a line on the terminal, below the phone lines: they are drawn anew
    // below it rather than over it.
    void typed() { drawn_ = 0; }

  private:
    std::ostream& out_;
    bool terminal_;
    std::size_t width_;
    Language language_;
    std::size_t drawn_ = 0;
    std::vector<std::string> last_;
};

// The summary once every session has ended: a line a phone with its outcome and why (a run
// still going was cancelled mid-way), and after Ctrl-C which phones were left mid-way; each line
// wrapped to `width`.
void show_summary(std::ostream& out, const std::vector<PhoneRun>& runs, bool interrupted,
                  Language language = Language::English, std::size_t width = kDefaultColumns);

}  // namespace tavelle::console
