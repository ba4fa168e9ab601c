#include "program/radio_log.h"

namespace app {

void LogRadio(Radio& radio, rds::RdsLog& log) {
  QObject::connect(&radio, &Radio::RdsGroupRead, &radio,
                   [&log](const rds::Group& group) { log.Group(group); });
  // The log writes the tune button's tunes; a band switch and a seek's end have lines of their
  // own, and a routine's tunes (a scan's channels) are no listening.
  QObject::connect(&radio, &Radio::Tuned, &radio, [&log](Band band, int32_t word, TuneCause cause) {
    if (cause == TuneCause::kHandler) log.Tuned(band == Band::kFm, word);
  });
  QObject::connect(&radio, &Radio::BandSwitched, &radio,
                   [&log](Band band, int32_t word) { log.BandSwitched(band == Band::kFm, word); });
  QObject::connect(&radio, &Radio::SeekStarted, &radio, [&log](Band) { log.SeekStarted(); });
  QObject::connect(&radio, &Radio::SeekEnded, &radio,
                   [&log](Band band, int32_t word) { log.SeekEnded(band == Band::kFm, word); });
}

}  // namespace app
