// --screenshots DIR: a photograph of each tab.
#pragma once

#include <QString>

#include "window/form.h"

namespace app {

// Selects each tab in turn, lets it settle, grabs the window to DIR/tab-<n>.png; quits after the
// last, with status 1 when a picture could not be written.
void PhotographTabs(TForm1& form, const QString& dir, int tab = TForm1::kTabStart);

}  // namespace app
