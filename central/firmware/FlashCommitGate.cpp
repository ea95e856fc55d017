// SPDX-License-Identifier: Apache-2.0
#include "firmware/FlashCommitGate.h"

void FlashCommitGate::reset() {
  std::lock_guard<std::mutex> guard(lock);
  state = State::open;
}

bool FlashCommitGate::cancel() {
  std::lock_guard<std::mutex> guard(lock);
  if (state == State::committed) return false;
  state = State::cancelled;
  return true;
}

bool FlashCommitGate::commit() {
  std::lock_guard<std::mutex> guard(lock);
  if (state == State::cancelled) return false;
  state = State::committed;
  return true;
}

bool FlashCommitGate::isCommitted() const {
  std::lock_guard<std::mutex> guard(lock);
  return state == State::committed;
}
