// Whether a request's flags fit what it writes: those of one kind of output
// only, the alpha against the depth, the dialog's script, and what a batch
// does not take. Each says why not and gives kExitUsage, else kExitOk.
#pragma once

#include <string>

#include "cli/Commands.h"

namespace tgacli {

class Reporter;

// The flags that apply to one kind of output only, against `format`, the
// kind written to `output` ("" for a batch).
int FlagsFit(Reporter& report, const ConvertRequest& request, Format format,
             const std::string& output);

// $TARGA_DIALOG_SCRIPT clicks the options dialog: it is refused where no
// dialog is shown, rather than ignored.
int DialogScriptFits(Reporter& report, const ConvertRequest& request, bool batch, Format format);

// A batch shows no dialog, and standard input is one file.
int BatchFits(Reporter& report, const ConvertRequest& request);

}  // namespace tgacli
