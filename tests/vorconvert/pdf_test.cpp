// The PDF page source on files made by real writers (Ghostscript, tiff2pdf,
// img2pdf, GraphicsMagick, PIL, qpdf) and on pages built here through
// qpdf's API around data encoded by libtiff: a scanned page's rows against
// libtiff's decode of the page it came from, or the pixels it was made of;
// a typeset page against pdftoppm; the refusals.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sstream>
#include <string>
#include <vector>

#include "host/Module.h"
#include "tests/common/BilevelTiff.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"
#include "tools/vorconvert/PdfPages.h"
#include "tools/vorconvert/RasterDecoders.h"
#include "tools/vorconvert/Threshold.h"

namespace {

using testfiles::Bitmap;
using testfiles::Bytes;
using testfiles::TempDir;
using testfiles::WriteText;
using vorconvert::FileScan;
using vorconvert::PageInfo;
using vorconvert::PageRows;
using vorconvert::PageTexts;
using vorconvert::PdfSource;
using vorconvert::RowForm;
using vorconvert::SourceOptions;
namespace fs = std::filesystem;

// The tool's path through PATH; empty when it is not installed.
std::string Which(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && fs::exists(fs::path(dir) / tool)) return (fs::path(dir) / tool).string();
  }
  return {};
}

bool Have(const std::string& tool) { return !Which(tool).empty(); }

#define NEED(tool) \
  if (!Have(tool)) GTEST_SKIP() << tool << " is not installed"

void RunTool(const std::string& program, const std::vector<std::string>& args) {
  const testfiles::Outcome outcome = testfiles::RunProgram(Which(program), args);
  ASSERT_EQ(outcome.code, 0) << program << ": " << outcome.err;
}

// A page as the source hands it out.
struct Decoded {
  PageInfo info;
  PageTexts texts;
  RowForm form = RowForm::kBits;
  std::vector<uint8_t> bytes;  // the rows one after the other
  std::string error;           // from Scan, Open or Next
};

std::vector<Decoded> DecodeAll(const std::string& path, uint32_t dpi = 300) {
  SourceOptions options;
  options.dpi = dpi;
  const FileScan scan = PdfSource().Scan(path, options);
  std::vector<Decoded> pages;
  if (!scan.error.empty()) {
    pages.push_back(Decoded{{}, {}, RowForm::kBits, {}, scan.error});
    return pages;
  }
  for (const PageInfo& info : scan.pages) {
    Decoded page;
    page.info = info;
    if (!info.refusal.empty()) {
      page.error = info.refusal;
      pages.push_back(page);
      continue;
    }
    std::unique_ptr<PageRows> rows = PdfSource().Open(path, info, options, page.texts, page.error);
    if (rows != nullptr) {
      page.form = rows->Form();
      // Rows as stored: an orientation of 5 to 8 swaps the sides.
      const bool across = page.texts.orientation >= 5;
      const uint32_t width = across ? page.texts.length : page.texts.width;
      const uint32_t length = across ? page.texts.width : page.texts.length;
      const size_t bytes = page.form == RowForm::kBits ? (width + 7) / 8 : width;
      std::vector<uint8_t> row(bytes);
      for (uint32_t y = 0; y < length; ++y) {
        if (!rows->Next(row.data(), page.error)) break;
        page.bytes.insert(page.bytes.end(), row.begin(), row.end());
      }
    }
    pages.push_back(page);
  }
  return pages;
}

Decoded DecodeOne(const std::string& path, uint32_t dpi = 300) {
  std::vector<Decoded> pages = DecodeAll(path, dpi);
  EXPECT_EQ(pages.size(), 1u);
  return pages.empty() ? Decoded{} : pages.front();
}

// libtiff's decode of a bilevel TIFF page, a set bit black.
Bitmap TiffBlackBits(const std::string& path, int page = 0) {
  Bitmap bitmap;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr || !TIFFSetDirectory(tif, static_cast<tdir_t>(page))) return bitmap;
  uint16_t photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &bitmap.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &bitmap.length);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  bitmap.bytes.resize(static_cast<size_t>(bitmap.RowBytes()) * bitmap.length);
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; y < bitmap.length; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) break;
    for (uint32_t i = 0; i < bitmap.RowBytes(); ++i) {
      bitmap.Row(y)[i] = photometric == PHOTOMETRIC_MINISBLACK ? ~line[i] : line[i];
    }
    if (bitmap.width % 8) bitmap.Row(y)[bitmap.RowBytes() - 1] &= 0xFF << (8 - bitmap.width % 8);
  }
  TIFFClose(tif);
  return bitmap;
}

// A scanned page: Ghostscript's fax device on a small page of text and
// shapes.
std::string ScanPage(const TempDir& dir, const std::string& name = "scan.tif",
                     const std::string& extra = "") {
  const std::string tif = dir.File(name);
  RunTool("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg4", "-r150",
                 "-dDEVICEWIDTHPOINTS=300", "-dDEVICEHEIGHTPOINTS=200", "-sOutputFile=" + tif, "-c",
                 "/Times-Roman findfont 24 scalefont setfont 20 150 moveto (Scanned page) show "
                 "30 20 120 60 rectfill 200 100 40 0 360 arc fill " +
                     extra + " showpage"});
  return tif;
}

// The raw data of the one strip of a TIFF page libtiff encodes from bits
// (set bits black) with the compression and fax options given.
std::string Encode(const Bitmap& bits, uint16_t compression, uint32_t group3, int faxMode,
                   uint16_t predictor = 0, int samples = 1, int bitsPerSample = 1,
                   const std::vector<uint8_t>* pixels = nullptr) {
  TempDir dir;
  const std::string path = dir.File("strip.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, bits.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, bits.length);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               samples == 3
                   ? PHOTOMETRIC_RGB
                   : (bitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, bits.length);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, group3);
  if (faxMode != 0) TIFFSetField(tif, TIFFTAG_FAXMODE, faxMode);
  if (predictor != 0) TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
  const size_t rowBytes = pixels != nullptr ? pixels->size() / bits.length : bits.RowBytes();
  for (uint32_t y = 0; y < bits.length; ++y) {
    const uint8_t* from = pixels != nullptr ? pixels->data() + y * rowBytes : bits.Row(y);
    std::vector<uint8_t> row(from, from + rowBytes);
    TIFFWriteScanline(tif, row.data(), y, 0);
  }
  TIFFClose(tif);
  tif = TIFFOpen(path.c_str(), "r");
  uint64_t* counts = nullptr;
  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
  std::string data(counts[0], '\0');
  TIFFReadRawStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size()));
  TIFFClose(tif);
  return data;
}

// A one-page PDF built through qpdf: one image XObject /Im0 of the given
// dictionary (PDF syntax) and data, the page's content and its own keys.
struct Built {
  std::string image;    // "<< /Width ... >>" without /Type, /Subtype, /Filter, /DecodeParms
  std::string filter;   // "/CCITTFaxDecode", "[/FlateDecode /CCITTFaxDecode]", "" for none
  std::string parms;    // "<< ... >>" or ""
  std::string data;     // as filtered
  std::string content;  // the page's content; empty: the image over the whole page
  std::string page = "/MediaBox [0 0 200 100]";
  std::string globals;  // JBIG2Globals stream data, added to parms when set
  std::string second;   // a second image /Im1 (same dictionary), for pages of two
  std::string contentFilter;  // the page content's filter, "" for none
};

void WritePdf(const std::string& path, const Built& b) {
  QPDF pdf;
  pdf.emptyPDF();
  auto makeImage = [&]() {
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
    QPDFObjectHandle parms =
        b.parms.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(b.parms);
    if (!b.globals.empty()) {
      parms.replaceKey("/JBIG2Globals", QPDFObjectHandle::newStream(&pdf, b.globals));
    }
    image.replaceStreamData(
        b.data, b.filter.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(b.filter),
        parms);
    QPDFObjectHandle dict = QPDFObjectHandle::parse(b.image);
    for (const std::string& key : dict.getKeys()) image.getDict().replaceKey(key, dict.getKey(key));
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    return image;
  };
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page " + b.page + " >>");
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", makeImage());
  if (!b.second.empty()) xobjects.replaceKey("/Im1", makeImage());
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  page.replaceKey("/Resources", resources);
  QPDFObjectHandle content = QPDFObjectHandle::newStream(
      &pdf, b.content.empty() ? "q 200 0 0 100 0 0 cm /Im0 Do Q" : b.content);
  if (!b.contentFilter.empty()) {
    content.replaceStreamData(content.getRawStreamData(),
                              QPDFObjectHandle::parse(b.contentFilter),
                              QPDFObjectHandle::newNull());
  }
  page.replaceKey("/Contents", content);
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  QPDFWriter writer(pdf, path.c_str());
  writer.setStaticID(true);
  writer.write();
}

std::string ImageDict(const Bitmap& bits, const std::string& more = "") {
  return "<< /Width " + std::to_string(bits.width) + " /Height " + std::to_string(bits.length) +
         " /BitsPerComponent 1 /ColorSpace /DeviceGray " + more + " >>";
}

std::string Columns(const Bitmap& bits) { return "/Columns " + std::to_string(bits.width); }

Bitmap Inverted(Bitmap bits) {
  for (uint8_t& b : bits.bytes) b = static_cast<uint8_t>(~b);
  if (bits.width % 8) {
    for (uint32_t y = 0; y < bits.length; ++y)
      bits.Row(y)[bits.RowBytes() - 1] &= 0xFF << (8 - bits.width % 8);
  }
  return bits;
}

// 203 x 61: rows that do not end on a byte, patches from white to black.
Bitmap Sample() { return Bitmap::Patches(203, 61, 7, 13, 9, 11, 17); }

// ------------------------------------------------ scanned pages by writers

// tiff2pdf, img2pdf and GraphicsMagick wrap a G4 page as CCITTFaxDecode (K
// -1); each gives libtiff's decode of the page it came from, bit for bit.
TEST(PdfScanned, G4PagesFromEveryWriterAreTheTiffPage) {
  NEED("gs");
  TempDir dir;
  const std::string tif = ScanPage(dir);
  const Bitmap expected = TiffBlackBits(tif);
  ASSERT_GT(expected.width, 0u);
  struct Writer {
    const char* tool;
    std::vector<std::string> args;
  };
  const std::string pdf = dir.File("out.pdf");
  const Writer writers[] = {
      {"tiff2pdf", {"-o", pdf, tif}},
      {"img2pdf", {"-o", pdf, tif}},
      {"gm", {"convert", tif, "-compress", "Fax", pdf}},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.tool);
    if (!Have(writer.tool)) continue;
    fs::remove(pdf);
    RunTool(writer.tool, writer.args);
    const Decoded page = DecodeOne(pdf);
    EXPECT_EQ(page.error, "");
    EXPECT_TRUE(page.info.bilevel);
    EXPECT_FALSE(page.info.binarizable);
    EXPECT_EQ(page.info.width, expected.width);
    EXPECT_EQ(page.info.length, expected.length);
    EXPECT_NEAR(page.info.xres, 150, 0.5);
    EXPECT_EQ(page.texts.orientation, 1);
    EXPECT_EQ(page.form, RowForm::kBits);
    EXPECT_NE(page.info.kind.find("CCITTFaxDecode"), std::string::npos) << page.info.kind;
    EXPECT_TRUE(page.bytes == expected.bytes);
  }
}

// Every page of a multi-page scan, in order.
TEST(PdfScanned, EveryPageOfAScanInOrder) {
  NEED("gs");
  NEED("tiff2pdf");
  NEED("tiffcp");
  TempDir dir;
  const std::string one = ScanPage(dir, "1.tif");
  const std::string two = ScanPage(dir, "2.tif", "0 0 300 10 rectfill");
  RunTool("tiffcp", {one, two, dir.File("both.tif")});
  RunTool("tiff2pdf", {"-o", dir.File("both.pdf"), dir.File("both.tif")});
  const std::vector<Decoded> pages = DecodeAll(dir.File("both.pdf"));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[0].bytes == TiffBlackBits(one).bytes);
  EXPECT_TRUE(pages[1].bytes == TiffBlackBits(two).bytes);
  EXPECT_FALSE(pages[0].bytes == pages[1].bytes);
  EXPECT_EQ(pages[1].info.locator, 1u);
}

// ------------------------------------------ CCITT parameters and /Decode

// Each way the fax filter's data can come: libtiff encodes the same bits,
// the page gives them back.
TEST(PdfScanned, CcittEveryKAndAlignment) {
  const Bitmap bits = Sample();
  struct Case {
    const char* name;
    uint16_t compression;
    uint32_t group3;
    int faxMode;
    std::string parms;
  };
  const std::string columns = Columns(bits);
  const Case cases[] = {
      {"G4", COMPRESSION_CCITTFAX4, 0, 0, "<< /K -1 " + columns + " >>"},
      {"G3 1D with EOLs", COMPRESSION_CCITTFAX3, 0, 0,
       "<< /K 0 /EndOfLine true " + columns + " >>"},
      {"G3 1D, EOLs not said", COMPRESSION_CCITTFAX3, 0, 0, "<< /K 0 " + columns + " >>"},
      {"G3 2D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 0,
       "<< /K 4 /EndOfLine true " + columns + " >>"},
      {"G3 1D, EOLs byte-aligned", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, 0,
       "<< /K 0 /EndOfLine true /EncodedByteAlign true " + columns + " >>"},
      {"G3 2D, EOLs byte-aligned", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS,
       0, "<< /K 1 /EncodedByteAlign true /EndOfLine true " + columns + " >>"},
      {"MH rows byte-aligned, no EOLs", COMPRESSION_CCITTRLE, 0, 0,
       "<< /K 0 /EncodedByteAlign true " + columns + " >>"},
      {"G4 rows byte-aligned", COMPRESSION_CCITTFAX4, 0, FAXMODE_BYTEALIGN,
       "<< /K -1 /EncodedByteAlign true " + columns + " >>"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = dir.File("ccitt.pdf");
    WritePdf(pdf, Built{ImageDict(bits), "/CCITTFaxDecode", c.parms,
                        Encode(bits, c.compression, c.group3, c.faxMode)});
    const Decoded page = DecodeOne(pdf);
    EXPECT_EQ(page.error, "");
    EXPECT_TRUE(page.info.bilevel);
    EXPECT_TRUE(page.bytes == bits.bytes);
  }
}

// BlackIs1, /Decode, an image mask, the fax data behind Flate: black where
// the page shows black.
TEST(PdfScanned, BlackWhereThePageShowsBlack) {
  const Bitmap bits = Sample();
  const std::string g4 = Encode(bits, COMPRESSION_CCITTFAX4, 0, 0);
  std::string flated;
  {
    // qpdf's own Flate encoding of the fax data, through a stream it writes.
    QPDF scratch;
    scratch.emptyPDF();
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&scratch, g4);
    TempDir tmp;
    scratch.getRoot().replaceKey("/Data", s);
    QPDFWriter w(scratch, tmp.File("f.pdf").c_str());
    w.setCompressStreams(true);
    w.setStaticID(true);
    w.write();
    QPDF back;
    back.processFile(tmp.File("f.pdf").c_str());
    std::shared_ptr<Buffer> raw = back.getRoot().getKey("/Data").getRawStreamData();
    flated.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    ASSERT_NE(flated, g4);
  }
  const std::string parms = "<< /K -1 " + Columns(bits) + " >>";
  const std::string black1 = "<< /K -1 /BlackIs1 true " + Columns(bits) + " >>";
  const Bitmap inverted = Inverted(bits);
  struct Case {
    const char* name;
    Built built;
    const Bitmap* expected;
  };
  const std::string maskDict = "<< /Width " + std::to_string(bits.width) + " /Height " +
                               std::to_string(bits.length) + " /ImageMask true";
  const Case cases[] = {
      {"default", {ImageDict(bits), "/CCITTFaxDecode", parms, g4}, &bits},
      {"Decode [1 0]", {ImageDict(bits, "/Decode [1 0]"), "/CCITTFaxDecode", parms, g4}, &inverted},
      {"BlackIs1", {ImageDict(bits), "/CCITTFaxDecode", black1, g4}, &inverted},
      {"BlackIs1 and Decode [1 0]",
       {ImageDict(bits, "/Decode [1 0]"), "/CCITTFaxDecode", black1, g4},
       &bits},
      {"image mask", {maskDict + " >>", "/CCITTFaxDecode", parms, g4}, &bits},
      {"image mask, Decode [1 0]",
       {maskDict + " /Decode [1 0] >>", "/CCITTFaxDecode", parms, g4},
       &inverted},
      {"image mask painted in black RGB",
       {maskDict + " >>", "/CCITTFaxDecode", parms, g4, "q 0 0 0 rg 200 0 0 100 0 0 cm /Im0 Do Q"},
       &bits},
      {"Flate, then fax",
       {ImageDict(bits), "[/FlateDecode /CCITTFaxDecode]", "[null " + parms + "]", flated},
       &bits},
      {"invisible text over the scan",
       {ImageDict(bits), "/CCITTFaxDecode", parms, g4,
        "q 200 0 0 100 0 0 cm /Im0 Do Q BT 3 Tr /F1 12 Tf 10 10 Td (words) Tj ET"},
       &bits},
      {"a clip that leaves it whole",
       {ImageDict(bits), "/CCITTFaxDecode", parms, g4,
        "q 0 0 200 100 re W n 200 0 0 100 0 0 cm /Im0 Do Q"},
       &bits},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePdf(dir.File("p.pdf"), c.built);
    const Decoded page = DecodeOne(dir.File("p.pdf"));
    EXPECT_EQ(page.error, "");
    EXPECT_TRUE(page.info.bilevel) << page.info.kind;
    EXPECT_TRUE(page.bytes == c.expected->bytes);
  }
}

// Pages that are more than one image, or an image not shown as it is, are
// rendered.
TEST(PdfScanned, OtherPagesAreRendered) {
  const Bitmap bits = Sample();
  const std::string g4 = Encode(bits, COMPRESSION_CCITTFAX4, 0, 0);
  const std::string parms = "<< /K -1 " + Columns(bits) + " >>";
  const std::string dict = ImageDict(bits);
  const std::string mask = "<< /Width " + std::to_string(bits.width) + " /Height " +
                           std::to_string(bits.length) + " /ImageMask true >>";
  struct Case {
    const char* name;
    Built built;
  };
  const Case cases[] = {
      {"two images",
       {dict, "/CCITTFaxDecode", parms, g4,
        "q 100 0 0 100 0 0 cm /Im0 Do Q q 100 0 0 100 100 0 cm /Im1 Do Q",
        "/MediaBox [0 0 200 100]", "", "yes"}},
      {"the same image twice",
       {dict, "/CCITTFaxDecode", parms, g4,
        "q 100 0 0 100 0 0 cm /Im0 Do Q q 100 0 0 100 100 0 cm /Im0 Do Q"}},
      {"a line drawn over it",
       {dict, "/CCITTFaxDecode", parms, g4, "q 200 0 0 100 0 0 cm /Im0 Do Q 0 0 m 200 100 l S"}},
      {"visible text",
       {dict, "/CCITTFaxDecode", parms, g4,
        "q 200 0 0 100 0 0 cm /Im0 Do Q BT /F1 12 Tf 10 10 Td (words) Tj ET"}},
      {"a mask painted red",
       {mask, "/CCITTFaxDecode", parms, g4, "q 1 0 0 rg 200 0 0 100 0 0 cm /Im0 Do Q"}},
      {"turned by 30 degrees",
       {dict, "/CCITTFaxDecode", parms, g4, "q 173.2 100 -50 86.6 50 0 cm /Im0 Do Q"}},
      {"cut by a clip",
       {dict, "/CCITTFaxDecode", parms, g4, "q 0 0 100 100 re W n 200 0 0 100 0 0 cm /Im0 Do Q"}},
      {"beyond the page", {dict, "/CCITTFaxDecode", parms, g4, "q 400 0 0 100 0 0 cm /Im0 Do Q"}},
      {"no image", {dict, "/CCITTFaxDecode", parms, g4, "0 0 10 10 re f"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePdf(dir.File("p.pdf"), c.built);
    const Decoded page = DecodeOne(dir.File("p.pdf"));
    EXPECT_EQ(page.error, "");
    EXPECT_FALSE(page.info.bilevel);
    EXPECT_TRUE(page.info.binarizable);
    EXPECT_EQ(page.info.defaultLevel, 128);
    EXPECT_EQ(page.info.kind, "page rendered at 300 dpi");
    EXPECT_EQ(page.info.width, 833u);  // 200 points at 300 dpi
    EXPECT_EQ(page.info.length, 417u);
    EXPECT_EQ(page.form, RowForm::kGray);
    EXPECT_EQ(page.bytes.size(), size_t{833} * 417);
  }
}

// The way the image stands on the shown page, from its matrix and /Rotate,
// in TIFF orientation numbers; the rows stay the image's own.
TEST(PdfScanned, OrientationFromMatrixAndRotate) {
  const Bitmap bits = Sample();
  const std::string g4 = Encode(bits, COMPRESSION_CCITTFAX4, 0, 0);
  const std::string parms = "<< /K -1 " + Columns(bits) + " >>";
  struct Case {
    const char* matrix;
    const char* page;
    uint16_t orientation;
  };
  const Case cases[] = {
      {"200 0 0 100 0 0", "/MediaBox [0 0 200 100]", 1},
      {"200 0 0 100 0 0", "/MediaBox [0 0 200 100] /Rotate 90", 6},
      {"200 0 0 100 0 0", "/MediaBox [0 0 200 100] /Rotate 180", 3},
      {"200 0 0 100 0 0", "/MediaBox [0 0 200 100] /Rotate -90", 8},
      {"200 0 0 100 0 0", "/MediaBox [0 0 200 100] /Rotate 450", 6},
      {"-200 0 0 100 200 0", "/MediaBox [0 0 200 100]", 2},
      {"200 0 0 -100 0 100", "/MediaBox [0 0 200 100]", 4},
      {"-200 0 0 -100 200 100", "/MediaBox [0 0 200 100]", 3},
      // Drawn turned a quarter: the image's columns run down the page.
      {"0 -200 100 0 0 200", "/MediaBox [0 0 100 200]", 6},
      {"0 200 -100 0 100 0", "/MediaBox [0 0 100 200]", 8},
      {"0 200 100 0 0 0", "/MediaBox [0 0 100 200]", 7},
      {"0 -200 -100 0 100 200", "/MediaBox [0 0 100 200]", 5},
      {"0 -200 100 0 0 200", "/MediaBox [0 0 100 200] /Rotate 270", 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.matrix) + " " + c.page);
    WritePdf(dir.File("p.pdf"), Built{ImageDict(bits), "/CCITTFaxDecode", parms, g4,
                                      std::string("q ") + c.matrix + " cm /Im0 Do Q", c.page});
    const Decoded page = DecodeOne(dir.File("p.pdf"));
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(page.texts.orientation, c.orientation);
    const bool across = c.orientation >= 5;
    EXPECT_EQ(page.info.width, across ? bits.length : bits.width);
    EXPECT_EQ(page.info.length, across ? bits.width : bits.length);
    EXPECT_EQ(page.texts.width, page.info.width);
    EXPECT_EQ(page.texts.length, page.info.length);
    EXPECT_TRUE(page.bytes == bits.bytes);
  }
}

// --------------------------------------------------------------- JBIG2

// JBIG2 segments around an MMR generic region, which is T.6 data: a page
// information segment, the region, the end of the page.
std::string Segment(uint32_t number, uint8_t type, uint8_t page, const std::string& data) {
  std::string s;
  auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  };
  put32(number);
  s.push_back(static_cast<char>(type));
  s.push_back(0);  // no referred-to segments
  s.push_back(static_cast<char>(page));
  put32(static_cast<uint32_t>(data.size()));
  return s + data;
}

std::string Be32(uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
  return s;
}

// A JBIG2 page of bits: its page information, an MMR generic region for
// each band of rows (bands of equal height, the last taking the rest), and
// the end of the page unless left out, as PDF writers may; ends holds where
// each segment ends.
struct Jbig2Stream {
  std::string data;
  std::vector<size_t> ends;
};

Jbig2Stream Jbig2Segments(const Bitmap& bits, uint32_t bands = 1, bool endOfPage = true) {
  Jbig2Stream stream;
  const auto add = [&](const std::string& segment) {
    stream.data += segment;
    stream.ends.push_back(stream.data.size());
  };
  add(Segment(0, 48, 1,
              Be32(bits.width) + Be32(bits.length) + Be32(0) + Be32(0) + std::string(3, '\0')));
  const uint32_t rows = bits.length / bands;
  for (uint32_t band = 0; band < bands; ++band) {
    const uint32_t top = band * rows, height = band + 1 == bands ? bits.length - top : rows;
    Bitmap part = Bitmap::Filled(bits.width, height, 0);
    std::copy(bits.Row(top), bits.Row(top) + size_t{part.RowBytes()} * height, part.bytes.begin());
    add(Segment(1 + band, 38, 1,
                Be32(bits.width) + Be32(height) + Be32(0) + Be32(top) +
                    std::string(1, '\0') +  // combination OR
                    std::string(1, '\x01') + Encode(part, COMPRESSION_CCITTFAX4, 0, 0)));  // MMR
  }
  if (endOfPage) add(Segment(1 + bands, 49, 1, ""));
  return stream;
}

std::string Jbig2Page(const Bitmap& bits) { return Jbig2Segments(bits).data; }

TEST(PdfScanned, Jbig2GenericRegionWithAndWithoutGlobals) {
  const Bitmap bits = Sample();
  const std::string page = Jbig2Page(bits);
  // Globals of one extension segment (a comment, which a decoder may skip):
  // the page decodes the same with them.
  const std::string comment =
      Be32(0x20000000) + std::string("made by a test") + std::string(2, '\0');
  TempDir dir;
  for (const std::string& globals : {std::string(), Segment(10, 62, 0, comment)}) {
    SCOPED_TRACE(globals.empty() ? "no globals" : "globals");
    WritePdf(dir.File("j.pdf"),
             Built{ImageDict(bits), "/JBIG2Decode", globals.empty() ? "" : "<< >>", page, "",
                   "/MediaBox [0 0 200 100]", globals});
    const Decoded decoded = DecodeOne(dir.File("j.pdf"));
    EXPECT_EQ(decoded.error, "");
    EXPECT_TRUE(decoded.info.bilevel);
    EXPECT_NE(decoded.info.kind.find("JBIG2Decode"), std::string::npos);
    EXPECT_TRUE(decoded.bytes == bits.bytes);
  }
  // A page information segment too short to hold one: a reason, no rows.
  WritePdf(dir.File("cut.pdf"), Built{ImageDict(bits), "/JBIG2Decode", "",
                                      Segment(0, 48, 1, "short") + Segment(1, 49, 1, "")});
  const Decoded cut = DecodeOne(dir.File("cut.pdf"));
  EXPECT_NE(cut.error.find("JBIG2"), std::string::npos) << cut.error;
  EXPECT_TRUE(cut.bytes.empty());
}

// jbig2dec hands out a page whose data stopped short as if it were whole;
// the page must fail instead. Every cut of streams of one region and of
// three bands, with and without the end of the page: a cut before the last
// region is whole fails, a cut at its end is the whole page (PDF streams
// may end there), and a cut inside the end-of-page segment fails.
TEST(PdfScanned, Jbig2DataThatStopShortFail) {
  const Bitmap bits = Bitmap::Patches(45, 21, 3, 9, 7, 23, 31);
  TempDir dir;
  const std::string pdf = dir.File("j.pdf");
  for (const uint32_t bands : {1u, 3u}) {
    for (const bool endOfPage : {true, false}) {
      SCOPED_TRACE(std::to_string(bands) + (endOfPage ? " bands, end of page" : " bands"));
      const Jbig2Stream stream = Jbig2Segments(bits, bands, endOfPage);
      const size_t regionsEnd = stream.ends[bands];
      for (size_t cut = 1; cut <= stream.data.size(); ++cut) {
        WritePdf(pdf, Built{ImageDict(bits), "/JBIG2Decode", "", stream.data.substr(0, cut)});
        const Decoded page = DecodeOne(pdf);
        if (cut == regionsEnd || cut == stream.data.size()) {
          ASSERT_EQ(page.error, "") << "cut at " << cut;
          ASSERT_TRUE(page.bytes == bits.bytes) << "cut at " << cut;
        } else {
          ASSERT_TRUE(page.bytes.empty()) << "cut at " << cut;
          // Before the page information jbig2dec has no page to give.
          if (cut >= stream.ends[0]) {
            ASSERT_EQ(page.error, "has JBIG2 data that end before the page is complete")
                << "cut at " << cut;
          } else {
            ASSERT_NE(page.error.find("JBIG2"), std::string::npos) << "cut at " << cut;
          }
        }
      }
    }
  }
  // A line end after the last segment, which a writer's stream length may
  // take in, is no segment cut short.
  WritePdf(pdf,
           Built{ImageDict(bits), "/JBIG2Decode", "", Jbig2Segments(bits, 3, false).data + "\r\n"});
  const Decoded padded = DecodeOne(pdf);
  EXPECT_EQ(padded.error, "");
  EXPECT_TRUE(padded.bytes == bits.bytes);
}

// A symbol dictionary of a few bytes that declares half a billion symbols:
// the decoder would ask for gigabytes for their table. What it may have is
// counted against the image's size, and the page fails with the reason.
TEST(PdfScanned, Jbig2DataAskingForGigabytesFail) {
  const Bitmap bits = Bitmap::Patches(45, 21, 3, 9, 7, 23, 31);
  const std::string symbols = std::string(2, '\0') +  // arithmetic coding, template 0
                              std::string("\x03\xFF\xFD\xFF\x02\xFE\xFE\xFE", 8) +
                              Be32(0x20000000) + Be32(0x20000000) +  // exported, new
                              std::string(16, '\x8E');                // coded data
  const std::string data = Segment(0, 48, 1,
                                   Be32(bits.width) + Be32(bits.length) + Be32(0) + Be32(0) +
                                       std::string(3, '\0')) +
                           Segment(1, 0, 1, symbols) + Segment(2, 49, 1, "");
  TempDir dir;
  WritePdf(dir.File("j.pdf"), Built{ImageDict(bits), "/JBIG2Decode", "", data});
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const Decoded page = DecodeOne(dir.File("j.pdf"));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_TRUE(page.bytes.empty());
  EXPECT_NE(page.error.find("has JBIG2 data that cannot be decoded"), std::string::npos)
      << page.error;
  EXPECT_NE(page.error.find("allocate"), std::string::npos) << page.error;
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";
}

// ------------------------------------------------- gray and colour images

// A gray and an RGB image of known pixels.
struct Pixels {
  uint32_t width = 37, length = 23;
  int samples = 1;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> Luminance() const {
    std::vector<uint8_t> y;
    for (size_t i = 0; i < bytes.size(); i += samples) {
      y.push_back(samples == 1 ? bytes[i]
                               : vorconvert::Luminance(bytes[i], bytes[i + 1], bytes[i + 2]));
    }
    return y;
  }
  void WritePnm(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << (samples == 1 ? "P5\n" : "P6\n") << width << " " << length << "\n255\n";
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
};

Pixels MakePixels(int samples) {
  Pixels p;
  p.samples = samples;
  for (uint32_t y = 0; y < p.length; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      for (int s = 0; s < samples; ++s) {
        p.bytes.push_back(static_cast<uint8_t>((x * 7 + y * 11 + s * 85 + (x * y) % 13) * 3));
      }
    }
  }
  return p;
}

size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
  size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += std::abs(a[i] - b[i]) > tolerance;
  return n;
}

// Lossless filters give the luminance of the pixels exactly; DCT within
// JPEG's error.
TEST(PdfScanned, GrayAndColourImagesAsLuminance) {
  NEED("gm");
  NEED("img2pdf");
  TempDir dir;
  struct Case {
    const char* name;
    int samples;
    std::string file;               // made by gm from the PNM
    std::vector<std::string> args;  // of the PDF writer, after its program
    const char* writer;
    const char* filter;
    int tolerance;
  };
  const std::string pdf = dir.File("c.pdf");
  const Case cases[] = {
      {"gray PNG through img2pdf (Flate, PNG predictors)",
       1,
       "g.png",
       {"-o", pdf, dir.File("g.png")},
       "img2pdf",
       "FlateDecode",
       0},
      {"RGB PNG through img2pdf",
       3,
       "c.png",
       {"-o", pdf, dir.File("c.png")},
       "img2pdf",
       "FlateDecode",
       0},
      {"gray through GraphicsMagick (RunLength)",
       1,
       "",
       {"convert", dir.File("g.pnm"), "-compress", "RLE", pdf},
       "gm",
       "RunLengthDecode",
       0},
      {"RGB through GraphicsMagick (RunLength)",
       3,
       "",
       {"convert", dir.File("c.pnm"), "-compress", "RLE", pdf},
       "gm",
       "RunLengthDecode",
       0},
      {"gray JPEG through img2pdf (DCT)",
       1,
       "g.jpg",
       {"-o", pdf, dir.File("g.jpg")},
       "img2pdf",
       "DCTDecode",
       12},
      {"RGB JPEG through img2pdf",
       3,
       "c.jpg",
       {"-o", pdf, dir.File("c.jpg")},
       "img2pdf",
       "DCTDecode",
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels pixels = MakePixels(c.samples);
    const std::string pnm = dir.File(c.samples == 1 ? "g.pnm" : "c.pnm");
    pixels.WritePnm(pnm);
    if (!c.file.empty()) RunTool("gm", {"convert", pnm, "-quality", "95", dir.File(c.file)});
    fs::remove(pdf);
    RunTool(c.writer, c.args);
    const Decoded page = DecodeOne(pdf);
    EXPECT_EQ(page.error, "");
    EXPECT_FALSE(page.info.bilevel);
    EXPECT_TRUE(page.info.binarizable);
    EXPECT_EQ(page.info.defaultLevel, 0);
    EXPECT_NE(page.info.kind.find(c.filter), std::string::npos) << page.info.kind;
    EXPECT_EQ(page.form, RowForm::kGray);
    if (c.tolerance == 0) {
      EXPECT_TRUE(page.bytes == pixels.Luminance());
    } else {
      EXPECT_LT(Differing(page.bytes, pixels.Luminance(), c.tolerance),
                pixels.Luminance().size() / 50);
    }
  }
}

// LZW with the TIFF predictor, as libtiff encodes it; 16-bit, 4-bit and
// indexed samples through /Decode.
TEST(PdfScanned, LzwPredictorsDepthsAndPalettes) {
  TempDir dir;
  const Pixels rgb = MakePixels(3);
  const Bitmap size = Bitmap::Filled(rgb.width, rgb.length, 0);
  {
    SCOPED_TRACE("LZW, predictor 2");
    const std::string lzw =
        Encode(size, COMPRESSION_LZW, 0, 0, PREDICTOR_HORIZONTAL, 3, 8, &rgb.bytes);
    WritePdf(dir.File("l.pdf"),
             Built{"<< /Width 37 /Height 23 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>",
                   "/LZWDecode", "<< /Predictor 2 /Colors 3 /Columns 37 >>", lzw});
    const Decoded page = DecodeOne(dir.File("l.pdf"));
    EXPECT_EQ(page.error, "");
    EXPECT_TRUE(page.bytes == rgb.Luminance());
  }
  struct Case {
    const char* name;
    std::string dict;
    std::string data;
    std::vector<uint8_t> expected;
  };
  // 4 pixels a row, 2 rows.
  const std::string dims = "/Width 4 /Height 2 ";
  const Case cases[] = {
      {"16-bit gray",
       "<< " + dims + "/BitsPerComponent 16 /ColorSpace /DeviceGray >>",
       std::string("\x00\x00\xff\xff\x80\x00\x7f\xff\x01\x00\xfe\xff\x12\x34\xff\x00", 16),
       {0, 255, 128, 127, 1, 254, 18, 254}},
      {"4-bit gray, inverted",
       "<< " + dims + "/BitsPerComponent 4 /ColorSpace /DeviceGray /Decode [1 0] >>",
       std::string("\x0f\x58\xa3\x00", 4),
       {255, 0, 170, 119, 85, 204, 255, 255}},
      {"2-bit indexed RGB",
       "<< " + dims +
           "/BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 2 <000000ffffff0000ff>] >>",
       std::string("\x1b\x90", 2),
       {0, 255, 29, 29, 29, 255, 0, 0}},
      {"CMYK",
       "<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK >>",
       std::string("\x00\x00\x00\x00\xff\x00\x00\x00", 8),
       {255, vorconvert::Luminance(0, 255, 255)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePdf(dir.File("d.pdf"), Built{c.dict, "", "", c.data});
    const Decoded page = DecodeOne(dir.File("d.pdf"));
    EXPECT_EQ(page.error, "");
    EXPECT_TRUE(page.info.binarizable);
    EXPECT_EQ(page.bytes, c.expected);
  }
}

// JPEG 2000 as PIL writes it (reversible, so lossless), wrapped by img2pdf.
TEST(PdfScanned, JpxImages) {
  NEED("img2pdf");
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 for PIL";
  TempDir dir;
  for (int samples : {1, 3}) {
    SCOPED_TRACE(samples);
    const Pixels pixels = MakePixels(samples);
    pixels.WritePnm(dir.File("p.pnm"));
    const testfiles::Outcome made = testfiles::RunProgram(
        "/usr/bin/python3",
        {"-c", "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])",
         dir.File("p.pnm"), dir.File("p.jp2")});
    if (made.code != 0) GTEST_SKIP() << "PIL cannot write JPEG 2000 here: " << made.err;
    fs::remove(dir.File("p.pdf"));
    RunTool("img2pdf", {"-o", dir.File("p.pdf"), dir.File("p.jp2")});
    const Decoded page = DecodeOne(dir.File("p.pdf"));
    EXPECT_EQ(page.error, "");
    EXPECT_NE(page.info.kind.find("JPXDecode"), std::string::npos) << page.info.kind;
    EXPECT_TRUE(page.bytes == pixels.Luminance());
  }
}

// The pixels of a binary PPM as openjpeg's tools write it (a comment after
// the magic).
Pixels ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  std::vector<int> numbers;
  while (numbers.size() < 3 && in >> std::ws) {
    if (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      continue;
    }
    int v = 0;
    in >> v;
    numbers.push_back(v);
  }
  in.get();
  Pixels p;
  p.samples = 3;
  p.width = static_cast<uint32_t>(numbers.at(0));
  p.length = static_cast<uint32_t>(numbers.at(1));
  p.bytes.resize(size_t{p.width} * p.length * 3);
  in.read(reinterpret_cast<char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
  return p;
}

// JPEG 2000 in Y, Cb, Cr as openjpeg's encoder writes it from planes of
// those (sYCC, chroma subsampled or not), in a JP2 file wrapped by img2pdf or
// as a bare codestream, which declares no colours: the luminance of the
// colours openjpeg's own decoder makes of it, within a step of rounding
// (it truncates where this source rounds).
TEST(PdfScanned, JpxInYccGivesTheLuminanceOfItsColours) {
  NEED("opj_compress");
  NEED("opj_decompress");
  NEED("img2pdf");
  TempDir dir;
  struct Case {
    const char* name;
    uint32_t dx, dy;  // of the chroma
    bool bare;        // a codestream alone, through a page built here
    bool declare;     // the JP2 file's colours set to sYCC here (the encoder says sRGB at 1 x 1)
  };
  const Case cases[] = {
      {"4:2:0", 2, 2, false, false},
      {"4:2:2", 2, 1, false, false},
      {"4:4:4", 1, 1, false, true},
      {"4:2:0 codestream", 2, 2, true, false},
  };
  const uint32_t width = 37, length = 23;  // odd: the last chroma sample covers one column
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t cw = (width + c.dx - 1) / c.dx, cl = (length + c.dy - 1) / c.dy;
    std::string planes;
    for (uint32_t y = 0; y < length; ++y)
      for (uint32_t x = 0; x < width; ++x) planes.push_back(static_cast<char>(x * 7 + y * 11));
    for (uint32_t y = 0; y < cl; ++y)
      for (uint32_t x = 0; x < cw; ++x) planes.push_back(static_cast<char>(x * 37 + y * 5));
    for (uint32_t y = 0; y < cl; ++y)
      for (uint32_t x = 0; x < cw; ++x) planes.push_back(static_cast<char>(x * 13 + y * 29 + 90));
    WriteText(dir / "p.yuv", planes);
    const std::string coded = dir.File(c.bare ? "p.j2k" : "p.jp2");
    const std::string chroma = std::to_string(c.dx) + "x" + std::to_string(c.dy);
    RunTool("opj_compress", {"-i", dir.File("p.yuv"), "-o", coded, "-n", "2", "-F",
                             std::to_string(width) + "," + std::to_string(length) +
                                 ",3,8,u@1x1:" + chroma + ":" + chroma});
    const Bytes file = testfiles::ReadFile(coded);
    std::string data(file.begin(), file.end());
    if (c.declare) {
      const size_t colr = data.find("colr");
      ASSERT_NE(colr, std::string::npos);
      data.replace(colr + 7, 4, std::string("\0\0\0\x12", 4));  // enumerated space 18, sYCC
      WriteText(coded, data);
    }
    RunTool("opj_decompress", {"-i", coded, "-o", dir.File("p.ppm")});
    const Pixels colours = ReadPpm(dir.File("p.ppm"));
    ASSERT_EQ(colours.width, width);
    fs::remove(dir.File("p.pdf"));
    if (c.bare) {
      WritePdf(dir.File("p.pdf"),
               Built{"<< /Width 37 /Height 23 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>",
                     "/JPXDecode", "", data});
    } else {
      RunTool("img2pdf", {"-o", dir.File("p.pdf"), coded});
    }
    const Decoded page = DecodeOne(dir.File("p.pdf"));
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(Differing(page.bytes, colours.Luminance(), 1), 0u);
  }
}

// The luminance rows of an image file as the raster route decodes it.
std::vector<uint8_t> RasterLuminance(const std::string& path) {
  const VorRasterDecoders* decoders = VorRasterEntry();
  VorRasterInfo info{};
  char error[256] = "";
  void* image = decoders->open(path.c_str(), &info, error, sizeof error);
  EXPECT_NE(image, nullptr) << error;
  if (image == nullptr) return {};
  EXPECT_FALSE(info.bilevel);
  std::vector<uint8_t> rows(size_t{info.width} * info.length);
  for (uint32_t y = 0; y < info.length; ++y) {
    if (!decoders->next(image, rows.data() + size_t{y} * info.width, error, sizeof error)) {
      ADD_FAILURE() << error;
      break;
    }
  }
  decoders->close(image);
  return rows;
}

// A CMYK JPEG as GraphicsMagick writes it, its inks inverted under Adobe's
// marker, gives the raster route's luminance for the same file: wrapped by
// img2pdf (which says /Decode [1 0 1 0 1 0 1 0]), in a page built here
// without /Decode, and deflated over its DCT. The same JPEG without the
// marker holds its inks as they are, on both routes.
TEST(PdfScanned, CmykJpegGivesTheRasterRoutesLuminance) {
  NEED("gm");
  NEED("img2pdf");
  TempDir dir;
  MakePixels(3).WritePnm(dir.File("c.pnm"));
  RunTool("gm", {"convert", dir.File("c.pnm"), "-colorspace", "CMYK", "-quality", "95",
                 dir.File("c.jpg")});
  const Bytes file = testfiles::ReadFile(dir.File("c.jpg"));
  const std::string jpeg(file.begin(), file.end());
  // Without its APP14 segment (marker, then a length that counts itself).
  const size_t app14 = jpeg.find("\xFF\xEE");
  ASSERT_NE(app14, std::string::npos);
  const size_t app14Length =
      (static_cast<uint8_t>(jpeg[app14 + 2]) << 8) | static_cast<uint8_t>(jpeg[app14 + 3]);
  const std::string unmarked = jpeg.substr(0, app14) + jpeg.substr(app14 + 2 + app14Length);
  WriteText(dir / "plain.jpg", unmarked);
  Pl_Buffer deflated("deflated");
  Pl_Flate flate("flate", &deflated, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  flate.finish();
  std::shared_ptr<Buffer> packed = deflated.getBufferSharedPointer();

  const std::string dict = "<< /Width 37 /Height 23 /BitsPerComponent 8 /ColorSpace /DeviceCMYK >>";
  struct Case {
    const char* name;
    std::string jpegFile;  // the raster route's
    Built page;            // empty image: img2pdf of jpegFile
  };
  const Case cases[] = {
      {"img2pdf, with /Decode", "c.jpg", {}},
      {"no /Decode", "c.jpg", {dict, "/DCTDecode", "", jpeg}},
      {"Flate over DCT, no /Decode",
       "c.jpg",
       {dict, "[/FlateDecode /DCTDecode]", "",
        std::string(reinterpret_cast<const char*>(packed->getBuffer()), packed->getSize())}},
      {"no marker, no /Decode", "plain.jpg", {dict, "/DCTDecode", "", unmarked}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = dir.File("c.pdf");
    fs::remove(pdf);
    if (c.page.image.empty()) {
      RunTool("img2pdf", {"-o", pdf, dir.File(c.jpegFile)});
    } else {
      WritePdf(pdf, c.page);
    }
    const Decoded page = DecodeOne(pdf);
    EXPECT_EQ(page.error, "");
    EXPECT_NE(page.info.kind.find("CMYK"), std::string::npos) << page.info.kind;
    EXPECT_TRUE(page.bytes == RasterLuminance(dir.File(c.jpegFile)));
  }
}

// ------------------------------------------------------- typeset pages

// A page of text and drawings, rendered band by band, agrees with pdftoppm
// in gray thresholded at 128 (letter size gives whole pixels, so the sizes
// agree however each rounds).
TEST(PdfRendered, TypesetPageAgreesWithPdftoppm) {
  NEED("ps2pdf");
  NEED("pdftoppm");
  TempDir dir;
  WriteText(dir / "t.ps",
            "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
            "/Times-Roman findfont 18 scalefont setfont\n"
            "0 1 30 { dup 24 mul 60 add 72 exch moveto (A typeset line of text, ) show 10 string "
            "cvs show } for\n"
            "4 setlinewidth 72 72 moveto 540 720 lineto stroke 300 400 80 0 360 arc stroke\n"
            "showpage\n");
  RunTool("ps2pdf", {dir.File("t.ps"), dir.File("t.pdf")});
  for (uint32_t dpi : {72u, 400u}) {
    SCOPED_TRACE(dpi);
    const Decoded page = DecodeOne(dir.File("t.pdf"), dpi);
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(page.info.width, 612 * dpi / 72);
    EXPECT_EQ(page.info.length, 792 * dpi / 72);
    EXPECT_EQ(page.info.defaultLevel, 128);
    RunTool("pdftoppm", {"-r", std::to_string(dpi), "-gray", dir.File("t.pdf"), dir.File("ref")});
    const Bytes ref = testfiles::ReadFile(dir / "ref-1.pgm");
    const std::string header = "P5\n" + std::to_string(page.info.width) + " " +
                               std::to_string(page.info.length) + "\n255\n";
    ASSERT_GT(ref.size(), header.size());
    ASSERT_EQ(std::string(ref.begin(), ref.begin() + header.size()), header);
    ASSERT_EQ(ref.size() - header.size(), page.bytes.size());
    size_t differ = 0, black = 0;
    for (size_t i = 0; i < page.bytes.size(); ++i) {
      differ += (page.bytes[i] < 128) != (ref[header.size() + i] < 128);
      black += page.bytes[i] < 128;
    }
    EXPECT_GT(black, page.bytes.size() / 200);  // the page is not blank
    EXPECT_LE(differ, 20u);
    fs::remove(dir / "ref-1.pgm");
  }
}

// Ghostscript's pdfwrite of a page with an image and text: rendered.
TEST(PdfRendered, ImageWithTextIsRendered) {
  NEED("gs");
  TempDir dir;
  RunTool("gs",
          {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=144",
           "-dDEVICEHEIGHTPOINTS=72", "-sOutputFile=" + dir.File("m.pdf"), "-c",
           "gsave 72 72 scale 8 8 1 [8 0 0 8 0 0] {<55aa55aa55aa55aa>} image grestore "
           "/Helvetica findfont 12 scalefont setfont 80 30 moveto (text) show showpage"});
  const Decoded page = DecodeOne(dir.File("m.pdf"), 144);
  EXPECT_EQ(page.error, "");
  EXPECT_EQ(page.info.kind, "page rendered at 144 dpi");
  EXPECT_EQ(page.info.width, 288u);
  EXPECT_EQ(page.info.length, 144u);
  EXPECT_EQ(page.bytes.size(), size_t{288} * 144);
}

// What the renderer would read for minutes is refused at the scan, with the
// reason: content sent through an image filter (decoded samples read as
// operators), and a JBIG2 image whose segments declare a page or a region
// beyond the image (decoded as declared, row by row). Found by fuzzing.
TEST(PdfRendered, WhatTheRendererWouldReadForMinutesIsRefused) {
  const Bitmap bits = Bitmap::Patches(45, 21, 3, 9, 7, 23, 31);
  const std::string mmr = std::string(1, '\0') + std::string(1, '\x01') +
                          Encode(bits, COMPRESSION_CCITTFAX4, 0, 0);
  auto jbig2 = [&](uint32_t pageRows, uint32_t regionRows) {
    return Segment(0, 48, 1,
                   Be32(bits.width) + Be32(pageRows) + Be32(0) + Be32(0) + std::string(3, '\0')) +
           Segment(1, 38, 1, Be32(bits.width) + Be32(regionRows) + Be32(0) + Be32(0) + mmr) +
           Segment(2, 49, 1, "");
  };
  const std::string drawnOver = "q 200 0 0 100 0 0 cm /Im0 Do Q 0 0 1 1 re f";
  const struct {
    const char* name;
    Built built;
    std::string refusal;
  } cases[] = {
      {"content through JBIG2",
       {ImageDict(bits), "/JBIG2Decode", "", jbig2(21, 21), jbig2(21, 21), "/MediaBox [0 0 200 100]",
        "", "", "/JBIG2Decode"},
       "has page content sent through an image filter (JBIG2Decode), which cannot be rendered"},
      {"content through DCT",
       {ImageDict(bits), "/JBIG2Decode", "", jbig2(21, 21), "0 0 1 1 re f",
        "/MediaBox [0 0 200 100]", "", "", "[/FlateDecode /DCT]"},
       "has page content sent through an image filter (DCTDecode), which cannot be rendered"},
      {"a region of 16 million rows",
       {ImageDict(bits), "/JBIG2Decode", "", jbig2(21, 16777241), drawnOver},
       "declares a JBIG2 region of 45 x 16777241 in an image of 45 x 21 pixels, which cannot be "
       "rendered"},
      {"a page of 16 million rows",
       {ImageDict(bits), "/JBIG2Decode", "", jbig2(16777241, 21), drawnOver},
       "declares a JBIG2 page of 45 x 16777241 in an image of 45 x 21 pixels, which cannot be "
       "rendered"},
      {"the image as declared", {ImageDict(bits), "/JBIG2Decode", "", jbig2(21, 21), drawnOver}, ""},
      {"a striped page of unknown height",
       {ImageDict(bits), "/JBIG2Decode", "", jbig2(0xFFFFFFFF, 21), drawnOver}, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WritePdf(dir.File("p.pdf"), c.built);
    const Decoded page = DecodeOne(dir.File("p.pdf"), 18);
    EXPECT_EQ(page.info.kind, "page rendered at 18 dpi");
    EXPECT_EQ(page.info.refusal, c.refusal);
    EXPECT_EQ(page.error, c.refusal);
    EXPECT_EQ(page.bytes.size(), c.refusal.empty() ? size_t{50} * 25 : 0u);
  }
}

// A file qpdf had to mend is rendered from qpdf's rewrite, so the page
// rendered is the page the scan analysed. In this file, found by fuzzing,
// qpdf finds a page without content while the renderer on its own mends
// it otherwise and reads a JBIG2 image's data as the page's content (a
// hundred megabytes of operators from a few hundred bytes, minutes under a
// sanitizer): the page is the blank one the scan found.
TEST(PdfDamaged, AMendedFileIsRenderedAsTheScanReadIt) {
  const std::string found = std::string(SOURCE_DIR) + "/fuzz/corpus/pdf/regress-mended-content.pdf";
  const Decoded page = DecodeOne(found, 72);
  EXPECT_EQ(page.error, "");
  EXPECT_EQ(page.info.kind, "page rendered at 72 dpi");
  ASSERT_EQ(page.bytes.size(), size_t{64} * 32);
  EXPECT_EQ(std::count(page.bytes.begin(), page.bytes.end(), 255), 64 * 32);
}

// ------------------------------------------------------------ refusals

TEST(PdfRefusals, EncryptedDamagedAndTooLarge) {
  NEED("ps2pdf");
  NEED("qpdf");
  TempDir dir;
  WriteText(dir / "t.ps",
            "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
            "/Times-Roman findfont 18 scalefont setfont 72 700 moveto (x) show showpage\n");
  RunTool("ps2pdf", {dir.File("t.ps"), dir.File("t.pdf")});

  RunTool("qpdf",
          {"--encrypt", "user", "owner", "256", "--", dir.File("t.pdf"), dir.File("locked.pdf")});
  EXPECT_EQ(DecodeOne(dir.File("locked.pdf")).error, "is encrypted; a password is not supported");

  // Only an owner password: it opens as viewers open it.
  RunTool("qpdf", {"--encrypt", "", "owner", "256", "--", dir.File("t.pdf"), dir.File("open.pdf")});
  const Decoded open = DecodeOne(dir.File("open.pdf"), 72);
  EXPECT_EQ(open.error, "");
  EXPECT_EQ(open.bytes.size(), size_t{612} * 792);

  testfiles::WriteText(dir / "junk.pdf", "%PDF-1.4\nthis is not a PDF file at all\n");
  const Decoded junk = DecodeOne(dir.File("junk.pdf"));
  EXPECT_TRUE(junk.bytes.empty());
  EXPECT_NE(junk.error.find("trailer"), std::string::npos) << junk.error;

  // Letter: 792 points is 65535 pixels at 5957 dpi and a little over.
  const Decoded large = DecodeOne(dir.File("t.pdf"), 6000);
  EXPECT_EQ(large.error,
            "is 51000 x 66000 pixels at 6000 dpi; a picture holds at most 65535 x 65535, which "
            "5957 dpi fits");
  SourceOptions fits;
  fits.dpi = 5957;
  const FileScan scan = PdfSource().Scan(dir.File("t.pdf"), fits);
  ASSERT_EQ(scan.pages.size(), 1u);
  EXPECT_EQ(scan.pages[0].refusal, "");
  EXPECT_EQ(scan.pages[0].length, 65527u);

  // A page box of no size is refused, and a refused page does not open
  // (found by fuzzing: it was rendered at 0 pixels wide).
  const Bitmap bits = Sample();
  WritePdf(
      dir.File("empty.pdf"),
      Built{ImageDict(bits), "/CCITTFaxDecode", "<< /K -1 " + Columns(bits) + " >>",
            Encode(bits, COMPRESSION_CCITTFAX4, 0, 0), "0 0 10 10 re f", "/MediaBox [0 0 0 0]"});
  const FileScan empty = PdfSource().Scan(dir.File("empty.pdf"), SourceOptions{});
  ASSERT_EQ(empty.pages.size(), 1u);
  EXPECT_EQ(empty.pages[0].refusal, "has an empty page box");
  PageTexts texts;
  std::string error;
  EXPECT_EQ(PdfSource().Open(dir.File("empty.pdf"), empty.pages[0], SourceOptions{}, texts, error),
            nullptr);
  EXPECT_EQ(error, "has an empty page box");
}

// Cut short anywhere, a PDF gives a reason or pages; decoding them ends in
// rows or a reason, never a crash.
TEST(PdfRefusals, EveryTruncationOfAScan) {
  const Bitmap bits = Sample();
  TempDir dir;
  WritePdf(dir.File("whole.pdf"),
           Built{ImageDict(bits), "/CCITTFaxDecode", "<< /K -1 " + Columns(bits) + " >>",
                 Encode(bits, COMPRESSION_CCITTFAX4, 0, 0)});
  const Bytes whole = testfiles::ReadFile(dir / "whole.pdf");
  for (size_t size = 0; size < whole.size(); size += 7) {
    SCOPED_TRACE(size);
    testfiles::WriteFile(dir / "cut.pdf", Bytes(whole.begin(), whole.begin() + size));
    for (const Decoded& page : DecodeAll(dir.File("cut.pdf"))) {
      EXPECT_TRUE(!page.error.empty() || !page.bytes.empty());
    }
  }
}

// ------------------------------------------------------- damaged files

// A one-page file written here byte by byte, so that its cross-reference
// table can lie: the page (12 x 6 points) shows /Im0, a 16 x 8 8-bit gray
// image (object 5) of samples 0, 2, 4, ...; the trailer names /Info
// (object 6, titled "Damaged"). content replaces the page's content;
// imageGeneration is the table's generation for object 5 and infoOffset,
// when set, the table's offset for object 6.
struct HandMade {
  std::string content = "q 12 0 0 6 0 0 cm /Im0 Do Q";
  uint32_t width = 16, height = 8;
  int imageGeneration = 0;
  long infoOffset = -1;
};

std::string HandMadePdf(const HandMade& h) {
  std::string samples;
  for (uint32_t i = 0; i < h.width * h.height; ++i) samples.push_back(static_cast<char>(i * 2));
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 12 6] /Contents 4 0 R "
      "/Resources << /XObject << /Im0 5 0 R >> >> >>",
      "<< /Length " + std::to_string(h.content.size()) + " >>\nstream\n" + h.content +
          "\nendstream",
      "<< /Type /XObject /Subtype /Image /Width " + std::to_string(h.width) + " /Height " +
          std::to_string(h.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
          std::to_string(samples.size()) + " >>\nstream\n" + samples + "\nendstream",
      "<< /Title (Damaged) >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<long> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(static_cast<long>(pdf.size()));
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 7\n0000000000 65535 f \n";
  char entry[32];
  for (size_t i = 0; i < offsets.size(); ++i) {
    const long offset = i == 5 && h.infoOffset >= 0 ? h.infoOffset : offsets[i];
    std::snprintf(entry, sizeof entry, "%010ld %05d n \n", offset, i == 4 ? h.imageGeneration : 0);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

// qpdf rebuilds a lying table when it first meets an object that is not
// where the table says (here the title); the image, under the wrong
// generation in the table, exists only in the rebuilt one. The scan and
// every opening must see the same document, whichever object each reads
// first: the page was scanned as rendered (3 x 2) and opened as the image
// (16 x 8). Found by fuzzing, in the second file.
TEST(PdfDamaged, ScanAndOpenSeeOneRebuiltDocument) {
  TempDir dir;
  HandMade damaged;
  damaged.imageGeneration = 40;
  damaged.infoOffset = 999999;
  WriteText(dir / "made.pdf", HandMadePdf(damaged));
  // The file fuzzing found: linearized, its title's offset wrong, a second
  // table, the image under generation 40.
  const std::string found = std::string(SOURCE_DIR) + "/fuzz/corpus/pdf/regress-rebuilt-xref.pdf";
  for (const std::string& path : {dir.File("made.pdf"), found}) {
    SCOPED_TRACE(path);
    const Decoded page = DecodeOne(path, 18);
    EXPECT_EQ(page.error, "");
    EXPECT_EQ(page.info.kind.rfind("8-bit gray image, ", 0), 0u) << page.info.kind;
    EXPECT_EQ(page.info.width, 16u);
    EXPECT_EQ(page.info.length, 8u);
    EXPECT_EQ(page.texts.width, page.info.width);
    EXPECT_EQ(page.texts.length, page.info.length);
    EXPECT_EQ(page.bytes.size(), 16u * 8);
  }
  const Decoded made = DecodeOne(dir.File("made.pdf"), 18);
  EXPECT_EQ(made.texts.description, "Damaged");
  for (size_t i = 0; i < made.bytes.size(); ++i) {
    ASSERT_EQ(made.bytes[i], static_cast<uint8_t>(i * 2)) << i;
  }
}

// A page opens only as scanned: a file replaced since the scan by one whose
// page has another size, or the same size but rendered, fails with the
// reason instead of converting otherwise.
TEST(PdfDamaged, APageThatChangedSinceTheScanDoesNotOpen) {
  TempDir dir;
  const std::string path = dir.File("p.pdf");
  WriteText(path, HandMadePdf(HandMade{}));
  SourceOptions options;
  options.dpi = 96;  // 12 x 6 points rendered: 16 x 8 pixels, the image's size
  const FileScan scan = PdfSource().Scan(path, options);
  ASSERT_EQ(scan.pages.size(), 1u);
  ASSERT_EQ(scan.pages[0].kind, "8-bit gray image, uncompressed");

  HandMade smaller;
  smaller.width = 8;
  smaller.height = 4;
  HandMade drawnOver;
  drawnOver.content += " 0 0 1 1 re f";
  const struct {
    HandMade file;
    std::string error;
  } cases[] = {
      {smaller,
       "is no longer the page the scan found: 8 x 4 pixels (8-bit gray image, uncompressed), "
       "not 16 x 8 (8-bit gray image, uncompressed)"},
      {drawnOver,
       "is no longer the page the scan found: 16 x 8 pixels (page rendered at 96 dpi), not 16 x "
       "8 (8-bit gray image, uncompressed)"},
  };
  for (const auto& c : cases) {
    WriteText(path, HandMadePdf(c.file));
    PageTexts texts;
    std::string error;
    EXPECT_EQ(PdfSource().Open(path, scan.pages[0], options, texts, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

TEST(PdfSource, RecognizesByContent) {
  const std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  const std::string junk = "\n\n  %PDF-1.4\n";
  const std::string tiff = "II*\0";
  auto span = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(PdfSource().Recognizes(span(pdf)));
  EXPECT_TRUE(PdfSource().Recognizes(span(junk)));
  EXPECT_FALSE(PdfSource().Recognizes(span(tiff)));
  EXPECT_STREQ(PdfSource().Format(), "PDF");
  EXPECT_EQ(PdfSource().Extensions(), std::vector<std::string>{"pdf"});
}

// The module vorconvert loads gives the same source: a page scanned and
// decoded through it is the page the linked source gives.
TEST(PdfSource, TheModuleGivesTheSameSource) {
  std::string error;
  host::Module module;
  ASSERT_TRUE(module.Load("vorconvert_pdf.so", fs::path(PDF_MODULE).parent_path(), error)) << error;
  void* entry = module.Find("vorconvert_pdf_source", error);
  ASSERT_NE(entry, nullptr) << error;
  const auto* loaded = reinterpret_cast<const vorconvert::PageSource* (*)()>(entry)();
  const Bitmap bits = Sample();
  TempDir dir;
  WritePdf(dir.File("p.pdf"),
           Built{ImageDict(bits), "/CCITTFaxDecode", "<< /K -1 " + Columns(bits) + " >>",
                 Encode(bits, COMPRESSION_CCITTFAX4, 0, 0)});
  const FileScan scan = loaded->Scan(dir.File("p.pdf"), SourceOptions{});
  ASSERT_EQ(scan.pages.size(), 1u) << scan.error;
  PageTexts texts;
  std::unique_ptr<PageRows> rows =
      loaded->Open(dir.File("p.pdf"), scan.pages[0], SourceOptions{}, texts, error);
  ASSERT_NE(rows, nullptr) << error;
  std::vector<uint8_t> all, row(bits.RowBytes());
  while (all.size() < bits.bytes.size() && rows->Next(row.data(), error))
    all.insert(all.end(), row.begin(), row.end());
  EXPECT_TRUE(all == bits.bytes);
}

}  // namespace
