// The writing steps below write start and write continue.
#pragma once

#include <cstdint>

struct TargaGlobals;

// The steps that return int16_t hand back globals->result. The row steps return nothing, so
// WriteContinue tests that field after each row.
int16_t WriteHeader(TargaGlobals* globals);
int16_t WriteColorMap(TargaGlobals* globals);
int16_t WriteDeveloperDirectory(TargaGlobals* globals);
int16_t WriteImageResources(TargaGlobals* globals);
int16_t WriteFooter(TargaGlobals* globals);
void FlushCodedBuffer(TargaGlobals* globals);
void EncodeRow(TargaGlobals* globals, const uint8_t* row, unsigned bytesPerPixel);
// The three row writers build the file's row in globals->rowBuffer and pass it to EncodeRow.
void WriteIndexedRow(TargaGlobals* globals, const uint8_t* row);
void Write16BitRow(TargaGlobals* globals, const uint8_t* row);
void Write32BitPlanarRow(TargaGlobals* globals, const uint8_t* row);
