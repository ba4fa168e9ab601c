// A server of ours keeps its sockets on a worker that lives on a thread of its own: the start of
// the worker's listening, and its end, as every server makes them.
#pragma once

#include <QMetaObject>
#include <QString>
#include <QThread>
#include <QtGlobal>
#include <optional>

namespace app {

// Deletes `worker` on its thread (waiting for it), then stops the thread.
template <class Worker>
void EndWorker(Worker*& worker, QThread& thread) {
  if (worker != nullptr) {
    QMetaObject::invokeMethod(worker, [w = worker] { delete w; }, Qt::BlockingQueuedConnection);
    worker = nullptr;
  }
  thread.quit();
  thread.wait();
}

// Asks `worker`, already on the running `thread`, to listen on `where` and waits for the answer:
// the port it listens on; none when it could not, with why in `error` and the worker ended.
template <class Worker, class Where>
std::optional<quint16> ListenOnWorker(Worker*& worker, QThread& thread, const Where& where,
                                      QString& error) {
  bool ok = false;
  quint16 port = 0;
  QMetaObject::invokeMethod(
      worker, [&] { ok = worker->Listen(where, port, error); }, Qt::BlockingQueuedConnection);
  if (!ok) {
    EndWorker(worker, thread);
    return std::nullopt;
  }
  return port;
}

}  // namespace app
