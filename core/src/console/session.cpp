#include "console/session.hpp"

#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>

#include "app/app.hpp"
#include "lib/json_strict.hpp"
#include "lib/text.hpp"

namespace tavelle {

struct ConsoleSession::Shared {
    std::mutex mutex;
    std::condition_variable answered;
    std::size_t pending = 0;
    std::ostream* out = nullptr;

    // Answers and events carry the phone's texts; on a terminal their control characters would
    // act. terminal_text leaves the JSON as it is but for how such a character is escaped.
    void write(const std::string& line) {
        std::lock_guard lock(mutex);
        *out << terminal_text(line) << '\n';
        out->flush();
    }
};

ConsoleSession::ConsoleSession(App& app, std::ostream& out)
    : app_(app), out_(out), shared_(std::make_shared<Shared>()) {
    shared_->out = &out_;
    listener_ =
        app_.events().listen([shared = shared_](std::string_view event, const Json& payload) {
            Json line;
            line["event"] = event;
            line["payload"] = payload;
            shared->write(line.dump(-1, ' ', false, Json::error_handler_t::replace));
        });
}

ConsoleSession::~ConsoleSession() {
    app_.events().unlisten(listener_);
}

void ConsoleSession::write_line(const std::string& line) {
    shared_->write(line);
}

void ConsoleSession::handle_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return;

    auto reject = [this](const Json& id, const std::string& error) {
        Json answer;
        answer["id"] = id;
        answer["ok"] = false;
        answer["error"] = error;
        write_line(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
    };

    auto request = parse_json_strict(line);
    if (!request) return reject(nullptr, "request is not valid JSON: " + request.error());
    if (!request->is_object()) return reject(nullptr, "request must be a JSON object");
    // The id goes back as it came, whatever its type; without one the answer carries null.
    Json id = request->contains("id") ? Json((*request)["id"]) : Json(nullptr);
    auto cmd = request->find("cmd");
    if (cmd == request->end() || !cmd->is_string()) {
        return reject(id, "request needs a string `cmd`");
    }
    nlohmann::json args = request->contains("args") ? (*request)["args"] : nlohmann::json::object();

    {
        // Counted before the call, since an answer that came first would take the unsigned count
        // below zero.
        std::lock_guard lock(shared_->mutex);
        ++shared_->pending;
    }
    app_.call(cmd->get<std::string>(), args, [shared = shared_, id](CommandResult result) {
        Json answer;
        answer["id"] = id;
        answer["ok"] = result.has_value();
        if (result) {
            answer["result"] = std::move(*result);
        } else {
            answer["error"] = std::move(result.error());
        }
        // Written before the count drops, so at a count of zero no answer is still unwritten.
        // write takes the same mutex, which is not recursive, so the lock may only be taken
        // afterwards.
        shared->write(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
        std::lock_guard lock(shared->mutex);
        --shared->pending;
        shared->answered.notify_all();
    });
}

void ConsoleSession::run(std::istream& in, std::chrono::milliseconds grace) {
    std::string line;
    while (std::getline(in, line))
        handle_line(line);
    app_.cancel_all();
    std::unique_lock lock(shared_->mutex);
    shared_->answered.wait_for(lock, grace, [this] { return shared_->pending == 0; });
}

}  // namespace tavelle
