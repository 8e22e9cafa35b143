// The reading steps below read start and read continue.
#pragma once

#include <cstdint>

#include "format/Header.h"

struct TargaGlobals;

int16_t ReadFooter(TargaGlobals* globals);
int16_t ReadDeveloperDirectory(TargaGlobals* globals);
// Reads and checks the header; `*header` holds its fields when it passes.
int16_t ReadHeader(TargaGlobals* globals, tgaformat::Header* header);
int16_t ReadColorMap(TargaGlobals* globals);
int16_t ReadImageResources(TargaGlobals* globals);
int16_t RefillCodedBuffer(TargaGlobals* globals);
void DecodeRunLengthRow(TargaGlobals* globals, uint8_t* hostRow);
void ConvertRow(TargaGlobals* globals, uint8_t* hostRow);
void ConvertRowReversed(TargaGlobals* globals, uint8_t* hostRow);
void ReadIndexedRow(TargaGlobals* globals, uint8_t* hostRow);
void Read16BitRow(TargaGlobals* globals, uint8_t* hostRow);
void ReadRowReversed(TargaGlobals* globals, uint8_t* hostRow);
void ReadRawRows(TargaGlobals* globals, uint8_t* firstRow);
