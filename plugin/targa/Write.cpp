// Estimate start and the writing steps. Not built yet: until the save path
// lands they refuse, so a host sees a clear code rather than a half save.
#include "plugin/frame/TargaGlobals.h"

void EstimateStart(TargaGlobals* globals) { globals->result = ResultBadParameters; }
void WriteStart(TargaGlobals* globals) { globals->result = ResultBadParameters; }
void WriteContinue(TargaGlobals* globals) { globals->result = ResultBadParameters; }
