// The group fetch: a group's package list, then its listing and fetch lines, three commands at
// a time; and the check of what an older package list left without an icon.
#include "icons/group_fetch.hpp"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string_view>
#include <utility>

#include "icons/app_chain.hpp"
#include "icons/icon_lines.hpp"

namespace tavelle::icons {

namespace {

// The time-out of a group line: the one-app line's, and a second more for each app in it.
std::uint64_t group_timeout(std::size_t apps) {
    return 20 + apps;
}

// What one app got from a group's lines: nothing (the command failed, as it would have alone), an
// answer not framed as sent (it goes the one-app way), or its own sections.
struct Part {
    enum State { Failed, Unframed, Framed } state = Failed;
    std::string section;
};

// Runs the lines one after another; `split` cuts a line's answer into its items' sections
// (nullopt: not framed as sent). `max_output`, when given, is how much a line of that many items
// may answer.
using Splitter = std::function<std::optional<std::vector<std::string>>(std::string_view answer,
                                                                       std::size_t count)>;
asio::awaitable<std::vector<Part>> run_marked(adb::AdbRunner& runner, Semaphore* slots,
                                              std::string serial, ShellLines lines, Splitter split,
                                              Turn turn, std::function<void()> started = {},
                                              std::size_t (*max_output)(std::size_t) = nullptr) {
    std::vector<Part> parts;
    for (const auto& [line, count] : lines) {
        const auto limit = max_output ? max_output(count) : Process::kMaxOutputBytes;
        auto answer = co_await icon_command(runner, slots, serial, line, group_timeout(count),
                                            started, turn, limit);
        std::optional<std::vector<std::string>> sections;
        if (answer) sections = split(*answer, count);
        for (std::size_t k = 0; k < count; ++k) {
            Part part;
            if (answer) part.state = sections ? Part::Framed : Part::Unframed;
            if (sections) part.section = std::move((*sections)[k]);
            parts.push_back(std::move(part));
        }
    }
    co_return parts;
}

// The phone's package list, read with one pm start; null when the command failed. A list that
// names any package is handed to `list_read`.
asio::awaitable<std::shared_ptr<const PackagePaths>> read_package_list(
    adb::AdbRunner& runner, Semaphore* slots, const std::string& serial, Turn turn,
    const std::function<void(std::shared_ptr<const PackagePaths>)>& list_read) {
    auto listing =
        co_await icon_command(runner, slots, serial, std::string(kPackageListLine), 15, {}, turn);
    if (!listing) co_return nullptr;
    auto paths = std::make_shared<const PackagePaths>(parse_package_paths(*listing));
    if (!paths->empty() && list_read) list_read(paths);
    co_return paths;
}

// One group's fetch: fetch_icons without the check of an older list's doubtful answers. An app is
// known by its index in `packages_` (i); one that the package list names also by its index in
// `apks_` (k), `found_[k]` being its i. Three workers share the group's lines, each running one
// command at a time.
class GroupFetch {
  public:
    GroupFetch(adb::AdbRunner& runner, std::string serial, std::vector<std::string> packages,
               GroupHooks hooks)
        : runner_(runner),
          serial_(std::move(serial)),
          packages_(std::move(packages)),
          hooks_(std::move(hooks)),
          listing_started_(hooks_.reused ? hooks_.listed : nullptr),
          pngs_(packages_.size()) {}

    // Every app's answer; `answered` hears of each as it comes.
    asio::awaitable<std::vector<std::optional<std::string>>> run() {
        using namespace asio::experimental::awaitable_operators;
        co_await find_apks();
        if (alone()) {
            co_await fetch_alone();
            co_return std::move(pngs_);
        }
        plan_listings();
        co_await (work() && work() && work());
        co_await fetch_unframed();
        co_return std::move(pngs_);
    }

  private:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    bool alone() const { return packages_.size() == 1; }

    // The next group may form (`listed`): once this one has its package list (find_apks). One
    // app keeps its place until its listing holds a command slot (fetch_alone). So does a group
    // with an older list, which would otherwise leave nothing to gather: requests that come while
    // its first listing waits for a slot form the next group (`listing_started_`).
    void listed() {
        if (hooks_.listed) hooks_.listed();
    }

    // 1. Every APK with one pm start (none when the list is known): the base APK is what
    // `pm path` names first.
    asio::awaitable<void> find_apks() {
        auto paths = hooks_.known;
        if (!paths) {
            paths = co_await read_package_list(runner_, hooks_.slots, serial_, Turn::InLine,
                                               hooks_.list_read);
        }
        if (!alone() && !hooks_.reused) listed();
        std::vector<std::size_t> missing;
        for (std::size_t i = 0; i < packages_.size(); ++i) {
            auto path = paths ? paths->find(packages_[i]) : PackagePaths::const_iterator{};
            if (!paths || path == paths->end()) {
                missing.push_back(i);
                continue;
            }
            found_.push_back(i);
            apks_.push_back(path->second);
        }
        answer(missing);  // not on the phone (or no list): no icon, as alone
    }

    // One app: the rest of the one-app chain.
    asio::awaitable<void> fetch_alone() {
        if (found_.empty()) {
            listed();
            co_return;
        }
        pngs_[0] = co_await icon_from_apk(runner_, hooks_.slots, serial_, apks_[0], hooks_.listed);
        answer({0});
    }

    // 2. Listing lines for the found apps, and fetch lines for the icons they chose, three
    // commands at a time. Listings go first: every fetch waits on one, so the last listing in
    // decides when the last icons can start. Meanwhile a slot with no listing left sends full
    // fetch lines; the rest is shared out once the last listing is in. A few listing lines even
    // for a middling group, so that the three slots start together.
    void plan_listings() {
        const std::size_t most = std::clamp((apks_.size() + kCommandSlots - 1) / kCommandSlots,
                                            kMinChunkApps, kChunkApps);
        for (const auto& [line, count] : listing_lines(apks_, fresh_mark(), most)) {
            auto from = listings_.empty() ? 0 : listings_.back().back() + 1;
            listings_.emplace_back();
            for (std::size_t k = from; k < from + count; ++k) listings_.back().push_back(k);
        }
        listings_left_ = listings_.size();
        chosen_.resize(apks_.size());
    }

    // One of the three workers: the next listing while any is left to start, else the next fetch
    // line that is ready, else a wait for the listing under way; done when nothing is left.
    asio::awaitable<void> work() {
        for (;;) {
            if (next_listing_ < listings_.size()) {
                co_await list(listings_[next_listing_++]);
                listing_in();
            } else if (auto ks = take_fetch_line(); !ks.empty()) {
                co_await fetch(std::move(ks));
            } else if (listings_left_ > 0) {
                // Nothing full to send and nothing to list: wait for a listing under way.
                auto [waiter, wake] = one_shot_signal();
                idle_.push_back(std::move(waiter));
                co_await wake.receive();
            } else {
                break;
            }
        }
    }

    // One listing line: each app's chosen entry joins `ready_`; an app with none is answered.
    asio::awaitable<void> list(const std::vector<std::size_t>& ks) {
        std::vector<std::string> files;
        for (auto k : ks) files.push_back(apks_[k]);
        auto mark = fresh_mark();
        auto parts = co_await run_marked(
            runner_, hooks_.slots, serial_, listing_lines(files, mark),
            [&mark](std::string_view answer, std::size_t count) {
                return split_marked(answer, mark, count);
            },
            Turn::InLine, listing_started_);
        std::vector<std::size_t> none;
        for (std::size_t j = 0; j < ks.size(); ++j) {
            auto k = ks[j];
            if (parts[j].state == Part::Unframed) {
                unframed_.push_back(k);
                continue;
            }
            if (parts[j].state == Part::Failed) {
                none.push_back(k);  // as alone: no icon
                continue;
            }
            auto candidates = parse_candidates(grep_launcher_icons(parts[j].section));
            if (candidates.empty()) candidates = parse_candidates(grep_densities(parts[j].section));
            if (candidates.empty()) {
                none.push_back(k);
                continue;
            }
            chosen_[k] = choose_candidate(candidates);
            ready_.push_back(k);
        }
        answer_apks(none);
    }

    // A listing is in. After the last, what is left is shared evenly among as few fetch lines as
    // it needs, so that they end together. The workers waiting for it wake.
    void listing_in() {
        if (--listings_left_ == 0 && !ready_.empty()) {
            auto lines =
                fetch_lines(entries_of(ready_.begin(), ready_.end()), fresh_mark(), kChunkApps)
                    .size();
            tail_most_ = (ready_.size() + lines - 1) / lines;
        }
        for (auto& waiter : std::exchange(idle_, {})) waiter.send({});
    }

    // The apps of the next fetch line, taken out of `ready_`; none when the line would not be
    // full and listings may still add to it. One app more than a line can hold is enough to
    // tell.
    std::vector<std::size_t> take_fetch_line() {
        std::vector<std::size_t> ks;
        if (ready_.empty()) return ks;
        const std::size_t most = listings_left_ > 0 ? kChunkApps : tail_most_;
        auto entries = entries_of(ready_.begin(),
                                  ready_.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(ready_.size(), most + 1)));
        auto first = fetch_lines(entries, fresh_mark(), most).front().second;
        const bool full = first < entries.size() || first == most;
        if (!full && listings_left_ > 0) return ks;
        ks.assign(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(first));
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(first));
        return ks;
    }

    // One fetch line: its apps are answered, with their icon when it came whole.
    asio::awaitable<void> fetch(std::vector<std::size_t> ks) {
        auto entries = entries_of(ks.begin(), ks.end());
        auto mark = fresh_mark();
        auto parts = co_await run_marked(
            runner_, hooks_.slots, serial_, fetch_lines(entries, mark),
            [&mark](std::string_view answer,
                    std::size_t count) -> std::optional<std::vector<std::string>> {
                auto bytes = decode_base64(answer);
                if (!bytes) return std::nullopt;
                return split_marked_bytes(*bytes, mark, count);
            },
            Turn::Ahead, {}, [](std::size_t count) { return icon_stream_limit(count); });
        std::vector<std::size_t> done;
        for (std::size_t j = 0; j < ks.size(); ++j) {
            if (parts[j].state == Part::Unframed) {
                unframed_.push_back(ks[j]);
                continue;
            }
            if (parts[j].state == Part::Framed && is_whole_png(parts[j].section)) {
                pngs_[found_[ks[j]]] = std::move(parts[j].section);
            }
            done.push_back(ks[j]);
        }
        answer_apks(done);
    }

    // Last, the apps whose line came back unframed, each the one-app way.
    asio::awaitable<void> fetch_unframed() {
        for (auto k : unframed_) {
            pngs_[found_[k]] =
                co_await fetch_icon(runner_, serial_, packages_[found_[k]], hooks_.slots);
        }
        answer_apks(unframed_);
    }

    // The (APK, chosen entry) of the apps in [first, last).
    template <typename It>
    Entries entries_of(It first, It last) const {
        Entries entries;
        for (; first != last; ++first) entries.emplace_back(apks_[*first], chosen_[*first]);
        return entries;
    }

    void answer(const std::vector<std::size_t>& apps) {
        if (hooks_.answered) hooks_.answered(apps, pngs_);
    }
    void answer_apks(const std::vector<std::size_t>& ks) {
        std::vector<std::size_t> apps;
        for (auto k : ks) apps.push_back(found_[k]);
        answer(apps);
    }

    adb::AdbRunner& runner_;
    const std::string serial_;
    const std::vector<std::string> packages_;
    const GroupHooks hooks_;
    // Called as each listing line holds its slot (with an older list only).
    const std::function<void()> listing_started_;
    std::vector<std::optional<std::string>> pngs_;    // by i
    std::vector<std::size_t> found_;                  // by k: its i
    std::vector<std::string> apks_;                   // by k: the base APK
    std::vector<std::vector<std::size_t>> listings_;  // each listing line's apps (k)
    std::size_t next_listing_ = 0;
    std::size_t listings_left_ = 0;      // listings not yet in
    std::vector<std::string> chosen_;    // by k: the entry its fetch sends
    std::deque<std::size_t> ready_;      // apps (k) whose entry is chosen, in order
    std::vector<std::size_t> unframed_;  // apps (k) whose line came back unframed
    // Fetch lines hold up to kChunkApps apps while listings are under way, then tail_most_.
    std::size_t tail_most_ = kChunkApps;
    // Workers with nothing to do while a listing is under way: its end wakes them.
    std::vector<SignalSender> idle_;
};

// fetch_icons without the check of an older list's doubtful answers.
asio::awaitable<std::vector<std::optional<std::string>>> fetch_group(
    adb::AdbRunner& runner, std::string serial, std::vector<std::string> packages,
    GroupHooks hooks) {
    GroupFetch group(runner, std::move(serial), std::move(packages), std::move(hooks));
    auto pngs = co_await group.run();
    co_return pngs;
}

}  // namespace

asio::awaitable<std::vector<std::optional<std::string>>> fetch_icons(
    adb::AdbRunner& runner, std::string serial, std::vector<std::string> packages,
    GroupHooks hooks) {
    if (!hooks.reused || !hooks.known) {
        auto pngs = co_await fetch_group(runner, std::move(serial), std::move(packages),
                                         std::move(hooks));
        co_return pngs;
    }
    // An older list may miss an app installed since, or name an APK that an update replaced:
    // the apps it leaves without an icon are held back and checked against a fresh list.
    std::vector<std::size_t> doubtful;
    auto forward = [&](const std::vector<std::size_t>& apps,
                       const std::vector<std::optional<std::string>>& pngs) {
        if (hooks.answered && !apps.empty()) hooks.answered(apps, pngs);
    };
    GroupHooks first = hooks;
    first.answered = [&](const std::vector<std::size_t>& apps,
                         const std::vector<std::optional<std::string>>& pngs) {
        std::vector<std::size_t> sure;
        for (auto i : apps) (pngs[i] ? sure : doubtful).push_back(i);
        forward(sure, pngs);
    };
    auto pngs = co_await fetch_group(runner, serial, packages, std::move(first));
    if (hooks.listed) hooks.listed();
    if (doubtful.empty()) co_return pngs;
    std::sort(doubtful.begin(), doubtful.end());

    auto fresh =
        co_await read_package_list(runner, hooks.slots, serial, Turn::Ahead, hooks.list_read);
    std::vector<std::size_t> again;  // apps whose APK moved, or that came since
    std::vector<std::string> again_packages;
    if (fresh) {
        for (auto i : doubtful) {
            auto now = fresh->find(packages[i]);
            if (now == fresh->end()) continue;  // not on the phone: no icon, as alone
            auto before = hooks.known->find(packages[i]);
            if (before != hooks.known->end() && before->second == now->second) continue;
            again.push_back(i);
            again_packages.push_back(packages[i]);
        }
        if (!again.empty()) {
            GroupHooks redo{.slots = hooks.slots,
                            .known = fresh,
                            .answered = [&](const std::vector<std::size_t>& ks,
                                            const std::vector<std::optional<std::string>>& got) {
                                std::vector<std::size_t> apps;
                                for (auto k : ks) {
                                    pngs[again[k]] = got[k];
                                    apps.push_back(again[k]);
                                }
                                forward(apps, pngs);
                            }};
            co_await fetch_group(runner, serial, std::move(again_packages), std::move(redo));
        }
    }
    std::vector<std::size_t> settled;  // the answer through the older list stands
    std::set_difference(doubtful.begin(), doubtful.end(), again.begin(), again.end(),
                        std::back_inserter(settled));
    forward(settled, pngs);
    co_return pngs;
}

}  // namespace tavelle::icons
