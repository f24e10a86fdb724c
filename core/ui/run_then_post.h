#pragma once
// "Run this on a worker, then hand the result to a widget", written once:
// the work runs on its own worker (run_thread) and its result is posted
// through the widget's UiPoster, so it is dropped once the widget is gone.
// The work touches no widget; `then` runs on the UI thread, where it may.
#include "core/run_thread.h"
#include "core/ui/ui_poster.h"

#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrin {

// Starts `work` on a new worker and returns at once. When it returns, its
// result is handed to `then` on the poster's thread (`then()` for work that
// returns nothing). A failure escaping `work` posts nothing and ends that
// worker as run_thread says.
template <class Work, class Then>
void run_then_post(std::shared_ptr<UiPoster> poster, Work work, Then then) {
    run_thread([poster = std::move(poster), work = std::move(work), then = std::move(then)]() mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<Work &>>) {
            work();
            poster->post(std::move(then));
        } else {
            // Posted work must be copyable: the result is shared, never copied.
            auto result = std::make_shared<std::invoke_result_t<Work &>>(work());
            poster->post([then = std::move(then), result]() mutable { then(std::move(*result)); });
        }
    });
}

// The same, for work whose failure the widget reports: a failure escaping
// `work` is handed to `on_failure` on the poster's thread instead, with its
// what() (nothing when what was thrown is no std::exception).
template <class Work, class Then, class OnFailure>
void run_then_post(std::shared_ptr<UiPoster> poster, Work work, Then then, OnFailure on_failure) {
    using Result = std::invoke_result_t<Work &>;
    static_assert(!std::is_void_v<Result>, "work that may fail hands back a result");
    run_thread([poster = std::move(poster), work = std::move(work), then = std::move(then),
                on_failure = std::move(on_failure)]() mutable {
        std::shared_ptr<Result> result;
        std::optional<QString> failure;
        try {
            result = std::make_shared<Result>(work());
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
        }
        if (result)
            poster->post([then = std::move(then), result]() mutable { then(std::move(*result)); });
        else
            poster->post([on_failure = std::move(on_failure), failure]() mutable { on_failure(failure); });
    });
}

}  // namespace kestrin
