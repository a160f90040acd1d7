#pragma once
// A phone whose connection a run keeps while it works on it. When adb answers that its server
// does not know the phone (another program restarted the server, see server_signs.hpp), the
// command never reached the phone: the runner asks the phone's keeper to bring it back and then
// sends the command as if for the first time.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

namespace tavelle::adb {

class LinkKeeper {
  public:
    virtual ~LinkKeeper() = default;
    // True once the phone is back under `serial`; false when it is not (the command's answer is
    // then handed on as adb gave it).
    virtual asio::awaitable<bool> bring_back(std::string serial) = 0;
    // adb printed a server start; `other_version` is set when the server it replaced was another
    // adb's (empty when the client did not say which version).
    virtual void server_started(const std::optional<std::string>& other_version) = 0;
};

}  // namespace tavelle::adb
