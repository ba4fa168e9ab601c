#include "radio/turns.h"

#include <utility>

#include "radio/radio.h"

namespace app {

Turns::Turns(Radio& radio, QObject* parent) : QObject(parent), radio_(radio) {
  runner_.setSingleShot(true);
  connect(&runner_, &QTimer::timeout, this, &Turns::RunNext);
  // Items that came while a handler ran wait for it to return; those that came before an error
  // box opened run while it waits.
  connect(&radio_, &Radio::HandlersDone, this, &Turns::Start);
  connect(&radio_, &Radio::BoardFailed, this, &Turns::Start);
}

Turns::Party Turns::Join(RunOne run_one) {
  const Party party = next_party_++;
  parties_[party].run_one = std::move(run_one);
  return party;
}

void Turns::Leave(Party party) {
  parties_.erase(party);
  std::erase(line_, party);
}

void Turns::Waiting(Party party) {
  const auto it = parties_.find(party);
  if (it == parties_.end() || it->second.queued || it->second.running) return;
  it->second.queued = true;
  line_.push_back(party);
  Start();
}

void Turns::WaitingNow(Party party) {
  Waiting(party);
  if (line_.size() != 1 || line_.front() != party || !Free()) return;
  runner_.stop();
  RunNext();
}

bool Turns::Free() const {
  const bool box = radio_.error_box_open() || radio_.routine_running();
  return box || (!running() && !radio_.busy());
}

void Turns::Start() {
  if (line_.empty() || runner_.isActive()) return;
  // HandlersDone starts it; while an error box waits or a routine runs, items run at once.
  if (radio_.busy() && !radio_.error_box_open() && !radio_.routine_running()) return;
  runner_.start(0);
}

// One item a turn, the next party's, and only from the message loop itself: inside a handler
// (which has let messages through) the item waits until the radio says the handler has returned.
// While an error box waits for the user or a routine (a scan) runs, items run at once, without
// the board: what needs it is refused, what only reads is answered.
void Turns::RunNext() {
  if (line_.empty() || !Free()) return;
  const bool box = radio_.error_box_open() || radio_.routine_running();
  const Party party = line_.front();
  line_.pop_front();
  auto it = parties_.find(party);
  if (it == parties_.end()) {
    Start();
    return;
  }
  it->second.queued = false;
  it->second.running = true;
  const RunOne run_one = it->second.run_one;  // the party may leave while its item runs
  const bool board = !box && !radio_.board_failed();
  ++running_;
  const bool more = run_one(board);
  --running_;
  it = parties_.find(party);
  if (it != parties_.end()) {
    it->second.running = false;
    if (more && !it->second.queued) {
      it->second.queued = true;
      line_.push_back(party);
    }
  }
  Start();
}

}  // namespace app
