#include "console/setup_display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "console/console_texts.hpp"
#include "lib/text.hpp"

namespace tavelle::console {

namespace {

// The widest serial and model a phone line keeps whole (a Wi-Fi serial "192.168.100.200:37123"
// is 21; an mDNS one is longer and is cut).
constexpr std::size_t kWidestSerial = 24;
constexpr std::size_t kWidestModel = 18;
// What a step keeps before the model gives way: enough to read "waiting: remove by hand…".
constexpr std::size_t kFewestStep = 30;
// "12:34" and the blanks around it.
constexpr std::size_t kTime = 5;

// A notice's own lines, each with whatever could act on a terminal escaped (the phone's texts in
// it are escaped where they were put in; this is the last guard), wrapped at its words.
std::vector<std::string> lines_of(std::string_view notice, std::size_t width) {
    std::vector<std::string> lines;
    for (auto line : split_lines(notice)) {
        for (auto& piece : wrap(terminal_text(line), width, 2)) lines.push_back(std::move(piece));
    }
    return lines;
}

std::string model_of(const PhoneRun& run) {
    return run.model().empty() ? std::string("-") : terminal_text(run.model());
}

}  // namespace

std::string_view outcome_word(PhoneRun::Outcome outcome, Language language) {
    switch (outcome) {
        case PhoneRun::Outcome::Done:
            return in(language, kOutcomeDone);
        case PhoneRun::Outcome::Attention:
            return in(language, kOutcomeAttention);
        case PhoneRun::Outcome::Failed:
            return in(language, kOutcomeFailed);
        case PhoneRun::Outcome::Lost:
            return in(language, kOutcomeLost);
        case PhoneRun::Outcome::Running:
            break;
    }
    return in(language, kOutcomeRunning);
}

LineLayout layout_of(const std::vector<PhoneRun>& runs, std::size_t width) {
    LineLayout layout{.width = width};
    for (const auto& run : runs) {
        layout.serial = std::max(layout.serial, display_width(terminal_text(run.serial())));
        layout.model = std::max(layout.model, display_width(model_of(run)));
    }
    layout.serial = std::min(layout.serial, kWidestSerial);
    layout.model = std::min(layout.model, kWidestModel);
    // serial, blank, model, blank, time, two blanks, step.
    const auto fixed = layout.serial + 1 + kTime + 2;
    const auto room = width > fixed ? width - fixed : 0;
    if (room < layout.model + 1 + kFewestStep) {
        // The model gives way first, down to nothing.
        layout.model = room > kFewestStep + 1 + 4 ? std::min(layout.model, room - kFewestStep - 1)
                                                  : 0;
    }
    return layout;
}

std::string phone_line(const PhoneRun& run, std::chrono::seconds elapsed,
                       const LineLayout& layout, Language language) {
    auto minutes = elapsed.count() / 60;
    auto seconds = elapsed.count() % 60;
    std::string step = run.outcome() == PhoneRun::Outcome::Running
                           ? run.step()
                           : std::string(outcome_word(run.outcome(), language));
    if (run.to_restore() > 0 && run.outcome() == PhoneRun::Outcome::Running) {
        step += fmt::format(" {}/{}", run.restored(), run.to_restore());
    }
    // Serials, models, account labels and error texts are the phone's words: escaped, so that
    // none of them can move the cursor over another phone's line.
    std::string line = pad(terminal_text(run.serial()), layout.serial) + " ";
    if (layout.model > 0) line += pad(model_of(run), layout.model) + " ";
    line += fmt::format("{:>2}:{:02}  ", minutes, seconds);
    const auto used = display_width(line);
    return line + fit(terminal_text(step), layout.width > used ? layout.width - used : 0);
}

void SetupDisplay::show(const std::vector<PhoneRun>& runs, std::chrono::seconds elapsed,
                        const std::vector<std::string>& notices) {
    const auto layout = layout_of(runs, width_);
    if (!terminal_) {
        for (const auto& notice : notices) {
            for (const auto& line : lines_of(notice, width_)) out_ << line << '\n';
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            // A phone's first line waits for its own model name, which comes before its check.
            if (!runs[i].checked()) continue;
            auto state = fmt::format("{}|{}|{}|{}", runs[i].step(),
                                     outcome_word(runs[i].outcome()), runs[i].restored(),
                                     runs[i].model());
            if (last_.size() <= i) last_.resize(i + 1);
            if (last_[i] == state) continue;
            last_[i] = state;
            out_ << phone_line(runs[i], elapsed, layout, language_) << '\n';
        }
        out_.flush();
        return;
    }
    // Up over the lines drawn last time, notices above them, then every phone's line anew.
    if (drawn_ > 0) out_ << "\x1b[" << drawn_ << "F";
    for (const auto& notice : notices) {
        for (const auto& line : lines_of(notice, width_)) out_ << "\x1b[2K" << line << '\n';
    }
    for (const auto& run : runs) {
        out_ << "\x1b[2K" << phone_line(run, elapsed, layout, language_) << '\n';
    }
    drawn_ = runs.size();
    out_.flush();
}

void show_summary(std::ostream& out, const std::vector<PhoneRun>& runs, bool interrupted,
                  Language language, std::size_t width) {
    auto put = [&](const std::string& line) { out << wrap_text(line, width, 2); };
    out << '\n';
    std::vector<std::string> left;
    for (const auto& run : runs) {
        if (run.outcome() == PhoneRun::Outcome::Running) {
            left.push_back(terminal_text(run.serial()));
            put(say(language, kCancelledMidWay, terminal_text(run.serial()),
                    terminal_text(run.step())));
            continue;
        }
        put(fmt::format("{}: {}{}{}", terminal_text(run.serial()),
                        outcome_word(run.outcome(), language), run.why().empty() ? "" : " - ",
                        terminal_text(run.why())));
    }
    if (interrupted) {
        put(say(language, kInterrupted,
                left.empty() ? say(language, kNoneLeftMidWay)
                             : say(language, kLeftMidWay, fmt::format("{}", fmt::join(left, ", ")))));
    }
    out.flush();
}

}  // namespace tavelle::console
