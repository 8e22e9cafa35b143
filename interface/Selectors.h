// The steps of the module's entry point, as the host names them, and the
// entry point's signature. The host calls the read steps 1-4 in order, the
// options steps 5-8 when it asks for save options, then the estimate 9-12 and
// the write 13-16; 18 answers a property query.
#pragma once

#include <cstdint>

constexpr int16_t SelectorAbout = 0;
constexpr int16_t SelectorReadPrepare = 1;
constexpr int16_t SelectorReadStart = 2;
constexpr int16_t SelectorReadContinue = 3;
constexpr int16_t SelectorReadFinish = 4;
constexpr int16_t SelectorOptionsPrepare = 5;
constexpr int16_t SelectorOptionsStart = 6;
constexpr int16_t SelectorOptionsContinue = 7;
constexpr int16_t SelectorOptionsFinish = 8;
constexpr int16_t SelectorEstimatePrepare = 9;
constexpr int16_t SelectorEstimateStart = 10;
constexpr int16_t SelectorEstimateContinue = 11;
constexpr int16_t SelectorEstimateFinish = 12;
constexpr int16_t SelectorWritePrepare = 13;
constexpr int16_t SelectorWriteStart = 14;
constexpr int16_t SelectorWriteContinue = 15;
constexpr int16_t SelectorWriteFinish = 16;
constexpr int16_t SelectorPropertyQuery = 18;

extern "C" {
// ENTRYPOINT1(selector, record, dataSlot, resultWord): `record` is the
// HostFormatRecord, or the HostAboutRecord for SelectorAbout; `dataSlot` is a
// pointer-sized word the host keeps for the module between calls.
typedef void (*TargaEntryPoint)(int16_t selector, void* record, intptr_t* dataSlot,
                                int16_t* resultWord);
}
