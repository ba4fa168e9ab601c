#include "program/radio_log.h"

namespace app {

void LogRadio(Radio& radio, rds::RdsLog& log) {
  QObject::connect(&radio, &Radio::RdsGroupRead, &radio,
                   [&log](const rds::Group& group) { log.Group(group); });
  QObject::connect(&radio, &Radio::Tuned, &radio,
                   [&log](Band band, int32_t word) { log.Tuned(band == Band::kFm, word); });
  QObject::connect(&radio, &Radio::BandSwitched, &radio,
                   [&log](Band band, int32_t word) { log.BandSwitched(band == Band::kFm, word); });
  QObject::connect(&radio, &Radio::SeekStarted, &radio, [&log](Band) { log.SeekStarted(); });
  QObject::connect(&radio, &Radio::SeekEnded, &radio,
                   [&log](Band band, int32_t word) { log.SeekEnded(band == Band::kFm, word); });
}

}  // namespace app
