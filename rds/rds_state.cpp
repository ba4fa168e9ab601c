/*
 * Blanks the texts and forgets identification, radiotext flag and alternative frequencies; clock
 * fields stay.
 */
#include "rds/rds_state.h"

namespace rds {

void RdsState::ResetRdsBuffers() {
  RadioText.fill(kRdsSpace);
  StationName.fill(kRdsSpace);
  RadioTextFlag = kTextFlagUnknown;
  ProgrammeId = 0;
  AltFrequencies = AfEvidence();
}

}  // namespace rds
