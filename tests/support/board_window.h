// The window on one of the two boards of the FT232R emulation (ft232r/emulated_board.h): the
// production libftdi driver on the emulated FT232R, or the simulated board's USB chip.
#pragma once

#include "window/form.h"
#include "emulated_board.h"

namespace ftdi_emulation {

template <class Board>
struct WithWindow : Board {
  using Board::Board;
  app::TForm1 form{this->ProgramDriver(), this->time, &this->errors};
};

using EmulatedWindow = WithWindow<EmulatedBoard>;
using SimulatedWindow = WithWindow<SimulatedBoard>;

}  // namespace ftdi_emulation
