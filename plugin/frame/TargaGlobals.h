// The module's state between calls, the selectors and the handlers.
#pragma once

#include <cstdint>

#include "format/Layout.h"
#include "interface/HostFormatRecord.h"
#include "interface/Results.h"
#include "interface/Selectors.h"

struct TargaStream;

// Lives in a host handle; the host keeps the handle in its data slot. A
// non-zero buffer id, resourcesHandle or stream is something the module holds
// and its finish step frees and clears.
struct TargaGlobals {
  void* host;  // HostFormatRecord, or HostAboutRecord for SelectorAbout
  int16_t result;
  uint32_t codedPos;
  uint32_t codedSize;
  uint32_t bytesLeft;
  uint8_t* codedBuffer;
  uint32_t codedBufferId;
  uint8_t* pixelBuffer;
  uint32_t pixelBufferId;
  uint8_t* rowBuffer;
  uint32_t rowBufferId;
  uint32_t fileRowBytes;
  int16_t rowsPerBatch;
  int16_t rowsThisBatch;
  int16_t rowsDone;
  uint8_t isRunLength;
  uint8_t rightToLeft;
  uint8_t bottomUp;
  uint8_t hasFooter;
  uint8_t pixelDepth;
  uint8_t imageDescriptor;
  uint8_t imageType;
  uint8_t colorMapType;
  uint16_t colorMapFirst;
  int16_t colorMapLength;
  uint8_t colorMapEntrySize;
  char signature[tgaformat::kSignatureBytes + 1];  // the footer's; the last is unused
  uint32_t rowBufferFill;
  uint32_t rowBufferSize;
  uint32_t resourcesOffset;
  uint32_t resourcesSize;
  Handle resourcesHandle;
  uint16_t developerTagCount;
  uint8_t showDialog;
  TargaStream* stream;
  // Read continue's scratch for the vector decoder of wide 8-bit run-length
  // rows, where it helps; freed with the other buffers.
  uint8_t* scratchBuffer;
  uint32_t scratchBufferId;
};

inline HostFormatRecord* Host(TargaGlobals* globals) {
  return static_cast<HostFormatRecord*>(globals->host);
}

void InitGlobals(TargaGlobals* globals);
void Dispatch(int16_t selector, void* record, TargaGlobals* globals, int16_t* resultWord);

// Frame handlers.
void PrepareRead(TargaGlobals* globals);
void PrepareWrite(TargaGlobals* globals);
void EstimateContinue(TargaGlobals* globals);
void EstimateFinish(TargaGlobals* globals);
void AnswerPropertyQuery(TargaGlobals* globals);

// Handlers of the reading, writing and options steps.
void ReadStart(TargaGlobals* globals);
void ReadContinue(TargaGlobals* globals);
void ReadFinish(TargaGlobals* globals);
void OptionsStart(TargaGlobals* globals);
void EstimateStart(TargaGlobals* globals);
void WriteStart(TargaGlobals* globals);
void WriteContinue(TargaGlobals* globals);
void WriteFinish(TargaGlobals* globals);
void TargaShowAbout(HostAboutRecord* about);

// What the module exports; everything else stays inside it.
#if defined(_WIN32)
#define TARGA_EXPORT __declspec(dllexport)
#else
#define TARGA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
TARGA_EXPORT void ENTRYPOINT1(int16_t selector, void* record, intptr_t* dataSlot,
                              int16_t* resultWord);
}
