// The pages of a PDF file: its structure read with qpdf, each page either
// one image at its own pixels or rendered in gray.
//
// A page is a scanned page when its content paints exactly one image
// XObject and nothing else visible: operators that only set the graphics
// state, invisible text (rendering mode 3), marked content, and rectangular
// clips that leave the image whole. The image must stand square to the page
// (its matrix turns it by a multiple of 90 degrees, or mirrors it), lie
// within the crop box (1 point of slack) and be drawn opaque: no /SMask,
// /Mask or soft-masking graphics state, no visible annotation over it. Such
// a page converts at the image's own pixels:
//   1 bit per component (DeviceGray, CalGray, a one-component ICC profile,
//   an Indexed space of black and white, an image mask painted black):
//     bilevel, RowForm::kBits, a set bit black, after /Decode;
//   anything else (gray, RGB, CMYK, Indexed, 2 to 16 bits, DCT, JPX):
//     RowForm::kGray luminance, binarizable, after /Decode; JPX in Y, Cb,
//     Cr (sYCC, or chroma subsampled under no declared space) through
//     R, G, B, its chroma upsampled by repeating each sample; a CMYK
//     JPEG under Adobe's marker and no /Decode with its inks inverted, as
//     Adobe's writers store them.
// Its image's stored rows come out as they are; the way the image stands
// on the shown page (its matrix and the page's /Rotate) is given in
// PageTexts::orientation (TIFF numbers), and the width and length in
// PageInfo and PageTexts are as it stands, so that an orientation of 5 to 8
// has the rows' width and length swapped.
//
// The image's data are decoded by qpdf (Flate and LZW with predictors,
// RunLength, ASCIIHex, ASCII85, DCT), by libtiff (CCITTFaxDecode, through an
// in-memory TIFF whose one strip is the stream, rows decoded one by one),
// by jbig2dec (JBIG2Decode with its JBIG2Globals) and by openjpeg
// (JPXDecode). The stream is decoded into memory whole (a JBIG2 or JPX page
// is one picture to those libraries); CCITT rows stream. A JBIG2 stream
// that ends inside a segment, or without its end-of-page segment before
// its regions cover the image, fails ("has JBIG2 data that end before the
// page is complete") rather than give the blank or partial page jbig2dec
// makes of it.
//
// Any other page is rendered by poppler (Splash, vector and text
// anti-aliasing on, hinting off, as pdftoppm renders by default) at
// SourceOptions::dpi, band by band, its size the crop box's in points x dpi
// / 72 rounded, turned by /Rotate; RowForm::kGray, binarizable, and
// PageInfo::defaultLevel 128, since such a page has no pixels of its own.
//
// A page opens only as the scan found it: one that now reads at another
// size or as another kind of page (the file changed since) fails ("is no
// longer the page the scan found: ..."). A damaged file whose objects qpdf
// finds by rebuilding its cross-reference table reads the same at every
// opening, since every object is read once when the file is opened.
//
// A file that needs a password is refused as encrypted (one opened by the
// empty user password, as viewers open it, converts); a file qpdf cannot
// read gives qpdf's reason.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_PDFPAGES_H_
#define TIFF2VOR_TOOLS_VORCONVERT_PDFPAGES_H_

#include <algorithm>
#include <cstdint>
#include <span>

#include "tools/vorconvert/PageSource.h"

namespace vorconvert {

// The PDF page source; one object for the whole program.
const PageSource& PdfSource();

// Whether a file's first bytes are a PDF file's: "%PDF-" among them, where
// readers look for it (some writers put bytes before it).
inline bool LooksLikePdf(std::span<const uint8_t> head) {
  static constexpr uint8_t kMagic[] = {'%', 'P', 'D', 'F', '-'};
  return std::search(head.begin(), head.end(), std::begin(kMagic), std::end(kMagic)) != head.end();
}

// The program loads the source from a module of its own (PdfModule.h),
// through the module's entry extern "C" vorconvert_pdf_source(), which
// returns &PdfSource().

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_PDFPAGES_H_
