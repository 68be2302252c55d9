// The PDF page source as vorconvert reaches it: qpdf, poppler, jbig2dec and
// openjpeg cost a TIFF-only batch some 15 ms of loading at every start, so
// the source lives in a module of its own (vorconvert_pdf.so, beside the
// program in the build tree, in LIBDIR/tiff2vor once installed) that is
// loaded when a PDF file is first scanned (host/Module.h). Format, Extensions and
// Recognizes are answered without it; when it cannot be loaded, every PDF
// file fails with the loader's reason.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_PDFMODULE_H_
#define TIFF2VOR_TOOLS_VORCONVERT_PDFMODULE_H_

#include "tools/vorconvert/PageSource.h"

namespace vorconvert {

const PageSource& PdfSourceOnDemand();

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_PDFMODULE_H_
