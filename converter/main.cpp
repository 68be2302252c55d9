// TIFF2Vor: converts a bilevel TIFF file into a six-level picture file.

#include "converter/TIFF2Vorlan.h"
#include "system/System.h"

int main(int argc, char** argv) { return System::Run(argc, argv, TIFF2Vorlan::Main); }
