/*
 * Passes bytes from one producer to one consumer through a buffer guarded by a single mutex, with
 * two callbacks. ready_ tells the reader that something changed; waker_ tells the producer to
 * resume or stop. Back-pressure works like this: push refuses bytes once kHighWater unread bytes
 * are held and marks the lane paused, and a read that brings the backlog under half that wakes the
 * producer. Both callbacks run outside the lock.
 */
#include "transport/lane.h"

#include <algorithm>
#include <cstring>

namespace morvex::transport {

LaneStream::LaneStream(std::function<void()> ready) : ready_(std::move(ready)) {}

void LaneStream::poll() { notified_.store(false); }

std::optional<LaneHead> LaneStream::head() const {
  std::lock_guard lock(mutex_);
  return head_;
}

std::size_t LaneStream::read(char* out, std::size_t max) {
  bool wake = false;
  std::size_t n = 0;
  {
    std::lock_guard lock(mutex_);
    // offset_ marks the prefix already consumed, so a read never shifts the whole buffer. It
    // returns 0 when nothing is held.
    n = std::min(max, buffer_.size() - offset_);
    std::memcpy(out, buffer_.data() + offset_, n);
    offset_ += n;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    } else if (offset_ > kHighWater / 2) {
      buffer_.erase(0, offset_);
      offset_ = 0;
    }
    // Example: the producer paused at 1 MiB unread, and a read leaves 400 KiB. That is below 512
    // KiB, so the producer is woken.
    wake = paused_ && buffer_.size() - offset_ < kHighWater / 2;
  }
  // wake_producer locks mutex_ itself, so it must run after the lock above has been released.
  if (wake) wake_producer();
  return n;
}

std::size_t LaneStream::buffered() const {
  std::lock_guard lock(mutex_);
  return buffer_.size() - offset_;
}

bool LaneStream::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::string LaneStream::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void LaneStream::cancel() {
  // exchange makes only the first cancel wake the producer; later calls do nothing.
  if (cancelled_.exchange(true)) return;
  wake_producer();
}

void LaneStream::set_head(LaneHead head) {
  {
    std::lock_guard lock(mutex_);
    // The first head wins; a head that arrives after finish is dropped.
    if (head_ || ended_) return;
    head_ = std::move(head);
  }
  notify_reader();
}

bool LaneStream::push(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    // Bytes that arrive after the end are discarded but still reported as taken, so the producer
    // never pauses on them.
    if (ended_) return true;
    // Only the bytes already held are compared with the limit, so one push can overshoot it: 1 MiB
    // - 1 unread plus a 16 KiB chunk is accepted.
    if (buffer_.size() - offset_ >= kHighWater) {
      paused_ = true;
      return false;
    }
    paused_ = false;
    buffer_.append(bytes);
  }
  notify_reader();
  return true;
}

void LaneStream::finish(std::string error) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    error_ = std::move(error);
  }
  notify_reader();
}

bool LaneStream::wants_more() const {
  std::lock_guard lock(mutex_);
  return paused_ && buffer_.size() - offset_ < kHighWater / 2;
}

void LaneStream::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void LaneStream::notify_reader() {
  // notified_ stays set until poll(), so many pushes before the reader looks cause a single ready_
  // call.
  if (notified_.exchange(true)) return;
  if (ready_) ready_();
}

void LaneStream::wake_producer() {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    // The waker is copied under the lock and called after it, so it may re-enter the stream.
    waker = waker_;
  }
  if (waker) waker();
}

}  // namespace morvex::transport
