#pragma once
// Events from the core to every listener (the page, the console).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavelle {

using EventListener =
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

class Events {
  public:
    using ListenerId = std::uint64_t;

    ListenerId listen(EventListener listener);
    void unlisten(ListenerId id);

    // Delivers to every listener on the calling thread. A listener that throws is skipped; an
    // event is never lost for the others.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const;

  private:
    mutable std::mutex mutex_;
    std::map<ListenerId, std::shared_ptr<EventListener>> listeners_;
    ListenerId next_ = 1;
};

}  // namespace tavelle
