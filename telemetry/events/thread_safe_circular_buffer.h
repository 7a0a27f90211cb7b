#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

/// A ring that is always full: it starts as `capacity` zeros, and each push replaces the oldest.
template <class T, class Container = std::vector<T>>
class ThreadSafeCircularBuffer {
public:
    /// Throws `std::length_error` for more elements than 32-bit addresses can reach.
    explicit ThreadSafeCircularBuffer(std::uint32_t capacity) : capacity_(capacity) {
        if (capacity > std::numeric_limits<std::uint32_t>::max() / sizeof(T)) {
            throw std::length_error("ring too large");
        }
        data_.resize(capacity);
    }

    void push(T value) {
        const std::scoped_lock lock(mutex_);
        if (capacity_ == 0) return;
        data_[next_] = std::move(value);
        next_ = (next_ + 1) % capacity_;
    }

    std::uint32_t size() const noexcept { return capacity_; }

    /// The positions stay valid, but reading through them is not safe against `push`: `fold` is.
    typename Container::const_iterator begin() const {
        const std::scoped_lock lock(mutex_);
        return data_.begin();
    }
    typename Container::const_iterator end() const {
        const std::scoped_lock lock(mutex_);
        return data_.end();
    }

    /// Combines all elements under the lock, starting from zero.
    template <class Combine>
    T fold(Combine combine) const {
        const std::scoped_lock lock(mutex_);
        return std::accumulate(data_.begin(), data_.end(), T{}, combine);
    }

private:
    Container data_;
    mutable std::mutex mutex_;
    std::uint32_t next_ = 0;
    const std::uint32_t capacity_;
};
