// What the commands say when a test calls them in its own process: a reporter
// whose lines the test reads back, standard output and standard error apart
// and both in the order they were said.
#pragma once

#include <string>
#include <string_view>

#include "cli/Reporter.h"

namespace tgatest {

class CapturedReport : public tgacli::Sink {
 public:
  explicit CapturedReport(bool quiet = false) : report(*this, quiet) {}
  void Write(tgacli::Stream stream, std::string_view text) override {
    (stream == tgacli::Stream::Out ? out : err).append(text);
    both.append(text);
  }

  tgacli::Reporter report;
  std::string out;
  std::string err;
  std::string both;
};

}  // namespace tgatest
