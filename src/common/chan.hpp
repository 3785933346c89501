// Unbounded multi-producer, single-consumer channel.
//
// Every producer/consumer pair of the program talks through this one type: the scan
// thread, the decode workers, the volume build and the document threads send; the GUI
// thread receives without blocking. A sender learns that the receiving end is gone
// (send returns false) and stops quietly; a receiver learns that every sender is gone
// once the queue is drained (Status::Closed).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace chan {

namespace detail {

template <typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
        if (shared_) add_ref();
    }
    Sender(const Sender& other) : shared_(other.shared_) {
        if (shared_) add_ref();
    }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues the value; false when the receiving end has been dropped (the value is discarded).
    bool send(T value) const {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->queue.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        return true;
    }

    bool receiver_alive() const {
        if (!shared_) return false;
        std::lock_guard lock(shared_->mutex);
        return shared_->receiver_alive;
    }

    void reset() {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mutex);
            --shared_->senders;
        }
        shared_->ready.notify_all();
        shared_.reset();
    }

    explicit operator bool() const { return shared_ != nullptr; }

private:
    void add_ref() {
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    std::shared_ptr<detail::Shared<T>> shared_;
};

enum class Status { Value, Empty, Closed };

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    // Takes the next value without waiting. Closed: nothing queued and no sender left.
    Status try_recv(T& out) {
        if (!shared_) return Status::Closed;
        std::lock_guard lock(shared_->mutex);
        if (!shared_->queue.empty()) {
            out = std::move(shared_->queue.front());
            shared_->queue.pop_front();
            return Status::Value;
        }
        return shared_->senders == 0 ? Status::Closed : Status::Empty;
    }

    std::optional<T> try_recv() {
        T value{};
        if (try_recv(value) == Status::Value) return value;
        return std::nullopt;
    }

    // Waits for the next value; nothing once every sender is gone and the queue is empty.
    // For tests and helper threads only: the GUI thread never blocks.
    std::optional<T> recv() {
        if (!shared_) return std::nullopt;
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        if (shared_->queue.empty()) return std::nullopt;
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

    template <typename Rep, typename Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!shared_) return std::nullopt;
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait_for(lock, timeout,
                                [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        if (shared_->queue.empty()) return std::nullopt;
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

    // Drops the receiving end: queued values are released, senders learn it on their next send.
    void reset() {
        if (!shared_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            dropped.swap(shared_->queue);
        }
        shared_.reset();
    }

    explicit operator bool() const { return shared_ != nullptr; }

private:
    std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto shared = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace chan
