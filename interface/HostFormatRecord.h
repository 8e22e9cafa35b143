// The binary interface between the host and the Targa module.
//
// Contract, in short:
//  - The host lays out HostFormatRecord (or HostAboutRecord for the about
//    selector), fills the fields marked "host" before every call and calls
//    ENTRYPOINT1(selector, record, dataSlot, resultWord) on its own thread.
//  - The module answers only through the fields marked "module" and through
//    the result word; it never keeps the address of a host block between calls
//    (handles are re-read through their master pointer every time).
//  - Steps come in the host's order: read 1-4; options 5-8; estimate 9-12;
//    write 13-16. A finish step must cope with whatever a failed start left
//    behind: every non-zero buffer id, handle or stream in TargaGlobals is
//    released there and cleared.
//  - Every procedure uses the C calling convention; sizes and offsets are
//    32-bit; results are 16-bit codes (0 = success).
//
// Field layout: the fields come in the host's order and widths, with reserved
// bytes filling the gaps. Pointer, handle and procedure fields are native
// width, so only a 32-bit build has the host's exact offsets; there every
// offset is pinned by a static_assert below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A handle is the address of a master pointer that holds the block's address.
typedef void** Handle;

typedef uint8_t (*HostAbortProc)(void);
typedef void (*HostProgressProc)(int32_t done, int32_t total);
typedef int16_t (*HostAdvanceStateProc)(void);
typedef Handle (*HostNewHandleProc)(int32_t size);
typedef void (*HostDisposeHandleProc)(Handle handle);

// The host's buffer service. Entries 0 and 3 are never called by the module
// and may be empty.
struct HostBufferProcs {
  void* reserved0;
  int16_t (*allocateProc)(int32_t size, uint32_t* bufferId);
  void* (*lockProc)(uint32_t bufferId, uint8_t moveHigh);
  void* reserved3;
  void (*freeProc)(uint32_t bufferId);
};

// Suite access: acquire a named suite of a version, release it again.
struct HostSuiteServices {
  int32_t (*acquireSuite)(const char* name, int32_t version, const void** suite);
  int32_t (*releaseSuite)(const char* name, int32_t version);
};

// A platform record: its first 32-bit word is the owner window's handle.
struct HostPlatformData {
  uint32_t hwnd;
};

struct HostFormatRecord {
  uint8_t reserved0[4];
  HostAbortProc abortProc;        // host
  HostProgressProc progressProc;  // host
  uint32_t memoryRequest;         // module: 0 in every prepare step
  uint32_t sizeEstimateLow;       // module: estimate finish
  uint32_t sizeEstimateHigh;      // module: estimate finish
  uint8_t reserved24[8];
  uint32_t dataFork;  // host: the open file's reference
  uint8_t reserved36[8];
  int16_t imageMode;     // 1 grayscale, 2 indexed, 3 RGB
  int16_t imageRows;     // height
  int16_t imageColumns;  // width
  uint16_t bitsPerChannel;
  int16_t planeCount;
  uint8_t reserved54[2];
  uint32_t horizontalResolution;  // 16.16 fixed point
  uint32_t verticalResolution;
  uint8_t redTable[256];
  uint8_t greenTable[256];
  uint8_t blueTable[256];
  void* pixelData;  // the batch buffer; 0 = no batch
  int16_t areaTop;
  int16_t areaLeft;
  int16_t areaBottom;
  int16_t areaRight;
  int16_t firstPlane;
  int16_t lastPlane;
  int16_t columnStep;
  uint8_t reserved850[2];
  int32_t rowStep;
  int32_t planeStep;
  // The module writes entries 0 to 2; for four planes it relies on the host
  // keeping entry 3 at 3.
  int16_t planeMap[4];
  uint8_t reserved868[36];
  int16_t hostModes;  // bit n set: mode n accepted
  uint8_t reserved906[2];
  Handle documentInfo;  // TargaDocumentInfo; module creates, host keeps
  HostNewHandleProc newHandleProc;
  HostDisposeHandleProc disposeHandleProc;
  Handle imageResources;
  int32_t imageResourcesSize;
  uint8_t reserved928[40];
  HostPlatformData* platformWindow;
  HostBufferProcs* bufferProcs;
  uint8_t reserved976[12];
  uint32_t descriptorSupport;  // passed through to the descriptor helpers
  uint8_t reserved992[8];
  HostAdvanceStateProc advanceStateProc;
  uint8_t reserved1004[16];
  void* scriptingParameters;  // ScriptingParameters, or 0
  uint8_t reserved1024[8];
  HostSuiteServices* suiteServices;
  uint8_t reserved1036[100];
  uint32_t propertyKey;
  uint32_t propertyValue;
  uint8_t reserved1144[56];
};

struct HostAboutRecord {
  HostPlatformData* platformWindow;
  HostSuiteServices* suiteServices;
};

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
#define TARGA_PIN(record, field, offset) \
  static_assert(offsetof(record, field) == (offset), #record "." #field " must sit at " #offset)
TARGA_PIN(HostFormatRecord, abortProc, 4);
TARGA_PIN(HostFormatRecord, progressProc, 8);
TARGA_PIN(HostFormatRecord, memoryRequest, 12);
TARGA_PIN(HostFormatRecord, sizeEstimateLow, 16);
TARGA_PIN(HostFormatRecord, sizeEstimateHigh, 20);
TARGA_PIN(HostFormatRecord, dataFork, 32);
TARGA_PIN(HostFormatRecord, imageMode, 44);
TARGA_PIN(HostFormatRecord, imageRows, 46);
TARGA_PIN(HostFormatRecord, imageColumns, 48);
TARGA_PIN(HostFormatRecord, bitsPerChannel, 50);
TARGA_PIN(HostFormatRecord, planeCount, 52);
TARGA_PIN(HostFormatRecord, horizontalResolution, 56);
TARGA_PIN(HostFormatRecord, verticalResolution, 60);
TARGA_PIN(HostFormatRecord, redTable, 64);
TARGA_PIN(HostFormatRecord, greenTable, 320);
TARGA_PIN(HostFormatRecord, blueTable, 576);
TARGA_PIN(HostFormatRecord, pixelData, 832);
TARGA_PIN(HostFormatRecord, areaTop, 836);
TARGA_PIN(HostFormatRecord, areaLeft, 838);
TARGA_PIN(HostFormatRecord, areaBottom, 840);
TARGA_PIN(HostFormatRecord, areaRight, 842);
TARGA_PIN(HostFormatRecord, firstPlane, 844);
TARGA_PIN(HostFormatRecord, lastPlane, 846);
TARGA_PIN(HostFormatRecord, columnStep, 848);
TARGA_PIN(HostFormatRecord, rowStep, 852);
TARGA_PIN(HostFormatRecord, planeStep, 856);
TARGA_PIN(HostFormatRecord, planeMap, 860);
TARGA_PIN(HostFormatRecord, hostModes, 904);
TARGA_PIN(HostFormatRecord, documentInfo, 908);
TARGA_PIN(HostFormatRecord, newHandleProc, 912);
TARGA_PIN(HostFormatRecord, disposeHandleProc, 916);
TARGA_PIN(HostFormatRecord, imageResources, 920);
TARGA_PIN(HostFormatRecord, imageResourcesSize, 924);
TARGA_PIN(HostFormatRecord, platformWindow, 968);
TARGA_PIN(HostFormatRecord, bufferProcs, 972);
TARGA_PIN(HostFormatRecord, descriptorSupport, 988);
TARGA_PIN(HostFormatRecord, advanceStateProc, 1000);
TARGA_PIN(HostFormatRecord, scriptingParameters, 1020);
TARGA_PIN(HostFormatRecord, suiteServices, 1032);
TARGA_PIN(HostFormatRecord, propertyKey, 1136);
TARGA_PIN(HostFormatRecord, propertyValue, 1140);
TARGA_PIN(HostAboutRecord, platformWindow, 0);
TARGA_PIN(HostAboutRecord, suiteServices, 4);
TARGA_PIN(HostBufferProcs, allocateProc, 4);
TARGA_PIN(HostBufferProcs, lockProc, 8);
TARGA_PIN(HostBufferProcs, freeProc, 16);
TARGA_PIN(HostSuiteServices, releaseSuite, 4);
#undef TARGA_PIN
#endif
