#include "lib/events.hpp"

#include <vector>

namespace tavelle {

Events::ListenerId Events::listen(EventListener listener) {
    std::lock_guard lock(mutex_);
    auto id = next_++;
    listeners_.emplace(id, std::make_shared<EventListener>(std::move(listener)));
    return id;
}

void Events::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void Events::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    std::vector<std::shared_ptr<EventListener>> targets;
    {
        std::lock_guard lock(mutex_);
        targets.reserve(listeners_.size());
        for (const auto& [id, listener] : listeners_)
            targets.push_back(listener);
    }
    // Delivered outside the lock, so a listener may listen or unlisten itself.
    for (const auto& listener : targets) {
        try {
            (*listener)(event, payload);
        } catch (...) {  // NOLINT(bugprone-empty-catch): one broken listener must not stop others
        }
    }
}

}  // namespace tavelle
