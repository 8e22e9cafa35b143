// The rewrite of a TGA file the module has just written, in the temporary
// file (or the spool of standard output and devices) it was written to,
// before anything is published: the image ID after the header, which moves
// the colour map and the image data and with them every offset after; then
// the developer directory (the module's image-resource field first, the
// carried fields after it), the extension area and its tables, with the
// scan-line table worked out for the rows as written, and the footer.
#pragma once

#include <string>

#include "cli/metadata/Losses.h"
#include "cli/metadata/TgaAdditions.h"

namespace tgacli {

// Rewrites the file on `fd` (read and written at offsets; its length is
// what the module wrote) with `additions`. An addition that cannot be made
// (the file would pass 2^31 - 1 bytes; a scan-line table for rows that do
// not start with a packet) is left out and said in `losses`. False, with
// `error` naming the system's reason, when a read or write fails: the file
// is then not to be published.
bool RewriteWrittenTga(int fd, const TgaAdditions& additions, Losses* losses, std::string* error);

}  // namespace tgacli
