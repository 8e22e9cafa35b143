// Moving the rows of one batch between the module's batch buffer and the
// host's document.
#pragma once

#include <cstdint>

#include "host/Document.h"
#include "interface/HostFormatRecord.h"

namespace tgahost {

// Moves the rows the record's area describes, through the layout the module
// described (steps, plane map): into the document when reading, out of it
// when saving. A layout that does not fit the document is refused with
// ResultBadParameters.
int16_t ExchangeBatch(const HostFormatRecord& record, Document* doc, bool intoDocument);

}  // namespace tgahost
