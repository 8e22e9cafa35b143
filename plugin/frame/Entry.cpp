// ENTRYPOINT1, the dispatcher and the handlers small enough to live here.
#include <cstring>

#include "format/Layout.h"
#include "interface/FourCharCodes.h"
#include "platform/pluginlib/PluginLib.h"
#include "plugin/frame/TargaGlobals.h"
#include "plugin/targa/DocumentInfo.h"

namespace {

// Counts as success, because Dispatch has already set the result to ResultOk.
void Nothing(TargaGlobals*) {}
void Refuse(TargaGlobals* globals) { globals->result = ResultBadParameters; }
// Runs only when globals already exist; with an empty data slot ENTRYPOINT1 shows the box itself.
// The cast holds because selector 0 is the one that brings a HostAboutRecord.
void ShowAbout(TargaGlobals* globals) {
  TargaShowAbout(static_cast<HostAboutRecord*>(globals->host));
}

using Handler = void (*)(TargaGlobals*);

// Selectors 0 to 19; anything else is refused before the table is consulted.
constexpr Handler kHandlers[20] = {
    ShowAbout,            // 0 about
    PrepareRead,          // 1 read prepare
    ReadStart,            // 2 read start
    ReadContinue,         // 3 read continue
    ReadFinish,           // 4 read finish
    PrepareRead,          // 5 options prepare
    OptionsStart,         // 6 options start
    Nothing,              // 7 options continue
    Nothing,              // 8 options finish
    PrepareWrite,         // 9 estimate prepare
    EstimateStart,        // 10 estimate start
    EstimateContinue,     // 11 estimate continue
    EstimateFinish,       // 12 estimate finish
    PrepareWrite,         // 13 write prepare
    WriteStart,           // 14 write start
    WriteContinue,        // 15 write continue
    WriteFinish,          // 16 write finish
    Refuse,               // 17
    AnswerPropertyQuery,  // 18 property query
    Nothing,              // 19
};

}  // namespace

// Zeroing marks every buffer id, handle and stream as not held. Run it on a new block only: on one
// in use it would lose what the module still has to free. The signature is copied without a
// terminator; the array's extra last byte stays zero.
void InitGlobals(TargaGlobals* globals) {
  std::memset(globals, 0, sizeof *globals);
  std::memcpy(globals->signature, tgaformat::kSignature, tgaformat::kSignatureBytes);
}

// The record pointer is stored afresh on each call, so handlers never use one from an earlier
// call. Resetting the result keeps an old failure from leaking into this step.
void Dispatch(int16_t selector, void* record, TargaGlobals* globals, int16_t* resultWord) {
  globals->host = record;
  globals->result = ResultOk;
  // The unsigned cast lets one comparison catch negative selectors too: -1 becomes 65535 and is
  // refused.
  const auto index = static_cast<uint16_t>(selector);
  if (index > 19)
    globals->result = ResultBadParameters;
  else
    kHandlers[index](globals);
  *resultWord = globals->result;
}

void PrepareRead(TargaGlobals* globals) { Host(globals)->memoryRequest = 0; }

void PrepareWrite(TargaGlobals* globals) {
  Host(globals)->memoryRequest = 0;
  Host(globals)->pixelData = nullptr;
}

void EstimateContinue(TargaGlobals* globals) { Host(globals)->pixelData = nullptr; }

// The pixel pointer is cleared before the check, so the host sees it null on the failing path as
// well.
void EstimateFinish(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  host->pixelData = nullptr;
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  if (info == nullptr) {
    // A save that skipped the steps that make the document info.
    globals->result = ResultBadParameters;
    return;
  }
  // Low and high bounds are equal because the document info already holds a definite file size,
  // not a range.
  host->sizeEstimateLow = static_cast<uint32_t>(info->fileSize);
  host->sizeEstimateHigh = static_cast<uint32_t>(info->fileSize);
}

// An unknown key is answered with 0 and still reported as ResultOk.
void AnswerPropertyQuery(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  host->propertyValue = host->propertyKey == kQueryFrot ? 4 : 0;
}

extern "C" void ENTRYPOINT1(int16_t selector, void* record, intptr_t* dataSlot,
                            int16_t* resultWord) {
  // The two record types are separate, so the selector must decide the cast before any field is
  // read.
  void* services = selector == SelectorAbout
                       ? static_cast<void*>(static_cast<HostAboutRecord*>(record)->suiteServices)
                       : static_cast<void*>(static_cast<HostFormatRecord*>(record)->suiteServices);

  if (selector == SelectorAbout || selector == SelectorOptionsStart) {
    // A failure here returns before the data slot is touched, so no globals are allocated and any
    // existing ones stay as they were.
    if (InitializePIExpressDialogs(services) != 0) {
      *resultWord = ResultDialogsUnavailable;
      return;
    }
  }

  if (*dataSlot == 0) {
    // Handled before the allocation below, which needs newHandleProc from a HostFormatRecord.
    if (selector == SelectorAbout) {
      TargaShowAbout(static_cast<HostAboutRecord*>(record));
      DeinitializePIExpressDialogs(services);
      return;
    }
    // The slot is written before the null check: a failed allocation leaves it 0, and the next
    // call tries again.
    Handle handle = static_cast<HostFormatRecord*>(record)->newHandleProc(
        static_cast<int32_t>(sizeof(TargaGlobals)));
    *dataSlot = reinterpret_cast<intptr_t>(handle);
    if (handle == nullptr) {
      *resultWord = ResultMemoryFull;
      DeinitializePIExpressDialogs(services);
      return;
    }
    // Done once per handle; later calls find the slot filled and keep the state of earlier steps.
    InitGlobals(static_cast<TargaGlobals*>(*handle));
  }

  // The slot holds the handle, not the block's address, so the address is read through it anew on
  // each call.
  Handle globalsHandle = reinterpret_cast<Handle>(*dataSlot);
  Dispatch(selector, record, static_cast<TargaGlobals*>(*globalsHandle), resultWord);
  DeinitializePIExpressDialogs(services);
}
