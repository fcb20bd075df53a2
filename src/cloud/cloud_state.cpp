/*
 * Holds what the cloud tasks share: one transfer slot, the last failures, the sync refusal, the
 * pace of status events and the background threads. A transfer claims the slot, updates its phase
 * and progress, and gives it up through end_transfer or clear; while it is taken, another claim
 * fails as busy. Separate mutexes guard the slot, the failures with the refusal, the event times
 * and the thread list. shutdown raises the stop flag, cancels the transfer and joins the threads.
 */
#include "cloud/cloud_state.h"

#include <utility>

namespace pendrel::cloud {

std::string_view phase_text(Phase phase) {
  switch (phase) {
    case Phase::Preparing: return "preparing";
    case Phase::Uploading: return "uploading";
    case Phase::Downloading: return "downloading";
    case Phase::Syncing: return "syncing";
  }
  return "syncing";
}

TransferFailure TransferFailure::of(const AppError& error) {
  TransferFailure failure{std::string(error_code(error)), std::nullopt};
  if (error.disk_full()) failure.detail = std::string(kDiskFullDetail);
  return failure;
}

std::optional<TransferFailure> Cloud::failure(Transfer transfer) const {
  std::lock_guard lock(refusal_mutex_);
  return transfer == Transfer::Sync ? sync_failure_ : backup_failure_;
}

void Cloud::set_failure(Transfer transfer, std::optional<TransferFailure> failure) {
  std::lock_guard lock(refusal_mutex_);
  (transfer == Transfer::Sync ? sync_failure_ : backup_failure_) = std::move(failure);
}

// The flag is shared between the slot and the caller, so cancel_transfer reaches the running task
// through it.
std::shared_ptr<CancelFlag> Cloud::claim(Phase phase) {
  std::lock_guard lock(slot_mutex_);
  if (slot_) throw AppError::cloud_busy();
  auto cancel = std::make_shared<CancelFlag>();
  slot_ = Slot{phase, 0, 0, cancel};
  return cancel;
}

void Cloud::set_phase(Phase phase) {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return;
  slot_->phase = phase;
  slot_->done = 0;
}

void Cloud::store_progress(std::uint64_t done, std::uint64_t total) {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return;
  slot_->done = done;
  slot_->total = total;
}

void Cloud::clear() {
  std::lock_guard lock(slot_mutex_);
  slot_.reset();
  // Dropped with the slot, or the next transfer would end in a push nobody asked for.
  push_after_transfer_ = false;
}

std::optional<SyncRefusal> Cloud::sync_refusal() const {
  std::lock_guard lock(refusal_mutex_);
  return refusal_;
}

void Cloud::set_sync_refusal(std::optional<SyncRefusal> refusal) {
  std::lock_guard lock(refusal_mutex_);
  refusal_ = std::move(refusal);
}

// With a free slot and a push needed, the slot is claimed here and its flag returned for the
// caller's push. With a transfer running no flag is returned; unless that transfer is a sync, the
// push is noted for end_transfer.
Cloud::CloseStep Cloud::prepare_close(bool push_needed) {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) {
    if (!push_needed) return {};
    auto cancel = std::make_shared<CancelFlag>();
    slot_ = Slot{Phase::Syncing, 0, 0, cancel};
    return {true, cancel};
  }
  if (push_needed && slot_->phase != Phase::Syncing) push_after_transfer_ = true;
  return {true, nullptr};
}

std::shared_ptr<CancelFlag> Cloud::end_transfer() {
  std::lock_guard lock(slot_mutex_);
  if (!slot_ || !std::exchange(push_after_transfer_, false)) {
    slot_.reset();
    return nullptr;
  }
  auto cancel = std::make_shared<CancelFlag>();
  // Refilled under the same lock, so no other claim gets in between. The flag is new because the
  // old one may already be raised.
  slot_ = Slot{Phase::Syncing, 0, 0, cancel};
  return cancel;
}

std::optional<BusyView> Cloud::busy() const {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return std::nullopt;
  return BusyView{slot_->phase, slot_->done, slot_->total};
}

bool Cloud::cancel_transfer() {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return false;
  // Raising the flag just asks: the slot stays taken until the task itself gives it up.
  slot_->cancel->raise();
  return true;
}

bool Cloud::may_emit(bool force) {
  std::lock_guard lock(emit_mutex_);
  auto now = std::chrono::steady_clock::now();
  // A refused call leaves `last_emit_` alone: after an event at 0 ms, 100 ms is refused and 250 ms
  // passes. A forced one restarts the interval.
  if (!force && last_emit_ && now - *last_emit_ < std::chrono::milliseconds(250)) return false;
  last_emit_ = now;
  return true;
}

void Cloud::spawn(std::function<void()> task) {
  std::lock_guard lock(tasks_mutex_);
  // Join the tasks that have ended.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // A task may call spawn itself; its own `finished` is still false then, so it never joins its
    // own thread.
    if (it->finished->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  if (stopping_.raised()) return;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::thread([task = std::move(task), finished] {
                          // An exception leaving a thread's function would end the program.
                          try {
                            task();
                          } catch (...) {
                            // A background task reports through device.json and events only.
                          }
                          finished->store(true);
                        }),
                        finished});
}

void Cloud::shutdown() {
  stopping_.raise();
  cancel_transfer();
  std::list<Task> tasks;
  {
    // The list is taken under the lock but joined outside it, as a task still running may call
    // spawn and need this mutex. The stop flag is already up, so spawn adds nothing after the
    // swap.
    std::lock_guard lock(tasks_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.thread.join();
}

}  // namespace pendrel::cloud
