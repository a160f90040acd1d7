#include "lib/commands.hpp"

#include "lib/core_texts.hpp"
#include <fmt/format.h>

#include <stdexcept>
#include <vector>

namespace tavelle {

CommandTable::~CommandTable() {
    cancel_all();
}

std::string CommandTable::reject_text(std::string_view name, std::string_view why) {
    return fmt::format(texts::kInvalidArgs, name, why);
}

void CommandTable::add(const std::string& name, Entry entry) {
    // emplace leaves an existing entry alone, so a repeated name throws instead of replacing the
    // first command.
    if (!entries_.emplace(name, std::move(entry)).second) {
        throw std::logic_error("command registered twice: " + name);
    }
}

void CommandTable::call(std::string_view name, const nlohmann::json& args, Reply reply) {
    auto it = entries_.find(name);
    if (it == entries_.end()) {
        reply(std::unexpected(fmt::format(texts::kCommandNotFound, name)));
        return;
    }
    // The reply goes in by reference: a sync entry calls it there, a task entry leaves it for the
    // completion below.
    auto started = it->second(args, reply);
    if (!started) {
        reply(std::unexpected(std::move(started.error())));
        return;
    }
    if (!*started) return;

    std::lock_guard lock(running_mutex_);
    auto id = next_task_++;
    auto handle = spawn(runtime_, std::move(**started),
                        [this, id, reply = std::move(reply)](TaskOutcome<CommandResult> outcome) {
                            {
                                // Held only for the erase, so a reply that calls back into the
                                // table does not meet its own lock.
                                std::lock_guard lock(running_mutex_);
                                running_.erase(id);
                            }
                            if (outcome) {
                                reply(std::move(*outcome));
                            } else if (outcome.error().aborted) {
                                reply(std::unexpected(std::string(texts::kCancelled)));
                            } else {
                                reply(std::unexpected(fmt::format(texts::kUnexpectedError, outcome.error().what)));
                            }
                        });
    // The task cannot finish before this insertion: its completion takes the same lock.
    running_.emplace(id, std::move(handle));
}

void CommandTable::cancel_all() {
    // Handles are copied out and aborted after unlocking, because completions need the same mutex.
    std::vector<TaskHandle> handles;
    {
        std::lock_guard lock(running_mutex_);
        for (const auto& [id, handle] : running_)
            handles.push_back(handle);
    }
    for (const auto& h : handles)
        h.abort();
}

std::size_t CommandTable::running() const {
    std::lock_guard lock(running_mutex_);
    return running_.size();
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
}

}  // namespace tavelle
