/*
 * Static lookup data for Stream records: names and data types found by record number, and item
 * widths found by data type.
 */
#include "convert/common/stream.h"

namespace convert {

// The position is the key and nothing checks it, so the entries must follow the order of
// RecordType. Four stand in each row: XY, type 16, opens the fifth. Leaving one out would shift
// those after it and give the last a null name.
const RecordInfo kRecordTable[kRecordTypes] = {
    {"HEADER", kInt2},        {"BGNLIB", kInt2},       {"LIBNAME", kAscii},     {"UNITS", kReal8},
    {"ENDLIB", kNoData},      {"BGNSTR", kInt2},       {"STRNAME", kAscii},     {"ENDSTR", kNoData},
    {"BOUNDARY", kNoData},    {"PATH", kNoData},       {"SREF", kNoData},       {"AREF", kNoData},
    {"TEXT", kNoData},        {"LAYER", kInt2},        {"DATATYPE", kInt2},     {"WIDTH", kInt4},
    {"XY", kInt4},            {"ENDEL", kNoData},      {"SNAME", kAscii},       {"COLROW", kInt2},
    {"TEXTNODE", kNoData},    {"NODE", kNoData},       {"TEXTTYPE", kInt2},     {"PRESENTATION", kBitArray},
    {"SPACING", kUnknownData}, {"STRING", kAscii},     {"STRANS", kBitArray},   {"MAG", kReal8},
    {"ANGLE", kReal8},        {"UINTEGER", kUnknownData}, {"USTRING", kUnknownData}, {"REFLIBS", kAscii},
    {"FONTS", kAscii},        {"PATHTYPE", kInt2},     {"GENERATIONS", kInt2},  {"ATTRTABLE", kAscii},
    {"STYPTABLE", kAscii},    {"STRTYPE", kInt2},      {"ELFLAGS", kBitArray},  {"ELKEY", kInt4},
    {"LINKTYPE", kUnknownData}, {"LINKKEYS", kUnknownData}, {"NODETYPE", kInt2}, {"PROPATTR", kInt2},
    {"PROPVALUE", kAscii},    {"BOX", kNoData},        {"BOXTYPE", kInt2},      {"PLEX", kInt4},
    {"BGNEXTN", kInt4},       {"ENDEXTN", kInt4},      {"TAPENUM", kInt2},      {"TAPECODE", kInt2},
    {"STRCLASS", kBitArray},  {"RESERVED", kInt4},     {"FORMAT", kInt2},       {"MASK", kAscii},
    {"ENDMASKS", kNoData},    {"LIBDIRSIZE", kInt2},   {"SRFNAME", kAscii},     {"LIBSECUR", kInt2},
};

// Both ends are tested before indexing, so a type number read from a file needs no check by the
// caller.
const char* record_name(int type) { return type >= 0 && type < kRecordTypes ? kRecordTable[type].name : "?"; }

int item_size(int data_type) {
  switch (data_type) {
    case kNoData:
      return 0;
    case kBitArray:
    case kInt2:
      return 2;
    case kInt4:
    case kReal4:
      return 4;
    case kReal8:
      return 8;
    default:
      // Text and kUnknownData count in single bytes, as does a number outside DataType. Only
      // kNoData gives 0, so test for it before dividing by the result.
      return 1;
  }
}

}  // namespace convert
