#pragma once
// The command table: each command by exact name, its arguments decoded by declared types before
// its body runs, sync bodies answered in the caller's turn, task bodies run as tasks.

#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/args.hpp"
#include "runtime/task.hpp"

namespace tavelle {

// Results and event payloads keep their keys in the order they were written.
using Json = nlohmann::ordered_json;

// A command's answer: its JSON result, or the rejection text the page shows.
using CommandResult = std::expected<Json, std::string>;
using Reply = std::function<void(CommandResult)>;

class CommandTable {
  public:
    explicit CommandTable(Runtime& runtime) : runtime_(runtime) {}
    ~CommandTable();
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    // `body(Args...) -> CommandResult`, run in the caller's turn.
    template <typename... Args, typename Body>
    void add_sync(std::string name, std::array<std::string_view, sizeof...(Args)> keys, Body body) {
        add(name,
            [name, keys, body = std::move(body)](const nlohmann::json& args,
                                                 Reply& reply) -> Started {
                auto decoded = decode_args<Args...>(args, keys);
                if (!decoded) return std::unexpected(reject_text(name, decoded.error()));
                reply(std::apply(body, std::move(*decoded)));
                return std::nullopt;
            });
    }

    // `body(Args...) -> asio::awaitable<CommandResult>`, run as its own task.
    template <typename... Args, typename Body>
    void add_task(std::string name, std::array<std::string_view, sizeof...(Args)> keys, Body body) {
        add(name,
            [name, keys, body = std::move(body)](const nlohmann::json& args, Reply&) -> Started {
                auto decoded = decode_args<Args...>(args, keys);
                if (!decoded) return std::unexpected(reject_text(name, decoded.error()));
                return std::apply(body, std::move(*decoded));
            });
    }


    // Looks the command up by exact name, decodes its arguments and runs or starts it. `reply` is
    // called exactly once.
    void call(std::string_view name, const nlohmann::json& args, Reply reply);

    // Every command's name, in name order.
    std::vector<std::string> names() const;

    // Aborts every task command still running; each is answered with a rejection.
    void cancel_all();
    std::size_t running() const;

  private:
    // A started task, nothing (a sync command already answered), or the rejection text.
    using Started = std::expected<std::optional<asio::awaitable<CommandResult>>, std::string>;
    using Entry = std::function<Started(const nlohmann::json&, Reply&)>;

    static std::string reject_text(std::string_view name, std::string_view why);
    void add(const std::string& name, Entry entry);

    Runtime& runtime_;
    std::map<std::string, Entry, std::less<>> entries_;
    mutable std::mutex running_mutex_;
    std::map<std::uint64_t, TaskHandle> running_;
    std::uint64_t next_task_ = 1;
};

}  // namespace tavelle
