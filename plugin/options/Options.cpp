// Options start, write finish, and the scripting callbacks between them.
#include "interface/FourCharCodes.h"
#include "interface/ScriptingParameters.h"
#include "platform/pluginlib/PluginLib.h"
#include "plugin/options/Dialogs.h"
#include "plugin/stream/TargaStream.h"
#include "plugin/targa/DocumentInfo.h"

extern "C" uint8_t TargaReadParameters(void* data, ScriptingParameters* params, uint32_t* token,
                                       int16_t* error) {
  auto* globals = static_cast<TargaGlobals*>(data);
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  if (info == nullptr) return 0;
  globals->showDialog = params->dialogMode == 1 ? 1 : 0;
  ReadDescriptorProcs* procs = params->readProcs;
  uint32_t key = 0;
  while (procs->nextKey(*token, &key, nullptr, nullptr)) {
    if (*error != 0) return 0;
    if (key == kKeyBitDepth) {
      int32_t depth = 0;
      *error = procs->readInteger(*token, &depth);
      if (*error == 0)
        info->saveDepth =
            depth == 16 || depth == 24 || depth == 32 ? static_cast<uint8_t>(depth) : 24;
    } else if (key == kKeyCompression) {
      uint8_t compressed = 0;
      *error = procs->readBoolean(*token, &compressed);
      if (*error == 0) info->saveCompressed = compressed;
    }
  }
  return *error == 0 ? 1 : 0;
}

extern "C" uint8_t TargaWriteParameters(void* data, ScriptingParameters* params, uint32_t* token,
                                        int16_t* error) {
  auto* globals = static_cast<TargaGlobals*>(data);
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  if (info == nullptr) return 0;
  params->recordingMode = 0;
  *error = params->writeProcs->writeInteger(*token, kKeyBitDepth, info->saveDepth);
  if (*error != 0) return 0;
  *error = params->writeProcs->writeBoolean(*token, kKeyCompression, info->saveCompressed);
  return *error == 0 ? 1 : 0;
}

void OptionsStart(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  host->pixelData = nullptr;
  using tgaformat::HostMode;
  if (host->imageMode < static_cast<int16_t>(HostMode::Grayscale) ||
      host->imageMode > static_cast<int16_t>(HostMode::Rgb)) {
    globals->result = ResultBadParameters;
    return;
  }
  if (host->documentInfo == nullptr && CreateDocumentInfo(globals) != ResultOk) return;
  if (host->imageMode != static_cast<int16_t>(HostMode::Rgb)) return;
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  // The image's own depth, capped as the estimate caps the depth it derives:
  // a host with more planes than the module declares gets 32 bits, not 40.
  uint8_t depth = static_cast<uint8_t>(static_cast<uint8_t>(host->planeCount) * 8);
  if (depth > 32) depth = 32;
  info->saveDepth = depth;
  globals->showDialog = 1;
  int16_t error = 0;
  const uint8_t read = UtilReadDescriptors(globals, host->descriptorSupport,
                                           host->scriptingParameters, TargaReadParameters, &error);
  auto* params = static_cast<ScriptingParameters*>(host->scriptingParameters);
  if (read == 0 && params != nullptr) globals->showDialog = params->dialogMode == 2 ? 0 : 1;
  globals->result = error;
  if (error != 0) return;
  info = DocumentInfoOf(globals);
  if (globals->showDialog == 0) {
    info->saveDepthChosen = 1;
    return;
  }
  if (TargaRunOptionsDialog(globals)) {
    DocumentInfoOf(globals)->saveDepthChosen = 1;
    return;
  }
  globals->result = ResultUserCanceled;
}

void WriteFinish(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  // The close writes the last buffered bytes; a failure there fails the save.
  // So does a write that began and did not reach the last row (a cancel, or a
  // host that ended the batches early): that file lacks rows and its footer.
  int16_t closed = 0;
  bool rowsMissing = false;
  if (globals->stream != nullptr) {
    rowsMissing = globals->rowsDone < host->imageRows;
    closed = StreamCloseChecked(globals->stream);
    globals->stream = nullptr;
  }
  host->pixelData = nullptr;
  FreeBuffers(globals);
  UtilWriteDescriptors(globals, host->descriptorSupport, host->scriptingParameters,
                       TargaWriteParameters, &globals->result);
  if (closed != 0)
    globals->result = closed;
  else if (rowsMissing && globals->result == ResultOk)
    globals->result = ResultUserCanceled;
}
