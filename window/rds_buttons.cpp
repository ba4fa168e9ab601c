// RDS on the FM panel: the start and stop buttons, the decoding pass behind the hidden RDS button
// and Timer3, which runs a pass every 500 ms while decoding runs.
#include "window/form.h"
#include "rds/decoder.h"

namespace app {

// One pass: up to six groups fetched and decoded, then the four fields drawn. The clock time
// field is written only once a clock-time group has come in.
void TForm1::RDSClick() {
  BeginAction();
  rds::RdsChip chip;
  chip.tuner_ready = [this] { return tuner_.TunerReady(); };
  devicelink::Port::FailureMark status_mark;
  chip.fm_rds_status = [this, &status_mark] {
    status_mark = port_.Mark();
    return tuner_.FmRdsStatus().fetched_group();
  };
  chip.status_arrived = [this, &status_mark] { return !port_.FailedSince(status_mark); };
  const devicelink::Port::FailureMark pass_mark = port_.Mark();
  const rds::RdsDisplay display = rds::DecodePass(Rds, chip);
  // With the board gone during the pass the fields keep what they showed: what the pass decoded
  // before it went stays in the buffers for the next pass to show.
  if (port_.FailedSince(pass_mark)) return;
  Edit9.setText(QString::fromStdString(display.station_name));
  Edit8.setText(QString::fromStdString(display.radio_text));
  Edit10.setText(QString::fromStdString(display.alt_frequency));
  if (display.clock_shown) Edit11.setText(QString::fromStdString(display.clock_time));
}

void TForm1::Timer3Timer() {
  if (ErrorBoxOpen()) return;  // the box interrupted an exchange: leave the bus alone
  RDSClick();
}

// Neither button touches the board, but a routine running is cancelled first, as by any handler,
// so that it does not put Timer3 back as it found it.
void TForm1::Button1Click() {
  CancelRoutine();
  Rds.RdsRunning = 1;
  SwitchOn(Timer3);
}

void TForm1::RDSstopClick() {
  CancelRoutine();
  SwitchOff(Timer3);
  Rds.RdsRunning = 0;
}

}  // namespace app
