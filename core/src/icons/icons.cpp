// The extractor: requests gathered into groups per phone, each group's task, and the answers
// kept in memory and on disk. The phone work itself is the group fetch's.
#include "icons/icons.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include "icons/group_fetch.hpp"
#include "icons/icon_readers.hpp"
#include "lib/files.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

namespace tavelle::icons {

namespace fs = std::filesystem;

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

    Shared(adb::AdbRunner& r, std::optional<fs::path> dir) : runner(r), cache_dir(std::move(dir)) {}

    std::optional<fs::path> cache_path(std::string_view package) const {
        if (!cache_dir) return std::nullopt;
        return *cache_dir / cache_file_name(package);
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
    const std::optional<fs::path> cache_dir;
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

IconExtractor::IconExtractor(adb::AdbRunner& runner, const paths::Layout& layout)
    : shared_(std::make_shared<Shared>(runner, layout.icon_cache_dir())) {}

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
