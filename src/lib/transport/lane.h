// The streaming lane: one exchange whose response head and body bytes are
// handed over as they arrive, instead of as one record at the end. The
// transport's worker thread produces; the host's UI thread consumes. No GTK
// types here: the host wraps a LaneStream in the stream type its web view reads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "transport/response.h"

namespace morvex::transport {

struct LaneHead {
  long status = 0;
  std::string url;     // final URL after redirects
  HeaderList headers;  // lower-case names; values outside tab/0x20-0x7E left out
};

class LaneStream {
 public:
  // Bytes held for a slow reader before the transfer is paused.
  static constexpr std::size_t kHighWater = std::size_t{1} << 20;

  // `ready` runs on the worker thread whenever the head, bytes or the end
  // become available; calls are coalesced until the consumer next looks
  // (poll()). It must not call back into the stream.
  explicit LaneStream(std::function<void()> ready = {});

  // --- consumer side -------------------------------------------------------
  // Clears the coalescing flag; call before looking at the state.
  void poll();
  // The response head, once the final response has begun.
  std::optional<LaneHead> head() const;
  // Moves up to `max` buffered bytes into `out`; 0 when none are buffered.
  std::size_t read(char* out, std::size_t max);
  std::size_t buffered() const;
  // The exchange is over: every byte has been produced (the buffer may still
  // hold some). error() is empty for a clean end.
  bool ended() const;
  std::string error() const;
  // The reader is gone (aborted, page closed): the exchange stops at once.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // --- producer side (the transport) ----------------------------------------
  void set_head(LaneHead head);
  // False when the buffer is full: nothing was taken, the producer pauses and
  // tries again after wants_more().
  bool push(std::string_view bytes);
  void finish(std::string error = {});
  // The producer paused and the reader has since drained the buffer.
  bool wants_more() const;
  // Called by the transport to be told of cancel() and of drained buffers.
  void set_waker(std::function<void()> waker);

 private:
  void notify_reader();
  void wake_producer();

  mutable std::mutex mutex_;
  std::function<void()> ready_;
  std::function<void()> waker_;
  std::atomic<bool> notified_{false};
  std::atomic<bool> cancelled_{false};
  std::optional<LaneHead> head_;
  std::string buffer_;
  std::size_t offset_ = 0;  // bytes of buffer_ already read
  bool paused_ = false;
  bool ended_ = false;
  std::string error_;
};

}  // namespace morvex::transport
