// Options start and write finish. Not built yet: until the save path lands
// they refuse with a clear code.
#include "plugin/frame/TargaGlobals.h"

void OptionsStart(TargaGlobals* globals) { globals->result = ResultBadParameters; }
void WriteFinish(TargaGlobals* globals) { globals->result = ResultBadParameters; }
