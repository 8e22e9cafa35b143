// info: everything a TGA file holds, in words, from the command's own reading
// of its header, areas, extension area and developer directory, and what the
// module makes of it.
#include <iostream>

#include "cli/Commands.h"
#include "cli/Messages.h"
#include "cli/ModuleAccess.h"
#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"
#include "inspect/InfoReport.h"
#include "inspect/Refusals.h"
#include "inspect/TextFields.h"
#include "interface/Results.h"

namespace tgacli {

int RunInfo(const Options& options, const std::string& in, bool json) {
  InfoReport r;
  r.path = in;
  auto print = [&r, json, &options] {
    std::cout << (json ? InfoJson(r) : InfoText(r, options.verbose));
  };
  InputFile input;
  std::string error;
  if (!input.Open(in, &error)) {
    r.facts.kind = input.kind();
    r.reason = error;
    if (json)
      print();
    else
      std::cerr << "targa: " << Printable(in) << ": " << error << "\n";
    return kExitRefused;
  }
  r.facts.kind = InputKind::File;
  const bool read = ReadFacts(input.reader(), &r.facts);
  if (read) r.scan = ScanImage(input.reader(), r.facts);
  if (!read || input.reader().failed()) {
    r.reason = "the file could not be read (an I/O error)";
    print();
    return kExitRefused;
  }
  const Refusal predicted = PredictRefusal(r.facts, r.scan);
  auto module = LoadModule(options);
  if (!module) {
    r.reason = "the module could not be loaded";
    if (json) print();
    return kExitRefused;
  }
  tgahost::Document doc;
  std::string hostError;
  r.asked = true;
  r.result = OpenDocument(*module, options, in, &doc, &hostError);
  r.doc = &doc;
  if (doc.documentInfo && r.facts.hasHeader)
    r.info = static_cast<const TargaDocumentInfo*>(*doc.documentInfo.get());
  if (r.result != ResultOk) r.reason = RefusalReason(r.result, hostError, predicted);
  print();
  if (r.result == ResultUserCanceled) return kExitCancelled;
  return r.result == ResultOk ? kExitOk : kExitRefused;
}

}  // namespace tgacli
