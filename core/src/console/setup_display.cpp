#include "console/setup_display.hpp"

#include <fmt/format.h>

#include <ostream>

#include "lib/text.hpp"

namespace tavelle::console {

namespace {

// A notice's own lines, each with whatever could act on a terminal escaped (the phone's texts in
// it are escaped where they were put in; this is the last guard).
std::vector<std::string> lines_of(std::string_view notice) {
    std::vector<std::string> lines;
    for (auto line : split_lines(notice)) lines.push_back(terminal_text(line));
    return lines;
}

}  // namespace

std::string_view outcome_word(PhoneRun::Outcome outcome) {
    switch (outcome) {
        case PhoneRun::Outcome::Done:
            return "done";
        case PhoneRun::Outcome::Attention:
            return "needs attention";
        case PhoneRun::Outcome::Failed:
            return "failed";
        case PhoneRun::Outcome::Running:
            break;
    }
    return "running";
}

std::string SetupDisplay::line_of(const PhoneRun& run, std::chrono::seconds elapsed) const {
    auto minutes = elapsed.count() / 60;
    auto seconds = elapsed.count() % 60;
    std::string step = run.outcome() == PhoneRun::Outcome::Running
                           ? run.step()
                           : std::string(outcome_word(run.outcome()));
    if (run.to_restore() > 0 && run.outcome() == PhoneRun::Outcome::Running) {
        step += fmt::format(" {}/{}", run.restored(), run.to_restore());
    }
    // Serials, models, account labels and error texts are the phone's words: escaped, so that
    // none of them can move the cursor over another phone's line.
    return fmt::format("{:<22} {:<18} {:>2}:{:02}  {}", terminal_text(run.serial()),
                       run.model().empty() ? "-" : terminal_text(run.model()), minutes, seconds,
                       terminal_text(step));
}

void SetupDisplay::show(const std::vector<PhoneRun>& runs, std::chrono::seconds elapsed,
                        const std::vector<std::string>& notices) {
    if (!terminal_) {
        for (const auto& notice : notices) {
            for (const auto& line : lines_of(notice)) out_ << line << '\n';
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            auto state = fmt::format("{}|{}|{}", runs[i].step(), outcome_word(runs[i].outcome()),
                                     runs[i].restored());
            if (last_.size() <= i) last_.resize(i + 1);
            if (last_[i] == state) continue;
            last_[i] = state;
            out_ << line_of(runs[i], elapsed) << '\n';
        }
        out_.flush();
        return;
    }
    // Up over the lines drawn last time, notices above them, then every phone's line anew.
    if (drawn_ > 0) out_ << "\x1b[" << drawn_ << "F";
    for (const auto& notice : notices) {
        for (const auto& line : lines_of(notice)) out_ << "\x1b[2K" << line << '\n';
    }
    for (const auto& run : runs) out_ << "\x1b[2K" << line_of(run, elapsed) << '\n';
    drawn_ = runs.size();
    out_.flush();
}

void show_summary(std::ostream& out, const std::vector<PhoneRun>& runs, bool interrupted) {
    out << '\n';
    std::vector<std::string> left;
    for (const auto& run : runs) {
        if (run.outcome() == PhoneRun::Outcome::Running) {
            left.push_back(terminal_text(run.serial()));
            out << fmt::format("{}: cancelled mid-way ({})\n", terminal_text(run.serial()),
                               terminal_text(run.step()));
            continue;
        }
        out << fmt::format("{}: {}{}{}\n", terminal_text(run.serial()), outcome_word(run.outcome()),
                           run.why().empty() ? "" : " - ", terminal_text(run.why()));
    }
    if (interrupted) {
        out << fmt::format("Interrupted. {}\n",
                           left.empty() ? std::string("No phone was left mid-way.")
                                        : fmt::format("Left mid-way (their backups stay on the "
                                                      "phone; the next run picks them up): {}",
                                                      fmt::join(left, ", ")));
    }
    out.flush();
}

}  // namespace tavelle::console
