// Icon extraction. The phone does the work: `pm list packages -f` finds the APKs (`pm path` for
// the apps of a line whose answer came back garbled), `unzip -l` lists their PNG launcher icons,
// `unzip -p | base64` sends the chosen ones as text, since adb's output is text.
#include "icons/icons.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>

#include "icons/icon_lines.hpp"
#include "lib/files.hpp"
#include "lib/text.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

namespace tavelle::icons {

namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

// The time-out of a group line: the one-app line's, and a second more for each app in it.
std::uint64_t group_timeout(std::size_t apps) {
    return 20 + apps;
}

// One phone command, in one of the phone's command slots when there are any. `started` is called
// once it holds its slot. Commands that finish icons already begun (an app's chain after its
// first command, a fetch line) go ahead of those that begin new ones.
using Turn = Semaphore::Turn;
asio::awaitable<adb::AdbResult> command(adb::AdbRunner& runner, Semaphore* slots,
                                        const std::string& serial, const std::string& line,
                                        std::uint64_t timeout,
                                        const std::function<void()>& started = {},
                                        Turn turn = Turn::InLine,
                                        std::size_t max_output = Process::kMaxOutputBytes) {
    std::optional<Semaphore::Permit> permit;
    if (slots) permit.emplace(co_await slots->acquire(turn));
    if (started) started();
    co_return co_await runner.adb_shell_ended_on_abort(serial, line, timeout, max_output);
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
using Splitter =
    std::function<std::optional<std::vector<std::string>>(std::string_view answer, std::size_t count)>;
asio::awaitable<std::vector<Part>> run_marked(adb::AdbRunner& runner, Semaphore* slots,
                                              std::string serial,
                                              std::vector<std::pair<std::string, std::size_t>> lines,
                                              Splitter split, Turn turn,
                                              std::function<void()> started = {},
                                              std::size_t (*max_output)(std::size_t) = nullptr) {
    std::vector<Part> parts;
    for (const auto& [line, count] : lines) {
        const auto limit = max_output ? max_output(count) : Process::kMaxOutputBytes;
        auto answer = co_await command(runner, slots, serial, line, group_timeout(count), started,
                                       turn, limit);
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

asio::awaitable<std::vector<std::string>> list_candidates(adb::AdbRunner& runner,
                                                          Semaphore* slots, std::string serial,
                                                          std::string apk,
                                                          std::string_view filter,
                                                          std::function<void()> started = {}) {
    // The chain's first command (`pm path` or the package list) came before: it goes ahead.
    auto listing = co_await command(runner, slots, serial, candidates_line(apk, filter), 20,
                                    started, Turn::Ahead);
    if (!listing) co_return std::vector<std::string>{};
    co_return parse_candidates(*listing);
}

// The one-app chain once the APK is known: its listing (twice when the launcher-icon filter finds
// nothing), then the chosen icon.
asio::awaitable<std::optional<std::string>> icon_from_apk(adb::AdbRunner& runner, Semaphore* slots,
                                                          std::string serial, std::string apk,
                                                          std::function<void()> started = {}) {
    auto candidates =
        co_await list_candidates(runner, slots, serial, apk, kLauncherIconFilter, std::move(started));
    if (candidates.empty()) {
        candidates = co_await list_candidates(runner, slots, serial, apk, kDensityFilter);
    }
    if (candidates.empty()) co_return std::nullopt;
    auto entry = choose_candidate(candidates);

    auto text = co_await command(runner, slots, serial, icon_line(apk, entry), 20, {}, Turn::Ahead,
                                 icon_stream_limit(1));
    if (!text) co_return std::nullopt;
    co_return png_from_base64(*text);
}

}  // namespace

// `pm path com.whatsapp` prints one line per APK file, base first:
//   package:/data/app/~~Xy==/com.whatsapp-1/base.apk
//   package:/data/app/~~Xy==/com.whatsapp-1/split_config.xxhdpi.apk
asio::awaitable<std::optional<std::string>> fetch_icon(adb::AdbRunner& runner,
                                                       std::string serial, std::string package,
                                                       Semaphore* slots) {
    auto paths = co_await command(runner, slots, serial, apk_paths_line(package), 15);
    if (!paths) co_return std::nullopt;
    auto apks = package_lines(*paths);
    if (apks.empty()) co_return std::nullopt;
    auto png = co_await icon_from_apk(runner, slots, serial, apks.front());
    co_return png;
}

namespace {

// The phone's package list, read with one pm start; null when the command failed. A list that
// names any package is handed to `list_read`.
asio::awaitable<std::shared_ptr<const PackagePaths>> read_package_list(
    adb::AdbRunner& runner, Semaphore* slots, const std::string& serial, Turn turn,
    const std::function<void(std::shared_ptr<const PackagePaths>)>& list_read) {
    auto listing = co_await command(runner, slots, serial, std::string(kPackageListLine), 15, {},
                                    turn);
    if (!listing) co_return nullptr;
    auto paths = std::make_shared<const PackagePaths>(parse_package_paths(*listing));
    if (!paths->empty() && list_read) list_read(paths);
    co_return paths;
}

// fetch_icons without the check of an older list's doubtful answers.
asio::awaitable<std::vector<std::optional<std::string>>> fetch_group(
    adb::AdbRunner& runner, std::string serial, std::vector<std::string> packages,
    GroupHooks hooks) {
    std::vector<std::optional<std::string>> pngs(packages.size());
    auto answer = [&](const std::vector<std::size_t>& apps) {
        if (hooks.answered) hooks.answered(apps, pngs);
    };
    // 1. Every APK with one pm start (none when the list is known): the base APK is what
    // `pm path` names first.
    auto paths = hooks.known;
    if (!paths) {
        paths = co_await read_package_list(runner, hooks.slots, serial, Turn::InLine,
                                           hooks.list_read);
    }
    // One app keeps its place: the next group forms once its listing holds a command slot. So
    // does a group with an older list, which would otherwise leave nothing to gather: requests
    // that come while its first listing waits for a slot form the next group.
    const bool alone = packages.size() == 1;
    if (hooks.listed && !alone && !hooks.reused) hooks.listed();
    const std::function<void()> first_started = hooks.reused ? hooks.listed : nullptr;
    std::vector<std::size_t> missing;
    std::vector<std::size_t> found;
    std::vector<std::string> apks;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        auto path = paths ? paths->find(packages[i]) : PackagePaths::const_iterator{};
        if (!paths || path == paths->end()) {
            missing.push_back(i);
            continue;
        }
        found.push_back(i);
        apks.push_back(path->second);
    }
    answer(missing);  // not on the phone (or no list): no icon, as alone
    if (alone) {
        if (found.empty()) {
            if (hooks.listed) hooks.listed();
        } else {
            pngs[0] = co_await icon_from_apk(runner, hooks.slots, serial, apks[0], hooks.listed);
            answer({0});
        }
        co_return pngs;
    }

    // 2. Listing lines for the found apps, and fetch lines for the icons they chose, three
    // commands at a time. Listings go first: every fetch waits on one, so the last listing in
    // decides when the last icons can start. Meanwhile a slot with no listing left sends full
    // fetch lines; the rest is shared out once the last listing is in. A few listing lines even
    // for a middling group, so that the three slots start together.
    const std::size_t most = std::clamp((apks.size() + kCommandSlots - 1) / kCommandSlots,
                                        kMinChunkApps, kChunkApps);
    std::vector<std::vector<std::size_t>> listings;  // each line's apps, as indices into `apks`
    for (const auto& [line, count] : listing_lines(apks, fresh_mark(), most)) {
        auto from = listings.empty() ? 0 : listings.back().back() + 1;
        listings.emplace_back();
        for (std::size_t k = from; k < from + count; ++k) listings.back().push_back(k);
    }
    std::size_t next_listing = 0;
    std::size_t listings_left = listings.size();
    std::vector<std::string> chosen(apks.size());  // the entry each app's fetch sends
    std::deque<std::size_t> ready;                 // apps whose entry is chosen, in order
    std::vector<std::size_t> unframed;  // apps whose line came back unframed: the one-app way, last
    auto answer_apks = [&](const std::vector<std::size_t>& ks) {
        std::vector<std::size_t> apps;
        for (auto k : ks) apps.push_back(found[k]);
        answer(apps);
    };

    auto list = [&](const std::vector<std::size_t>& ks) -> asio::awaitable<void> {
        std::vector<std::string> files;
        for (auto k : ks) files.push_back(apks[k]);
        auto mark = fresh_mark();
        auto parts = co_await run_marked(
            runner, hooks.slots, serial, listing_lines(files, mark),
            [&mark](std::string_view answer, std::size_t count) {
                return split_marked(answer, mark, count);
            },
            Turn::InLine, first_started);
        std::vector<std::size_t> none;
        for (std::size_t j = 0; j < ks.size(); ++j) {
            auto k = ks[j];
            if (parts[j].state == Part::Unframed) {
                unframed.push_back(k);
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
            chosen[k] = choose_candidate(candidates);
            ready.push_back(k);
        }
        answer_apks(none);
    };
    // The (APK, chosen entry) of the apps in [first, last).
    auto entries_of = [&](auto first, auto last) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (; first != last; ++first) entries.emplace_back(apks[*first], chosen[*first]);
        return entries;
    };
    auto fetch = [&](std::vector<std::size_t> ks) -> asio::awaitable<void> {
        auto entries = entries_of(ks.begin(), ks.end());
        auto mark = fresh_mark();
        auto parts = co_await run_marked(
            runner, hooks.slots, serial, fetch_lines(entries, mark),
            [&mark](std::string_view answer, std::size_t count) -> std::optional<std::vector<std::string>> {
                auto bytes = decode_base64(answer);
                if (!bytes) return std::nullopt;
                return split_marked_bytes(*bytes, mark, count);
            },
            Turn::Ahead, {}, [](std::size_t count) { return icon_stream_limit(count); });
        std::vector<std::size_t> done;
        for (std::size_t j = 0; j < ks.size(); ++j) {
            if (parts[j].state == Part::Unframed) {
                unframed.push_back(ks[j]);
                continue;
            }
            if (parts[j].state == Part::Framed && is_whole_png(parts[j].section)) {
                pngs[found[ks[j]]] = std::move(parts[j].section);
            }
            done.push_back(ks[j]);
        }
        answer_apks(done);
    };
    // Fetch lines hold up to kChunkApps apps while listings are under way. Once the last is in,
    // what is left is shared evenly among as few lines as it needs, so that they end together.
    std::size_t tail_most = kChunkApps;
    // Workers with nothing to do while a listing is under way: its end wakes them.
    std::vector<SignalSender> idle;
    // The apps of the next fetch line, taken out of `ready`; none when the line would not be
    // full and listings may still add to it. One app more than a line can hold is enough to
    // tell.
    auto take_fetch_line = [&]() {
        std::vector<std::size_t> ks;
        if (ready.empty()) return ks;
        const std::size_t most = listings_left > 0 ? kChunkApps : tail_most;
        auto entries = entries_of(ready.begin(),
                                  ready.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(ready.size(), most + 1)));
        auto first = fetch_lines(entries, fresh_mark(), most).front().second;
        const bool full = first < entries.size() || first == most;
        if (!full && listings_left > 0) return ks;
        ks.assign(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(first));
        ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(first));
        return ks;
    };
    auto work = [&]() -> asio::awaitable<void> {
        for (;;) {
            if (next_listing < listings.size()) {
                co_await list(listings[next_listing++]);
                if (--listings_left == 0 && !ready.empty()) {
                    // The rest in as few lines as it needs, holding equal shares.
                    auto lines =
                        fetch_lines(entries_of(ready.begin(), ready.end()), fresh_mark(), kChunkApps)
                            .size();
                    tail_most = (ready.size() + lines - 1) / lines;
                }
                for (auto& waiter : std::exchange(idle, {})) waiter.send({});
            } else if (auto ks = take_fetch_line(); !ks.empty()) {
                co_await fetch(std::move(ks));
            } else if (listings_left > 0) {
                // Nothing full to send and nothing to list: wait for a listing under way.
                auto [waiter, wake] = one_shot_signal();
                idle.push_back(std::move(waiter));
                co_await wake.receive();
            } else {
                break;
            }
        }
    };
    co_await (work() && work() && work());
    for (auto k : unframed) {
        pngs[found[k]] = co_await fetch_icon(runner, serial, packages[found[k]], hooks.slots);
    }
    answer_apks(unframed);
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

// The requests, the groups running on the phone, and the caches, shared with the groups' tasks so
// that a group outliving its extractor touches nothing freed.
struct IconExtractor::Shared {
    // One caller's wait for one icon.
    struct Ticket {
        std::string serial;
        std::string package;
        OneShotSender<std::optional<std::string>> reply;
        bool abandoned = false;
        bool answered = false;
        std::uint64_t group = 0;  // 0 while waiting for a group
        std::uint64_t asked = 0;  // on `clock`
    };
    // A phone's package list, and when (on `clock`) it came back.
    struct KnownList {
        std::uint64_t read = 0;
        std::shared_ptr<const PackagePaths> paths;
    };
    struct Group {
        TaskHandle task;
        std::vector<std::shared_ptr<Ticket>> tickets;
        std::string serial;
        bool forming = true;  // it has no package list yet
    };

    Shared(adb::AdbRunner& r, fs::path dir) : runner(r), exe_dir(std::move(dir)) {}

    std::optional<fs::path> cache_path(std::string_view package) const {
        if (exe_dir.empty()) return std::nullopt;
        return exe_dir / kCacheFolder / cache_file_name(package);
    }

    void remember(const std::string& package, std::optional<std::string> uri) {
        std::lock_guard lock(mutex);
        memory[package] = std::move(uri);
    }

    // A group recorded under the lock, whose task starts once the lock is let go: a task may run
    // its first steps at once, in the thread that starts it, and they take the lock.
    struct Launch {
        std::uint64_t id;
        std::string serial;
        std::vector<std::string> packages;
        std::shared_ptr<Semaphore> permits;
        std::shared_ptr<const PackagePaths> known;
        bool reused = false;
    };

    // Forms a group for every phone whose requests wait and none of whose groups still waits for
    // its package list. Called with `mutex` held; `launch` starts them after.
    [[nodiscard]] std::vector<Launch> form_groups_locked() {
        std::vector<Launch> launches;
        std::vector<std::string> serials;
        for (const auto& t : waiting) {
            if (!forming.contains(t->serial) &&
                std::find(serials.begin(), serials.end(), t->serial) == serials.end()) {
                serials.push_back(t->serial);
            }
        }
        for (const auto& serial : serials) {
            std::vector<std::string> packages;  // distinct, in arrival order
            std::set<std::string, std::less<>> taken;
            std::uint64_t last_asked = 0;
            auto id = next_group++;
            Group group{.serial = serial};
            for (auto it = waiting.begin(); it != waiting.end();) {
                auto& t = *it;
                bool fits = taken.contains(t->package) || packages.size() < kMaxGroup;
                if (t->serial != serial || !fits) {
                    ++it;
                    continue;
                }
                if (taken.insert(t->package).second) packages.push_back(t->package);
                last_asked = std::max(last_asked, t->asked);
                t->group = id;
                group.tickets.push_back(t);
                it = waiting.erase(it);
            }
            auto& permits = slots[serial];
            if (!permits) permits = std::make_shared<Semaphore>(kCommandSlots);
            // A list that came back after every request of the group was made is as fresh as
            // the group's own would be. An older one serves too, but what it leaves without an
            // icon is checked against a fresh list (no pm start for the many it does serve).
            std::shared_ptr<const PackagePaths> known;
            bool reused = false;
            if (auto list = lists.find(serial); list != lists.end()) {
                known = list->second.paths;
                reused = list->second.read <= last_asked;
            }
            // A group with a fresh list forms nothing: what comes next starts at once. With an
            // older one it forms until its first command holds a slot.
            group.forming = !known || reused;
            if (group.forming) forming.insert(serial);
            groups.emplace(id, std::move(group));
            launches.push_back(
                {id, serial, std::move(packages), permits, std::move(known), reused});
        }
        return launches;
    }

    // Starts the groups' tasks. Called without `mutex`.
    static void launch(const std::shared_ptr<Shared>& self, std::vector<Launch> launches) {
        for (auto& l : launches) {
            auto task = spawn(self->runner.runtime(),
                              run_group(self, l.id, l.serial, std::move(l.packages),
                                        std::move(l.permits), std::move(l.known), l.reused),
                              [self, id = l.id](TaskOutcome<void>) { self->group_ended(self, id); });
            std::lock_guard lock(self->mutex);
            auto group = self->groups.find(l.id);
            if (group == self->groups.end()) continue;  // already over
            group->second.task = std::move(task);
            // Everybody may have left, or the extractor closed, before the task was recorded.
            bool anyone = std::any_of(group->second.tickets.begin(), group->second.tickets.end(),
                                      [](const auto& t) { return !t->abandoned && !t->answered; });
            if (!anyone || self->closed) group->second.task.abort();
        }
    }

    static void start_groups(const std::shared_ptr<Shared>& self) {
        std::vector<Launch> launches;
        {
            std::lock_guard lock(self->mutex);
            launches = self->form_groups_locked();
        }
        launch(self, std::move(launches));
    }

    static asio::awaitable<void> run_group(std::shared_ptr<Shared> self, std::uint64_t id,
                                           std::string serial, std::vector<std::string> packages,
                                           std::shared_ptr<Semaphore> permits,
                                           std::shared_ptr<const PackagePaths> known,
                                           bool reused) {
        GroupHooks hooks{
            .slots = permits.get(),
            .known = std::move(known),
            .reused = reused,
            .list_read = [&](std::shared_ptr<const PackagePaths> paths) {
                std::lock_guard lock(self->mutex);
                self->lists[serial] = {++self->clock, std::move(paths)};
            },
            .listed = [&] { self->listed(self, id); },
            .answered = [&](const std::vector<std::size_t>& apps,
                            const std::vector<std::optional<std::string>>& pngs) {
                self->deliver(id, packages, apps, pngs);
            }};
        co_await fetch_icons(self->runner, serial, packages, std::move(hooks));
    }

    // The group has its package list: what waits for that phone may form the next.
    void listed(const std::shared_ptr<Shared>& self, std::uint64_t id) {
        {
            std::lock_guard lock(mutex);
            auto group = groups.find(id);
            if (group == groups.end() || !group->second.forming) return;
            group->second.forming = false;
            forming.erase(group->second.serial);
        }
        start_groups(self);
    }

    // Caches and answers the given apps of a group.
    void deliver(std::uint64_t id, const std::vector<std::string>& packages,
                 const std::vector<std::size_t>& apps,
                 const std::vector<std::optional<std::string>>& pngs) {
        for (auto i : apps) {
            if (!pngs[i]) continue;
            if (auto file = cache_path(packages[i])) {
                std::error_code ec;
                fs::create_directories(file->parent_path(), ec);
                if (!ec) (void)write_file_atomic(*file, *pngs[i]);
            }
        }
        std::vector<std::pair<std::shared_ptr<Ticket>, std::optional<std::string>>> answers;
        {
            std::lock_guard lock(mutex);
            auto group = groups.find(id);
            for (auto i : apps) {
                std::optional<std::string> uri;
                if (pngs[i]) uri = png_data_uri(*pngs[i]);
                bool asked = false;
                if (group != groups.end()) {
                    for (const auto& t : group->second.tickets) {
                        if (t->package != packages[i] || t->abandoned || t->answered) continue;
                        asked = true;
                        t->answered = true;
                        answers.emplace_back(t, uri);
                    }
                }
                // A failure nobody waits for any more is not remembered: the next visit asks
                // the phone again.
                if (uri || asked) memory[packages[i]] = uri;
            }
        }
        for (auto& [ticket, uri] : answers) ticket->reply.send(std::move(uri));
    }

    void group_ended(const std::shared_ptr<Shared>& self, std::uint64_t id) {
        {
            std::lock_guard lock(mutex);
            auto group = groups.find(id);
            if (group != groups.end()) {
                if (group->second.forming) forming.erase(group->second.serial);
                // Callers still unanswered (the group was ended) get no answer, and nothing is
                // remembered for them.
                for (auto& t : group->second.tickets) close(*t);
                groups.erase(group);
            }
        }
        start_groups(self);
    }

    static void close(Ticket& ticket) {
        auto spent = std::move(ticket.reply);
    }

    // The caller stopped waiting. A group left with nobody waiting is ended.
    void withdraw(const std::shared_ptr<Ticket>& ticket) {
        std::lock_guard lock(mutex);
        ticket->abandoned = true;
        if (ticket->group == 0) {
            std::erase(waiting, ticket);
            return;
        }
        auto group = groups.find(ticket->group);
        if (group == groups.end()) return;
        bool anyone = std::any_of(group->second.tickets.begin(), group->second.tickets.end(),
                                  [](const auto& t) { return !t->abandoned && !t->answered; });
        if (!anyone) group->second.task.abort();
    }

    adb::AdbRunner& runner;
    const fs::path exe_dir;
    std::mutex mutex;
    // package → URI, or nullopt for an extraction that failed.
    std::map<std::string, std::optional<std::string>> memory;
    std::deque<std::shared_ptr<Ticket>> waiting;
    std::map<std::uint64_t, Group> groups;
    std::uint64_t next_group = 1;
    // Phones with a group still waiting for its package list.
    std::set<std::string, std::less<>> forming;
    // Orders requests and package lists: a list read after a request can answer it.
    std::uint64_t clock = 0;
    std::map<std::string, KnownList, std::less<>> lists;
    bool closed = false;  // the extractor is gone: groups still starting are ended
    // Each phone's icon command slots.
    std::map<std::string, std::shared_ptr<Semaphore>, std::less<>> slots;
};

IconExtractor::IconExtractor(adb::AdbRunner& runner, fs::path exe_dir)
    : shared_(std::make_shared<Shared>(runner, std::move(exe_dir))) {}

IconExtractor::~IconExtractor() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    for (auto& t : shared_->waiting) Shared::close(*t);
    shared_->waiting.clear();
    for (auto& [id, group] : shared_->groups) group.task.abort();
}

asio::awaitable<std::optional<std::string>> IconExtractor::extract_app_icon(std::string serial,
                                                                            std::string package) {
    auto shared = shared_;
    {
        std::lock_guard lock(shared->mutex);
        auto known = shared->memory.find(package);
        if (known != shared->memory.end()) co_return known->second;
    }
    // The disk cache is read before the phone is asked, so cached icons come at once even while
    // groups are under way. Its files are served as they are.
    if (auto file = shared->cache_path(package)) {
        if (auto cached = read_file(*file)) {
            auto uri = png_data_uri(*cached);
            shared->remember(package, uri);
            co_return uri;
        }
    }
    auto [sender, receiver] = one_shot<std::optional<std::string>>();
    auto ticket = std::make_shared<Shared::Ticket>(
        Shared::Ticket{.serial = serial, .package = package, .reply = std::move(sender)});
    {
        std::lock_guard lock(shared->mutex);
        ticket->asked = ++shared->clock;
        shared->waiting.push_back(ticket);
    }
    Shared::start_groups(shared);
    std::optional<std::optional<std::string>> answer;
    try {
        answer = co_await receiver.receive();
    } catch (...) {
        shared->withdraw(ticket);
        throw;
    }
    // No answer: the group was ended (the extractor is going away) and nothing was remembered.
    if (!answer) co_return std::nullopt;
    co_return std::move(*answer);
}

}  // namespace tavelle::icons
