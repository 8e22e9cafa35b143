// The about box. The dialog layer is not built yet; until it is, the about
// box has no template and, as with a missing template, nothing is shown.
#include "plugin/frame/TargaGlobals.h"

void TargaShowAbout(HostAboutRecord*) {}
