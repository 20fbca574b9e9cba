#pragma once
// The export saves in progress. Written only by web/ExportSave.cpp.
#include "web/ExportTransfer.h"

namespace lirano {

class ExportWriter;

struct ExportsState {
    ExportTable exports;  // 36
};

}  // namespace lirano
