// Serves the window thread until a condition holds, within a time limit:
// how the window tests wait for queued calls, workers and timers.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace bv::test {

// True once `pred()` holds; false when `ms` milliseconds pass first.
template <typename Pred>
bool Within(int ms, Pred pred) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace bv::test
