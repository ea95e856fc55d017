// SPDX-License-Identifier: Apache-2.0
#pragma once
// Decides, once per flashing run, between the user's Cancel and the first step that changes the reader (its first
// written page, or its restart into the USB bootloader). The window's thread cancels and the manager's thread
// commits; whichever comes first wins, so a Cancel the user saw accepted never meets a reader being written, and a
// run that has begun to write is never abandoned half way.

#include <mutex>

class FlashCommitGate {
 public:
  // A new run: neither cancelled nor committed.
  void reset();
  // False once the run has committed.
  bool cancel();
  // False once the run was cancelled.
  bool commit();
  bool isCommitted() const;

 private:
  enum class State { open, cancelled, committed };

  mutable std::mutex lock;
  State state = State::open;
};
