// The host's scripting parameters and the descriptor helpers of the utility
// library that read and write them.
//
// Read procedures (offsets in a 32-bit build; entries are pointer-sized):
//    0 openReadDescriptor   (params) -> reader token, 0 when nothing is scripted
//    4 closeReadDescriptor  (token) -> error code
//    8 reserved
//   12 nextKey              (token, &key, 0, 0) -> non-zero while a key was read
//   16 readInteger          (token, &value) -> error code
//   20, 24 reserved
//   28 readBoolean          (token, &value) -> error code
// Write procedures:
//    0 openWriteDescriptor  (params) -> writer token, 0 when none can be had
//    4 closeWriteDescriptor (token) -> error code; the host keeps what was written
//    8 reserved
//   12 writeInteger         (token, key, value) -> error code
//   16 writeBoolean         (token, key, value) -> error code
// The module calls only nextKey, readInteger, readBoolean, writeInteger and
// writeBoolean; the utility library opens and closes the tokens.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct ScriptingParameters;

typedef uint32_t (*OpenReadDescriptorProc)(ScriptingParameters* params);
typedef int16_t (*CloseReadDescriptorProc)(uint32_t token);
typedef uint8_t (*NextKeyProc)(uint32_t token, uint32_t* key, void* type, void* flags);
typedef int16_t (*ReadIntegerProc)(uint32_t token, int32_t* value);
typedef int16_t (*ReadBooleanProc)(uint32_t token, uint8_t* value);
typedef uint32_t (*OpenWriteDescriptorProc)(ScriptingParameters* params);
typedef int16_t (*CloseWriteDescriptorProc)(uint32_t token);
typedef int16_t (*WriteIntegerProc)(uint32_t token, uint32_t key, int32_t value);
typedef int16_t (*WriteBooleanProc)(uint32_t token, uint32_t key, uint8_t value);

struct ReadDescriptorProcs {
  OpenReadDescriptorProc openReadDescriptor;
  CloseReadDescriptorProc closeReadDescriptor;
  void* reserved8;
  NextKeyProc nextKey;
  ReadIntegerProc readInteger;
  void* reserved20;
  void* reserved24;
  ReadBooleanProc readBoolean;
};

struct WriteDescriptorProcs {
  OpenWriteDescriptorProc openWriteDescriptor;
  CloseWriteDescriptorProc closeWriteDescriptor;
  void* reserved8;
  WriteIntegerProc writeInteger;
  WriteBooleanProc writeBoolean;
};

struct ScriptingParameters {
  uint16_t reserved0;
  uint16_t dialogMode;     // 1: show the dialog; 2: do not
  uint16_t recordingMode;  // set to 0 before the module writes its keys
  uint8_t reserved6[6];
  WriteDescriptorProcs* writeProcs;
  ReadDescriptorProcs* readProcs;
};

// The callback the descriptor helpers run with an open token.
typedef uint8_t (*DescriptorCallback)(void* data, ScriptingParameters* params, uint32_t* token,
                                      int16_t* error);

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(ScriptingParameters, dialogMode) == 2);
static_assert(offsetof(ScriptingParameters, recordingMode) == 4);
static_assert(offsetof(ScriptingParameters, writeProcs) == 12);
static_assert(offsetof(ScriptingParameters, readProcs) == 16);
static_assert(offsetof(ReadDescriptorProcs, nextKey) == 12);
static_assert(offsetof(ReadDescriptorProcs, readInteger) == 16);
static_assert(offsetof(ReadDescriptorProcs, readBoolean) == 28);
static_assert(offsetof(WriteDescriptorProcs, writeInteger) == 12);
static_assert(offsetof(WriteDescriptorProcs, writeBoolean) == 16);
#endif
