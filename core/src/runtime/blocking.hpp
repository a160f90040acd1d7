#pragma once
// Runs blocking work (socket waits, file system walks) on the runtime's blocking workers while the
// calling task awaits it without holding a runtime thread.

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace tavelle {

template <typename F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(Runtime& runtime, F work) {
    using R = std::invoke_result_t<F>;
    static_assert(!std::is_void_v<R>, "return a value from blocking work");
    struct Shared {
        std::optional<R> result;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    auto parker = co_await Parker::create();
    OutsideWork outside(runtime.clock());
    asio::post(runtime.blocking_pool(), [shared, parker, work = std::move(work)]() mutable {
        try {
            shared->result.emplace(work());
        } catch (...) {
            shared->error = std::current_exception();
        }
        parker->wake();
    });
    // An abort ends this wait; the job itself runs to its end and its result is dropped.
    co_await parker->wait();
    if (shared->error) std::rethrow_exception(shared->error);
    co_return std::move(*shared->result);
}

}  // namespace tavelle
