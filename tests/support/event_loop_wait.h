// The wait of the tests that talk to a front end through real sockets in this process: the event
// loop runs at full speed, so that the server and the window answer, until the test's condition
// holds; the bound only turns a fault into a failure in place of a hang.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace test_support {

// Runs the event loop until `done` or `ms` have passed; true when done.
template <typename Done>
bool WaitFor(Done done, int ms = 5000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer look;
  look.setInterval(1);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  look.start();
  loop.exec();
  return done();
}

}  // namespace test_support
