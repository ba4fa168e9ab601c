// Turns around the window's handlers, for every front end that acts on the radio from outside the
// window (remote control's clients, one party each; the pages, one party for each action waiting).
//
// A party says when it has something waiting; the turns unit runs one of its items at a time, the
// parties in turn, each party's items in its own order. An item runs only from the message loop
// and only while no handler of the window is running: handlers let messages through in their
// middle, and what arrives there waits until the radio says the handler has returned. While an
// error box waits for the user, items run at once, told that the board cannot be used.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

namespace app {

class Radio;

class Turns final : public QObject {
  Q_OBJECT

 public:
  using Party = uint64_t;
  // Runs the party's next item. `board`: the board may be used now (not failed, no error box
  // waiting). Returns whether another item of the party waits.
  using RunOne = std::function<bool(bool board)>;

  explicit Turns(Radio& radio, QObject* parent = nullptr);
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // A new party, with what runs its items.
  Party Join(RunOne run_one);
  // The party is gone: its turn is dropped. Safe from inside its own item.
  void Leave(Party party);
  // The party has an item waiting: it gets a turn, unless it has one already or its item is
  // running (then it says so when that item returns).
  void Waiting(Party party);
  // As Waiting, but the item runs now, from here, when its turn would come at once: no other party
  // waits, and no item or handler runs (or a routine or an error box holds the board). For a party
  // that holds its one item itself and must not hold it longer than the board makes it (a page).
  void WaitingNow(Party party);

  // True while an item is running.
  bool running() const { return running_ != 0; }

 private:
  struct Member {
    RunOne run_one;
    bool queued = false;   // in the line of turns
    bool running = false;  // its item is running
  };
  void Start();
  // An item may run now: none runs and no handler runs, or a routine or an error box holds the
  // board (then items run at once, without it).
  bool Free() const;
  void RunNext();

  Radio& radio_;
  std::map<Party, Member> parties_;
  Party next_party_ = 1;
  std::deque<Party> line_;  // parties with an item waiting, in the order they are served
  QTimer runner_;
  int running_ = 0;  // items running (more than one only while an error box waits)
};

}  // namespace app
