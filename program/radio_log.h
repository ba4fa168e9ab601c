// The RDS log behind the radio: every group a decoding pass reads, and a "%" line for every
// tune, band switch and seek result, taken from the radio's signals.
#pragma once

#include "radio/radio.h"
#include "rds/rds_log.h"

namespace app {

// Writes what `radio` does to `log` from now on, for as long as both exist.
void LogRadio(Radio& radio, rds::RdsLog& log);

}  // namespace app
