#include "tools/vorconvert/PdfDocument.h"

#include <openjpeg.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <tiffio.h>

// libjpeg's header needs stdio's declarations first.
// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <utility>

#include "tools/vorconvert/Threshold.h"

// Last: jbig2.h leaves the C++17 library's <functional> unusable after it.
#include <jbig2.h>

namespace vorconvert::pdf {

namespace {

// This file's names for the plain types of PdfDocument.h.
using PageInfo = PdfPage;
using FileScan = PdfScan;
using PageTexts = PdfTexts;
using PageRows = PdfRows;
using SourceOptions = PdfOptions;

// How far (in points) an image may reach beyond the crop box or a clip and
// still count as wholly shown: writers round the page size to hundredths.
constexpr double kSlack = 1.0;
// A rendered page of up to this many pixels is rendered whole; a larger one
// in bands of about this many, so that a page of any size takes bounded
// memory. (Bands cost exactness: the renderer places a glyph's edges by the
// band's origin, so edges of text in a band may move by a pixel.)
constexpr size_t kBandBytes = 64 * 1024 * 1024;
// Beyond this a decoded image is not held: 65535 x 65535 of 16-bit CMYK is
// far beyond, and a hostile stream claims anything.
constexpr uint64_t kLargestImage = uint64_t{1} << 31;
constexpr size_t kDescriptionRoom = 511;  // what the converter keeps
constexpr char kEncrypted[] = "is encrypted; a password is not supported";

// ---------------------------------------------------------------- geometry

// A PDF matrix [a b c d e f]: (x, y) -> (a x + c y + e, b x + d y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// first, then second (PDF's "cm" puts its operand first).
Matrix Multiply(const Matrix& first, const Matrix& second) {
  return Matrix{first.a * second.a + first.b * second.c,
                first.a * second.b + first.b * second.d,
                first.c * second.a + first.d * second.c,
                first.c * second.b + first.d * second.d,
                first.e * second.a + first.f * second.c + second.e,
                first.e * second.b + first.f * second.d + second.f};
}

struct Box {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  bool Contains(const Box& inner) const {
    return inner.llx >= llx - kSlack && inner.lly >= lly - kSlack && inner.urx <= urx + kSlack &&
           inner.ury <= ury + kSlack;
  }
};

Box Intersect(const Box& one, const Box& other) {
  Box box{std::max(one.llx, other.llx), std::max(one.lly, other.lly), std::min(one.urx, other.urx),
          std::min(one.ury, other.ury)};
  if (box.urx < box.llx) box.urx = box.llx;
  if (box.ury < box.lly) box.ury = box.lly;
  return box;
}

// The bounds of the rectangle (x, y, w, h) under m.
Box Bounds(const Matrix& m, double x, double y, double w, double h) {
  const double xs[4] = {x, x + w, x, x + w};
  const double ys[4] = {y, y, y + h, y + h};
  Box box{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
          std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
  for (int i = 0; i < 4; ++i) {
    const double px = m.a * xs[i] + m.c * ys[i] + m.e;
    const double py = m.b * xs[i] + m.d * ys[i] + m.f;
    box.llx = std::min(box.llx, px);
    box.lly = std::min(box.lly, py);
    box.urx = std::max(box.urx, px);
    box.ury = std::max(box.ury, py);
  }
  return box;
}

bool SquareToPage(const Matrix& m) {
  return (m.b == 0 && m.c == 0 && m.a != 0 && m.d != 0) ||
         (m.a == 0 && m.d == 0 && m.b != 0 && m.c != 0);
}

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The TIFF orientation of an image drawn through ctm on a page shown turned
// clockwise by rotate degrees. The image's columns run along ctm's first
// axis, its rows (top row first) against the second; the screen's y runs
// down.
uint16_t OrientationOf(const Matrix& ctm, int rotate) {
  int colX = Sign(ctm.a), colY = -Sign(ctm.b);
  int rowX = -Sign(ctm.c), rowY = Sign(ctm.d);
  for (int turn = rotate / 90; turn > 0; --turn) {  // clockwise on screen: (x, y) -> (-y, x)
    std::tie(colX, colY) = std::make_pair(-colY, colX);
    std::tie(rowX, rowY) = std::make_pair(-rowY, rowX);
  }
  struct Way {
    int colX, colY, rowX, rowY;
    uint16_t orientation;
  };
  static constexpr Way kWays[] = {
      {1, 0, 0, 1, 1}, {-1, 0, 0, 1, 2}, {-1, 0, 0, -1, 3}, {1, 0, 0, -1, 4},
      {0, 1, 1, 0, 5}, {0, 1, -1, 0, 6}, {0, -1, -1, 0, 7}, {0, -1, 1, 0, 8},
  };
  for (const Way& way : kWays) {
    if (way.colX == colX && way.colY == colY && way.rowX == rowX && way.rowY == rowY) {
      return way.orientation;
    }
  }
  return 1;  // not reached for a matrix square to the page
}

Box RectangleOf(QPDFObjectHandle array) {
  if (!array.isRectangle()) return {};
  QPDFObjectHandle::Rectangle r = array.getArrayAsRectangle();
  return Box{std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
             std::max(r.lly, r.ury)};
}

// ---------------------------------------------------------- PDF objects

double Number(QPDFObjectHandle object, double fallback) {
  return object.isNumber() ? object.getNumericValue() : fallback;
}

std::string LongName(const std::string& filter) {
  static const std::pair<const char*, const char*> kShort[] = {
      {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},  {"/LZW", "/LZWDecode"},
      {"/Fl", "/FlateDecode"},     {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"},
      {"/DCT", "/DCTDecode"}};
  for (const auto& [abbreviation, name] : kShort) {
    if (filter == abbreviation) return name;
  }
  return filter;
}

// ----------------------------------------------------------- the content

enum class Codec { kQpdf, kCcitt, kJbig2, kJpx };
enum class Space { kGray, kRgb, kCmyk, kIndexed, kFromJpx };

// What an image XObject holds, as far as converting it goes.
// (qpdf's handles have no const methods: they are mutable here.)
struct ImagePlan {
  mutable QPDFObjectHandle stream;
  uint32_t width = 0, height = 0;
  int bits = 8;
  Space space = Space::kGray;
  int components = 1;  // of the samples (1 for Indexed)
  std::vector<double> decode;
  bool decodeGiven = false;      // the dictionary's own /Decode, of the right size
  Space base = Space::kGray;     // Indexed: its base
  std::vector<uint8_t> palette;  // Indexed: the luminance of each entry
  bool bilevel = false;
  uint8_t blackSample = 0;  // bilevel: the sample value shown black
  Codec codec = Codec::kQpdf;
  bool dct = false;                      // DCTDecode comes last
  std::string filter;                    // the filter named in the kind
  std::vector<QPDFObjectHandle> before;  // filters before the special codec, or before DCT
  std::vector<QPDFObjectHandle> beforeParms;
  mutable QPDFObjectHandle parms;  // of the special codec
};

// Resolves a colour space to the spaces the conversion knows; false for
// any other (Lab, Separation, DeviceN, Pattern, ...).
bool ResolveSpace(QPDFObjectHandle cs, QPDFObjectHandle resources, Space& space, int& components,
                  int depth = 0) {
  if (depth > 4) return false;
  if (cs.isName()) {
    const std::string name = cs.getName();
    if (name == "/DeviceGray" || name == "/G" || name == "/CalGray") {
      space = Space::kGray, components = 1;
      return true;
    }
    if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB") {
      space = Space::kRgb, components = 3;
      return true;
    }
    if (name == "/DeviceCMYK" || name == "/CMYK") {
      space = Space::kCmyk, components = 4;
      return true;
    }
    QPDFObjectHandle named;
    if (resources.isDictionary() && resources.getKey("/ColorSpace").isDictionary()) {
      named = resources.getKey("/ColorSpace").getKey(name);
    }
    return named.isInitialized() && !named.isNull() &&
           ResolveSpace(named, resources, space, components, depth + 1);
  }
  if (!cs.isArray() || cs.getArrayNItems() < 1 || !cs.getArrayItem(0).isName()) return false;
  const std::string family = cs.getArrayItem(0).getName();
  if (family == "/CalGray" || family == "/CalRGB") {
    return ResolveSpace(cs.getArrayItem(0), resources, space, components, depth + 1);
  }
  if (family == "/ICCBased" && cs.getArrayItem(1).isStream()) {
    QPDFObjectHandle n = cs.getArrayItem(1).getDict().getKey("/N");
    const int count = n.isInteger() ? n.getIntValueAsInt() : 0;
    if (count == 1) space = Space::kGray;
    if (count == 3) space = Space::kRgb;
    if (count == 4) space = Space::kCmyk;
    components = count;
    return count == 1 || count == 3 || count == 4;
  }
  return false;
}

uint8_t Unit(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

uint8_t LuminanceOf(Space space, const uint8_t* c) {
  switch (space) {
    case Space::kGray:
      return c[0];
    case Space::kRgb:
      return Luminance(c[0], c[1], c[2]);
    case Space::kCmyk: {
      const auto mix = [&](int i) { return ((255 - c[i]) * (255 - c[3]) + 127) / 255; };
      return Luminance(mix(0), mix(1), mix(2));
    }
    default:
      return 255;
  }
}

// A stream's filters in order, each with its parameters (null where none).
void FiltersOf(QPDFObjectHandle dict, std::vector<QPDFObjectHandle>& filters,
               std::vector<QPDFObjectHandle>& parms) {
  QPDFObjectHandle f = dict.getKey("/Filter"), p = dict.getKey("/DecodeParms");
  if (f.isName()) {
    filters.push_back(f);
    parms.push_back(p);
  } else if (f.isArray()) {
    filters = f.getArrayAsVector();
    for (size_t i = 0; i < filters.size(); ++i) {
      parms.push_back(p.isArray() && i < static_cast<size_t>(p.getArrayNItems())
                          ? p.getArrayItem(static_cast<int>(i))
                          : QPDFObjectHandle::newNull());
    }
  }
}

// Fills plan from the image's dictionary; an empty result, or why the page
// is rendered instead.
std::string PlanImage(QPDFObjectHandle image, QPDFObjectHandle resources, bool fillBlack,
                      ImagePlan& plan) {
  QPDFObjectHandle dict = image.getDict();
  plan.stream = image;
  QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
  if (!w.isInteger() || !h.isInteger() || w.getIntValue() <= 0 || h.getIntValue() <= 0 ||
      w.getIntValue() > 0xFFFFFFFFLL || h.getIntValue() > 0xFFFFFFFFLL) {
    return "image without a size";
  }
  plan.width = static_cast<uint32_t>(w.getIntValue());
  plan.height = static_cast<uint32_t>(h.getIntValue());
  if (dict.hasKey("/SMask") || dict.hasKey("/Mask") || dict.hasKey("/SMaskInData")) {
    return "masked image";
  }

  // The filters: qpdf's own, then at most one that this source decodes.
  std::vector<QPDFObjectHandle> filters, parms;
  FiltersOf(dict, filters, parms);
  plan.filter = "uncompressed";
  for (size_t i = 0; i < filters.size(); ++i) {
    if (!filters[i].isName()) return "unnamed filter";
    const std::string name = LongName(filters[i].getName());
    const bool last = i + 1 == filters.size();
    plan.filter = name.substr(1);
    if (name == "/CCITTFaxDecode" || name == "/JBIG2Decode" || name == "/JPXDecode") {
      if (!last) return "filter after " + name;
      plan.codec = name == "/CCITTFaxDecode" ? Codec::kCcitt
                   : name == "/JBIG2Decode"  ? Codec::kJbig2
                                             : Codec::kJpx;
      plan.parms = parms[i];
      plan.before.assign(filters.begin(), filters.begin() + static_cast<ptrdiff_t>(i));
      plan.beforeParms.assign(parms.begin(), parms.begin() + static_cast<ptrdiff_t>(i));
    } else if (name == "/DCTDecode" && last) {
      plan.dct = true;
      plan.before.assign(filters.begin(), filters.begin() + static_cast<ptrdiff_t>(i));
      plan.beforeParms.assign(parms.begin(), parms.begin() + static_cast<ptrdiff_t>(i));
    } else if (name != "/FlateDecode" && name != "/LZWDecode" && name != "/RunLengthDecode" &&
               name != "/ASCIIHexDecode" && name != "/ASCII85Decode" && name != "/DCTDecode") {
      return "filter " + name;
    }
  }

  const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  std::vector<double> decode;
  if (dict.getKey("/Decode").isArray()) {
    for (QPDFObjectHandle v : dict.getKey("/Decode").getArrayAsVector()) {
      decode.push_back(Number(v, 0));
    }
  }

  if (mask) {
    if (!fillBlack) return "image mask painted in a colour";
    plan.bits = 1;
    plan.bilevel = true;
    plan.blackSample = (!decode.empty() && decode[0] == 1) ? 1 : 0;
    return {};
  }

  if (plan.codec == Codec::kJpx) {
    // The codestream says how many components; a /ColorSpace given in the
    // dictionary overrides its meaning only for counting.
    plan.space = Space::kFromJpx;
    plan.bits = 8;
    return {};
  }
  QPDFObjectHandle bpc = dict.getKey("/BitsPerComponent");
  plan.bits = plan.codec == Codec::kCcitt || plan.codec == Codec::kJbig2
                  ? 1
                  : (bpc.isInteger() ? bpc.getIntValueAsInt() : 0);
  if (plan.bits != 1 && plan.bits != 2 && plan.bits != 4 && plan.bits != 8 && plan.bits != 16) {
    return "image of " + std::to_string(plan.bits) + " bits per component";
  }
  const int top = (1 << plan.bits) - 1;

  QPDFObjectHandle cs = dict.getKey("/ColorSpace");
  if (cs.isArray() && cs.getArrayNItems() == 4 && cs.getArrayItem(0).isName() &&
      (cs.getArrayItem(0).getName() == "/Indexed" || cs.getArrayItem(0).getName() == "/I")) {
    int baseComponents = 0;
    if (!ResolveSpace(cs.getArrayItem(1), resources, plan.base, baseComponents)) {
      return "indexed colour over an unknown space";
    }
    QPDFObjectHandle hival = cs.getArrayItem(2);
    if (!hival.isInteger() || hival.getIntValue() < 0 || hival.getIntValue() > 255) {
      return "indexed colour with a bad range";
    }
    const int entries = hival.getIntValueAsInt() + 1;
    std::string lookup;
    QPDFObjectHandle table = cs.getArrayItem(3);
    if (table.isString()) {
      lookup = table.getStringValue();
    } else if (table.isStream()) {
      std::shared_ptr<Buffer> data = table.getStreamData(qpdf_dl_all);
      lookup.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } else {
      return "indexed colour without a table";
    }
    lookup.resize(static_cast<size_t>(entries * baseComponents), '\0');
    plan.palette.resize(256, 255);
    for (int i = 0; i < entries; ++i) {
      plan.palette[static_cast<size_t>(i)] = LuminanceOf(
          plan.base, reinterpret_cast<const uint8_t*>(lookup.data()) + i * baseComponents);
    }
    for (int i = entries; i < 256; ++i)
      plan.palette[static_cast<size_t>(i)] = plan.palette[entries - 1];
    plan.space = Space::kIndexed;
    plan.components = 1;
    if (decode.size() != 2) decode = {0, static_cast<double>(top)};
  } else if (cs.isInitialized() && !cs.isNull()) {
    if (!ResolveSpace(cs, resources, plan.space, plan.components)) return "colour space";
  } else if (plan.codec == Codec::kCcitt || plan.codec == Codec::kJbig2) {
    plan.space = Space::kGray;
  } else {
    return "image without a colour space";
  }
  plan.decodeGiven = decode.size() == static_cast<size_t>(2 * plan.components);
  if (!plan.decodeGiven) {
    decode.clear();
    for (int i = 0; i < plan.components; ++i) decode.insert(decode.end(), {0.0, 1.0});
  }
  plan.decode = decode;

  // One bit of one component: bilevel when its two values fall on either
  // side of mid-gray.
  if (plan.bits == 1 && plan.components == 1) {
    uint8_t shown[2];
    for (int s = 0; s < 2; ++s) {
      if (plan.space == Space::kIndexed) {
        const long index = std::lround(decode[0] + s * (decode[1] - decode[0]));
        shown[s] = plan.palette[static_cast<size_t>(std::clamp(index, 0L, 255L))];
      } else {
        shown[s] = Unit(decode[0] + s * (decode[1] - decode[0]));
      }
    }
    if ((shown[0] < 128) != (shown[1] < 128)) {
      plan.bilevel = true;
      plan.blackSample = shown[0] < 128 ? 0 : 1;
    }
  }
  return {};
}

// What a page's content paints, found by going through its operators.
class ContentCheck : public QPDFObjectHandle::ParserCallbacks {
 public:
  ContentCheck(QPDFObjectHandle resources, Box crop) : resources_(resources) {
    states_.push_back(State{});
    states_.back().clip = crop;
  }

  void handleObject(QPDFObjectHandle object, size_t, size_t) override {
    if (!other_.empty()) return;
    if (!object.isOperator()) {
      if (object.isInlineImage()) Visible("inline image");
      operands_.push_back(object);
      return;
    }
    Operator(object.getOperatorValue());
    operands_.clear();
  }
  void handleEOF() override {}

  // Why the page is not one image alone, or empty when it is.
  std::string Other() const {
    if (!other_.empty()) return other_;
    if (images_ != 1) return images_ == 0 ? "no image" : "several images";
    return {};
  }
  QPDFObjectHandle image() const { return image_; }
  const Matrix& ctm() const { return ctm_; }
  bool fillBlack() const { return fillBlack_; }

 private:
  struct State {
    Matrix ctm;
    Box clip;
    int textRender = 0;
    bool fillBlack = true;
    int fillComponents = 1;  // of the fill space; 0: one this check does not follow
  };

  void Visible(const std::string& what) {
    if (other_.empty()) other_ = what;
  }

  double Operand(size_t i) const { return i < operands_.size() ? Number(operands_[i], 0) : 0; }

  void Fill(size_t count) {
    State& s = states_.back();
    if (operands_.size() < count || count == 0) {
      s.fillBlack = false;
      return;
    }
    uint8_t c[4];
    for (size_t i = 0; i < count; ++i) c[i] = Unit(Operand(i));
    const Space space = count == 1 ? Space::kGray : count == 3 ? Space::kRgb : Space::kCmyk;
    s.fillBlack = LuminanceOf(space, c) == 0;
  }

  void Operator(const std::string& op) {
    State& s = states_.back();
    if (op == "q") {
      if (states_.size() > 256) return Visible("nesting");
      states_.push_back(s);
    } else if (op == "Q") {
      if (states_.size() > 1) states_.pop_back();
    } else if (op == "cm") {
      if (operands_.size() != 6) return Visible("bad matrix");
      s.ctm = Multiply(
          Matrix{Operand(0), Operand(1), Operand(2), Operand(3), Operand(4), Operand(5)}, s.ctm);
    } else if (op == "re") {
      path_.push_back(Bounds(s.ctm, Operand(0), Operand(1), Operand(2), Operand(3)));
      pathSquare_ = pathSquare_ && SquareToPage(s.ctm);
    } else if (op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h") {
      pathOther_ = true;
    } else if (op == "W" || op == "W*") {
      clipping_ = true;
    } else if (op == "n") {
      if (clipping_) {
        // One rectangle square to the page clips to its bounds; any other
        // path clips in a way this check does not follow.
        if (pathOther_ || !pathSquare_ || path_.size() != 1) {
          s.clip = Box{};
          unknownClip_ = true;
        } else {
          s.clip = Intersect(s.clip, path_.front());
        }
      }
      EndPath();
    } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" ||
               op == "B*" || op == "b" || op == "b*") {
      Visible("drawing");
    } else if (op == "sh") {
      Visible("shading");
    } else if (op == "BI" || op == "ID" || op == "EI") {
      Visible("inline image");
    } else if (op == "Tr") {
      s.textRender = static_cast<int>(Operand(0));
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      if (s.textRender != 3) Visible("text");
    } else if (op == "g") {
      s.fillComponents = 1;
      Fill(1);
    } else if (op == "rg") {
      s.fillComponents = 3;
      Fill(3);
    } else if (op == "k") {
      s.fillComponents = 4;
      Fill(4);
    } else if (op == "cs") {
      Space space;
      int components = 0;
      if (!operands_.empty() && ResolveSpace(operands_[0], resources_, space, components)) {
        s.fillComponents = components;
        s.fillBlack = true;  // each of these starts black
      } else {
        s.fillComponents = 0;
        s.fillBlack = false;
      }
    } else if (op == "sc" || op == "scn") {
      if (s.fillComponents == 0 || operands_.size() != static_cast<size_t>(s.fillComponents)) {
        s.fillBlack = false;
      } else {
        Fill(static_cast<size_t>(s.fillComponents));
      }
    } else if (op == "gs") {
      CheckGraphicsState();
    } else if (op == "Do") {
      Draw();
    } else if (op == "d0" || op == "d1") {
      Visible("glyph");
    } else if (!KnownHarmless(op)) {
      Visible("operator " + op);
    }
  }

  static bool KnownHarmless(const std::string& op) {
    static const char* const kHarmless[] = {"w",  "J",  "j",  "M",  "d",   "ri",  "i",   "G",
                                            "RG", "K",  "CS", "SC", "SCN", "BT",  "ET",  "Tc",
                                            "Tw", "Tz", "TL", "Tf", "Ts",  "Td",  "TD",  "Tm",
                                            "T*", "BX", "EX", "MP", "DP",  "BMC", "BDC", "EMC"};
    for (const char* h : kHarmless) {
      if (op == h) return true;
    }
    return false;
  }

  void EndPath() {
    path_.clear();
    pathOther_ = false;
    pathSquare_ = true;
    clipping_ = false;
  }

  QPDFObjectHandle Resource(const char* kind) const {
    if (operands_.empty() || !operands_[0].isName() || !resources_.isDictionary()) return {};
    QPDFObjectHandle group = resources_.getKey(kind);
    if (!group.isDictionary()) return {};
    return group.getKey(operands_[0].getName());
  }

  void CheckGraphicsState() {
    QPDFObjectHandle gs = Resource("/ExtGState");
    if (!gs.isInitialized() || !gs.isDictionary()) return;
    QPDFObjectHandle smask = gs.getKey("/SMask");
    if (!smask.isNull() && !(smask.isName() && smask.getName() == "/None")) {
      return Visible("soft mask");
    }
    if (Number(gs.getKey("/ca"), 1) < 1 || Number(gs.getKey("/CA"), 1) < 1) {
      return Visible("transparency");
    }
    QPDFObjectHandle bm = gs.getKey("/BM");
    if (bm.isName() && bm.getName() != "/Normal" && bm.getName() != "/Compatible") {
      return Visible("blending");
    }
  }

  void Draw() {
    QPDFObjectHandle xobject = Resource("/XObject");
    if (!xobject.isInitialized() || !xobject.isStream()) return Visible("missing object");
    QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Image") return Visible("form");
    const State& s = states_.back();
    if (++images_ > 1) return;
    if (!SquareToPage(s.ctm)) return Visible("image turned or skewed");
    if (unknownClip_ || !s.clip.Contains(Bounds(s.ctm, 0, 0, 1, 1))) {
      return Visible("image cut by a clip or the page's edge");
    }
    image_ = xobject;
    ctm_ = s.ctm;
    fillBlack_ = s.fillBlack;
  }

  mutable QPDFObjectHandle resources_;
  std::vector<State> states_;
  mutable std::vector<QPDFObjectHandle> operands_;
  std::vector<Box> path_;
  bool pathOther_ = false, pathSquare_ = true, clipping_ = false, unknownClip_ = false;
  int images_ = 0;
  mutable QPDFObjectHandle image_;
  Matrix ctm_;
  bool fillBlack_ = true;
  std::string other_;
};

// Whether an annotation of the page shows something over it.
bool VisibleAnnotation(QPDFObjectHandle page) {
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (!annots.isArray()) return false;
  for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
    if (!annot.isDictionary() || !annot.hasKey("/AP")) continue;
    QPDFObjectHandle flags = annot.getKey("/F");
    const long long f = flags.isInteger() ? flags.getIntValue() : 0;
    if ((f & 2) != 0 || (f & 32) != 0) continue;  // hidden or not viewed
    QPDFObjectHandle subtype = annot.getKey("/Subtype");
    if (subtype.isName() && (subtype.getName() == "/Link" || subtype.getName() == "/Popup")) {
      continue;
    }
    return true;
  }
  return false;
}

// The image filter a content stream of the page is sent through, or empty.
// Content is operators; through an image's filter it decodes to samples,
// which the renderer reads as operators with an error for each: a few
// hundred bytes of JBIG2 data decode to a hundred megabytes of them, and
// minutes of rendering a page that holds nothing.
std::string ImageFilteredContent(QPDFPageObjectHelper& page) {
  auto imageFilter = [](QPDFObjectHandle stream) -> std::string {
    if (!stream.isStream()) return {};
    std::vector<QPDFObjectHandle> filters, parms;
    FiltersOf(stream.getDict(), filters, parms);
    for (QPDFObjectHandle filter : filters) {
      if (!filter.isName()) continue;
      const std::string name = LongName(filter.getName());
      if (name == "/DCTDecode" || name == "/JPXDecode" || name == "/JBIG2Decode" ||
          name == "/CCITTFaxDecode") {
        return name.substr(1);
      }
    }
    return {};
  };
  std::string found;
  for (const QPDFObjectHandle& content : page.getPageContents()) {
    if (found.empty()) found = imageFilter(content);
  }
  page.forEachFormXObject(true, [&](QPDFObjectHandle& form, QPDFObjectHandle&, const std::string&) {
    if (found.empty()) found = imageFilter(form);
  });
  QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
  if (annots.isArray()) {
    for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
      if (!found.empty() || !annot.isDictionary()) continue;
      QPDFObjectHandle shown = annot.getKey("/AP");
      if (shown.isDictionary()) found = imageFilter(shown.getKey("/N"));
    }
  }
  return found;
}

// What becomes of one page.
struct PageAnalysis {
  std::string refusal;  // why a page to be rendered cannot be
  bool scanned = false;
  ImagePlan plan;
  Matrix ctm;
  int rotate = 0;  // 0, 90, 180 or 270
  Box crop;
};

PageAnalysis AnalyzeContent(QPDFPageObjectHelper& page) {
  PageAnalysis analysis;
  QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
  const long long turn = rotate.isInteger() ? rotate.getIntValue() : 0;
  analysis.rotate = static_cast<int>(((turn % 360) + 360) % 360 / 90 * 90);
  const Box media = RectangleOf(page.getMediaBox());
  analysis.crop = Intersect(media, RectangleOf(page.getCropBox(false, false)));

  QPDFObjectHandle resources = page.getAttribute("/Resources", false);
  if (VisibleAnnotation(page.getObjectHandle())) return analysis;
  ContentCheck check(resources, analysis.crop);
  try {
    page.parseContents(&check);
  } catch (const std::exception&) {
    return analysis;  // poppler makes of the content what can be made
  }
  if (!check.Other().empty()) return analysis;
  if (!PlanImage(check.image(), resources, check.fillBlack(), analysis.plan).empty()) {
    return analysis;
  }
  analysis.scanned = true;
  analysis.ctm = check.ctm();
  return analysis;
}


// ----------------------------------------------------------- opening

struct Opened {
  std::unique_ptr<QPDF> pdf;
  std::vector<QPDFPageObjectHelper> pages;
  std::string error;
  bool mended = false;  // qpdf warned while reading: the file is damaged
};

Opened OpenPdf(const std::string& path) {
  Opened opened;
  opened.pdf = std::make_unique<QPDF>();
  QPDF& pdf = *opened.pdf;
  pdf.setSuppressWarnings(true);
  try {
    pdf.processFile(path.c_str(), "");
    // Every object the table names is read at once: qpdf rebuilds a damaged
    // table when it first meets an object that is not where the table says,
    // and objects read before and after the rebuild may differ (one table
    // names "7 40", the rebuilt one "7 0"). Read so, the scan and each page's
    // opening see one document, whichever objects each needs first.
    pdf.getAllObjects();
    opened.pages = QPDFPageDocumentHelper(pdf).getAllPages();
    opened.mended = pdf.anyWarnings();
  } catch (const QPDFExc& e) {
    opened.error = e.getErrorCode() == qpdf_e_password ? kEncrypted : e.getMessageDetail();
  } catch (const std::exception& e) {
    opened.error = e.what();
  }
  if (opened.error.empty() && opened.pages.empty()) opened.error = "has no pages";
  return opened;
}

uint32_t Pixels(double points, uint32_t dpi) {
  return static_cast<uint32_t>(std::min(std::lround(points * dpi / 72.0), 0xFFFFFFFFL));
}

std::string KindOf(const ImagePlan& plan) {
  if (plan.bilevel) {
    return std::string(plan.stream.getDict().getKey("/ImageMask").isBool() ? "image mask"
                                                                           : "bilevel image") +
           ", " + plan.filter;
  }
  std::string colour;
  switch (plan.space) {
    case Space::kGray:
      colour = std::to_string(plan.bits) + "-bit gray image";
      break;
    case Space::kRgb:
      colour = "RGB colour image, " + std::to_string(plan.bits) + " bits per component";
      break;
    case Space::kCmyk:
      colour = "CMYK colour image, " + std::to_string(plan.bits) + " bits per component";
      break;
    case Space::kIndexed:
      colour = std::to_string(plan.bits) + "-bit indexed colour image";
      break;
    case Space::kFromJpx:
      colour = "JPEG 2000 image";
      break;
  }
  return colour + ", " + plan.filter;
}

PageInfo Describe(const PageAnalysis& analysis, size_t index, const SourceOptions& options) {
  PageInfo info;
  info.locator = index;
  if (analysis.scanned) {
    const ImagePlan& plan = analysis.plan;
    const uint16_t orientation = OrientationOf(analysis.ctm, analysis.rotate);
    const bool across = orientation >= 5;
    info.width = across ? plan.height : plan.width;
    info.length = across ? plan.width : plan.height;
    info.bilevel = plan.bilevel;
    info.binarizable = !plan.bilevel;
    info.kind = KindOf(plan);
    const Box placed = Bounds(analysis.ctm, 0, 0, 1, 1);
    const double wide = placed.urx - placed.llx, high = placed.ury - placed.lly;
    const bool turned = across != (analysis.rotate == 90 || analysis.rotate == 270);
    if (wide > 0 && high > 0) {
      info.xres = (across ? plan.height : plan.width) * 72.0 / (turned ? high : wide);
      info.yres = (across ? plan.width : plan.height) * 72.0 / (turned ? wide : high);
    }
    if (info.width > kLargestSide || info.length > kLargestSide) {
      info.refusal = "holds an image of " + std::to_string(info.width) + " x " +
                     std::to_string(info.length) + " pixels; a picture holds at most 65535 x 65535";
    }
    return info;
  }
  double wide = analysis.crop.urx - analysis.crop.llx, high = analysis.crop.ury - analysis.crop.lly;
  if (analysis.rotate == 90 || analysis.rotate == 270) std::swap(wide, high);
  info.width = Pixels(wide, options.dpi);
  info.length = Pixels(high, options.dpi);
  info.binarizable = true;
  info.defaultLevel = 128;
  info.kind = "page rendered at " + std::to_string(options.dpi) + " dpi";
  info.xres = info.yres = options.dpi;
  if (!analysis.refusal.empty()) {
    info.refusal = analysis.refusal;
  } else if (info.width == 0 || info.length == 0) {
    info.refusal = "has an empty page box";
  } else if (info.width > kLargestSide || info.length > kLargestSide) {
    uint32_t fits = static_cast<uint32_t>(65535.5 * 72 / std::max(wide, high));
    while (fits > 1 && (Pixels(wide, fits) > kLargestSide || Pixels(high, fits) > kLargestSide)) {
      --fits;
    }
    info.refusal = "is " + std::to_string(info.width) + " x " + std::to_string(info.length) +
                   " pixels at " + std::to_string(options.dpi) +
                   " dpi; a picture holds at most 65535 x 65535, which " + std::to_string(fits) +
                   " dpi fits";
  }
  return info;
}

// The document's title, as the description, in the converter's characters.
std::string Title(QPDF& pdf) {
  QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
  if (!info.isDictionary() || !info.getKey("/Title").isString()) return {};
  std::string title;
  for (unsigned char c : info.getKey("/Title").getUTF8Value()) {
    if (title.size() == kDescriptionRoom) break;
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character shown as '?'
    title.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return title;
}

// ------------------------------------------------------------ decoding

// A stream's stored data through the given filters only.
std::shared_ptr<Buffer> DataThrough(QPDFObjectHandle stream,
                                    const std::vector<QPDFObjectHandle>& filters,
                                    const std::vector<QPDFObjectHandle>& parms) {
  std::shared_ptr<Buffer> raw = stream.getRawStreamData();
  if (filters.empty()) return raw;
  QPDFObjectHandle copy = QPDFObjectHandle::newStream(stream.getOwningQPDF());
  copy.replaceStreamData(raw, QPDFObjectHandle::newArray(filters),
                         QPDFObjectHandle::newArray(parms));
  return copy.getStreamData(qpdf_dl_all);
}

// The stream's data through the filters before the special codec (or
// before DCT): the codec's own data.
std::shared_ptr<Buffer> DataBefore(const ImagePlan& plan) {
  return DataThrough(plan.stream, plan.before, plan.beforeParms);
}

// The stream's data through the filters qpdf decodes, that is all of them
// when no special codec comes last.
std::shared_ptr<Buffer> QpdfData(const ImagePlan& plan) {
  if (plan.codec == Codec::kQpdf) return plan.stream.getStreamData(qpdf_dl_all);
  return DataBefore(plan);
}

size_t RowBytes(const ImagePlan& plan) {
  return (static_cast<size_t>(plan.width) * static_cast<size_t>(plan.components) *
              static_cast<size_t>(plan.bits) +
          7) /
         8;
}

// Bilevel rows: samples to set-bit-black bits, padding cleared.
void ToBlackBits(const uint8_t* samples, const ImagePlan& plan, uint8_t* row) {
  const size_t bytes = (plan.width + 7) / 8;
  const uint8_t flip = plan.blackSample == 1 ? 0x00 : 0xFF;
  for (size_t i = 0; i < bytes; ++i) row[i] = samples[i] ^ flip;
  if (plan.width % 8 != 0) row[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - plan.width % 8));
}

// Gray rows: samples through /Decode (and the palette) to luminance.
class GrayConverter {
 public:
  explicit GrayConverter(const ImagePlan& plan) : plan_(plan) {
    if (plan.bits > 8 || plan.decode.size() < 2 * static_cast<size_t>(plan.components)) return;
    const int top = (1 << plan.bits) - 1;
    tables_.resize(static_cast<size_t>(plan.components));
    for (int c = 0; c < plan.components; ++c) {
      const double d0 = plan.decode[2 * c], d1 = plan.decode[2 * c + 1];
      for (int s = 0; s <= top; ++s) {
        const double v = d0 + s * (d1 - d0) / top;
        tables_[c][s] =
            plan.space == Space::kIndexed
                ? plan.palette[static_cast<size_t>(std::clamp(std::lround(v), 0L, 255L))]
                : Unit(v);
      }
    }
  }

  void Convert(const uint8_t* samples, uint8_t* gray) const {
    const int n = plan_.components;
    uint8_t c[4] = {0, 0, 0, 0};
    for (uint32_t x = 0; x < plan_.width; ++x) {
      for (int i = 0; i < n; ++i) c[i] = Component(samples, static_cast<size_t>(x) * n + i, i);
      gray[x] = plan_.space == Space::kIndexed ? c[0] : LuminanceOf(plan_.space, c);
    }
  }

 private:
  uint8_t Component(const uint8_t* samples, size_t index, int component) const {
    switch (plan_.bits) {
      case 16: {
        const uint32_t s = (samples[2 * index] << 8) | samples[2 * index + 1];
        const double d0 = plan_.decode[2 * component], d1 = plan_.decode[2 * component + 1];
        const double v = d0 + s * (d1 - d0) / 65535.0;
        return plan_.space == Space::kIndexed
                   ? plan_.palette[static_cast<size_t>(std::clamp(std::lround(v), 0L, 255L))]
                   : Unit(v);
      }
      case 8:
        return tables_[component][samples[index]];
      default: {
        const size_t bit = index * plan_.bits;
        const int shift = 8 - plan_.bits - static_cast<int>(bit % 8);
        return tables_[component][(samples[bit / 8] >> shift) & ((1 << plan_.bits) - 1)];
      }
    }
  }

  const ImagePlan& plan_;
  std::vector<std::array<uint8_t, 256>> tables_;
};

// Rows out of an image decoded whole into memory.
class BufferRows : public PageRows {
 public:
  // Rows out of decoded (samples made here) or, without a copy, out of
  // qpdf's buffer.
  BufferRows(ImagePlan plan, std::vector<uint8_t> decoded, std::shared_ptr<Buffer> buffer,
             size_t rowBytes)
      : plan_(std::move(plan)),
        decoded_(std::move(decoded)),
        buffer_(std::move(buffer)),
        data_(buffer_ != nullptr ? buffer_->getBuffer() : decoded_.data()),
        size_(buffer_ != nullptr ? buffer_->getSize() : decoded_.size()),
        rowBytes_(rowBytes),
        gray_(plan_) {}
  bool Bits() const override { return plan_.bilevel; }
  bool Next(uint8_t* row, std::string& error) override {
    if (y_ >= plan_.height) {
      error = "has no more rows";
      return false;
    }
    if ((y_ + 1) * rowBytes_ > size_) {
      error = "has image data for " + std::to_string(size_ / rowBytes_) + " of " +
              std::to_string(plan_.height) + " rows";
      return false;
    }
    const uint8_t* samples = data_ + y_ * rowBytes_;
    if (plan_.bilevel) {
      ToBlackBits(samples, plan_, row);
    } else if (plan_.space == Space::kFromJpx) {
      std::memcpy(row, samples, plan_.width);
    } else {
      gray_.Convert(samples, row);
    }
    ++y_;
    return true;
  }

 private:
  ImagePlan plan_;
  std::vector<uint8_t> decoded_;
  std::shared_ptr<Buffer> buffer_;
  const uint8_t* data_;
  size_t size_;
  size_t rowBytes_;
  GrayConverter gray_;
  size_t y_ = 0;
};

// ---- CCITT through libtiff: the stream becomes the one strip of a TIFF
// held in memory, written and read again through libtiff's client I/O.

struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint64_t at = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->at >= f->bytes.size()) return 0;
  const size_t n = std::min<size_t>(static_cast<size_t>(size), f->bytes.size() - f->at);
  std::memcpy(buf, f->bytes.data() + f->at, n);
  f->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  const size_t end = f->at + static_cast<size_t>(size);
  if (end > f->bytes.size()) f->bytes.resize(end);
  std::memcpy(f->bytes.data() + f->at, buf, static_cast<size_t>(size));
  f->at = end;
  return size;
}
toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  const uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->bytes.size() : 0;
  f->at = base + offset;
  return f->at;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

int KeepTiffError(TIFF*, void* user, const char*, const char* format, va_list ap) {
  auto* error = static_cast<std::string*>(user);
  if (error->empty()) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, ap);
    *error = line;
  }
  return 1;
}
int DropTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* OpenMemoryTiff(MemoryFile& file, const char* mode, std::string& error) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffError, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, DropTiffWarning, nullptr);
  TIFF* tif = TIFFClientOpenExt("CCITT stream", mode, &file, MemRead, MemWrite, MemSeek, MemClose,
                                MemSize, MemMap, MemUnmap, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

class CcittRows : public PageRows {
 public:
  explicit CcittRows(ImagePlan plan) : plan_(std::move(plan)), gray_(plan_) {}
  ~CcittRows() override {
    if (tif_ != nullptr) TIFFClose(tif_);
  }

  // Makes the in-memory TIFF of data and opens it for reading.
  bool Start(const uint8_t* data, size_t size, std::string& error) {
    QPDFObjectHandle p =
        plan_.parms.isDictionary() ? plan_.parms : QPDFObjectHandle::newDictionary();
    const auto integer = [&](const char* key, long long fallback) {
      QPDFObjectHandle v = p.getKey(key);
      return v.isInteger() ? v.getIntValue() : fallback;
    };
    const auto flag = [&](const char* key) {
      QPDFObjectHandle v = p.getKey(key);
      return v.isBool() && v.getBoolValue();
    };
    const long long k = integer("/K", 0);
    const long long columns = integer("/Columns", 1728);
    const bool byteAlign = flag("/EncodedByteAlign"), endOfLine = flag("/EndOfLine");
    blackIs1_ = flag("/BlackIs1");
    if (columns != plan_.width) {
      error = "has CCITT data " + std::to_string(columns) + " pixels wide for an image " +
              std::to_string(plan_.width) + " wide";
      return false;
    }
    uint16_t compression = COMPRESSION_CCITTFAX3;
    if (k < 0) compression = COMPRESSION_CCITTFAX4;
    if (k == 0 && byteAlign && !endOfLine) compression = COMPRESSION_CCITTRLE;
    {
      TIFF* out = OpenMemoryTiff(file_, "w", error);
      if (out == nullptr) return false;
      TIFFSetField(out, TIFFTAG_IMAGEWIDTH, plan_.width);
      TIFFSetField(out, TIFFTAG_IMAGELENGTH, plan_.height);
      TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
      TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
      TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
      TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, plan_.height);
      if (compression == COMPRESSION_CCITTFAX3) {
        TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, k > 0 ? GROUP3OPT_2DENCODING : 0);
      }
      const bool written =
          TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(data), static_cast<tmsize_t>(size)) >= 0;
      TIFFClose(out);
      if (!written) {
        if (error.empty()) error = "cannot hold the CCITT data";
        return false;
      }
    }
    file_.at = 0;
    tif_ = OpenMemoryTiff(file_, "rm", error_);
    if (tif_ == nullptr) {
      error = error_;
      return false;
    }
    int mode = FAXMODE_CLASSIC;
    if (byteAlign && compression != COMPRESSION_CCITTRLE) mode |= FAXMODE_BYTEALIGN;
    if (compression == COMPRESSION_CCITTRLE) mode = FAXMODE_BYTEALIGN;
    if (mode != FAXMODE_CLASSIC) TIFFSetField(tif_, TIFFTAG_FAXMODE, mode);
    scanline_.resize(static_cast<size_t>(TIFFScanlineSize(tif_)));
    return scanline_.size() >= (plan_.width + 7) / 8;
  }

  bool Bits() const override { return plan_.bilevel; }

  bool Next(uint8_t* row, std::string& error) override {
    if (y_ >= plan_.height || TIFFReadScanline(tif_, scanline_.data(), y_, 0) < 0) {
      error = "has CCITT data that end at row " + std::to_string(y_ + 1) +
              (error_.empty() ? std::string() : ": " + error_);
      return false;
    }
    ++y_;
    // libtiff sets black bits; the filter's samples have black as 0 unless
    // BlackIs1, and /Decode says which sample shows black.
    if (!blackIs1_) {
      for (uint8_t& b : scanline_) b = static_cast<uint8_t>(~b);
    }
    if (plan_.bilevel) {
      ToBlackBits(scanline_.data(), plan_, row);
    } else {
      gray_.Convert(scanline_.data(), row);
    }
    return true;
  }

 private:
  ImagePlan plan_;
  GrayConverter gray_;
  bool blackIs1_ = false;
  MemoryFile file_;
  TIFF* tif_ = nullptr;
  std::string error_;
  std::vector<uint8_t> scanline_;
  uint32_t y_ = 0;
};

// ---- JBIG2 through jbig2dec.

// jbig2dec composes a page from whatever segments arrive and, asked to end
// the page (PDF's embedded streams may leave out the end-of-page segment),
// hands it out as complete even when its data stopped between segments or
// inside one: a blank or partial page with no error. Whether the page is
// whole is read here from the segments' headers (T.88's layout: number,
// flags, referred-to segments, page association, data length), never
// their data beyond a region's placement.
constexpr uint8_t kJbig2PageInformation = 48;
constexpr uint8_t kJbig2EndOfPage = 49;
constexpr uint8_t kJbig2EndOfFile = 51;
constexpr uint8_t kJbig2ImmediateGeneric = 38;
constexpr uint32_t kJbig2UnknownLength = 0xFFFFFFFF;
constexpr size_t kJbig2RegionInfo = 17;  // width, height, x, y, flags
constexpr char kJbig2Cut[] = "has JBIG2 data that end before the page is complete";

bool Jbig2ComposesOnPage(uint8_t type) {
  // The immediate text, halftone, generic and refinement regions; the
  // intermediate ones only reach the page through a refinement.
  switch (type) {
    case 6:
    case 7:
    case 22:
    case 23:
    case 38:
    case 39:
    case 42:
    case 43:
      return true;
    default:
      return false;
  }
}

struct Jbig2Rect {
  uint64_t x0, y0, x1, y1;
};

struct Jbig2Walk {
  bool cut = false;                // the data end inside a segment
  bool damaged = false;            // a header that is not one, a region without its placement
  bool ended = false;              // the page's end-of-page segment is there
  std::vector<Jbig2Rect> regions;  // the page's immediate regions
  uint64_t pageWidth = 0, pageHeight = 0;  // as its page information gives them
};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The segments of the page stream, up to the first page's end.
Jbig2Walk WalkJbig2(const uint8_t* data, size_t size) {
  Jbig2Walk walk;
  bool havePage = false;
  uint32_t page = 0;
  size_t at = 0;
  while (at < size) {
    // Line ends after the last segment, which a writer's stream length may
    // take in, are no segment.
    if (std::all_of(data + at, data + size,
                    [](uint8_t c) { return c == '\r' || c == '\n' || c == ' '; })) {
      return walk;
    }
    // number (4), flags (1), and the first byte of the referred-to count
    if (size - at < 6) return walk.cut = true, walk;
    const uint32_t number = Be32(data + at);
    const uint8_t flags = data[at + 4];
    const uint8_t type = flags & 0x3F;
    at += 5;
    uint64_t referred = data[at] >> 5;
    if (referred == 7) {  // the long form: a 29-bit count, then a retention bit for each and one
      if (size - at < 4) return walk.cut = true, walk;
      referred = Be32(data + at) & 0x1FFFFFFF;
      at += 4 + (referred + 8) / 8;
    } else if (referred > 4) {
      return walk.damaged = true, walk;
    } else {
      at += 1;
    }
    const uint64_t referredBytes = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    const uint64_t associationBytes = (flags & 0x40) != 0 ? 4 : 1;
    const uint64_t rest = referred * referredBytes + associationBytes + 4;
    if (at > size || size - at < rest) return walk.cut = true, walk;
    at += static_cast<size_t>(referred * referredBytes);
    const uint32_t association = associationBytes == 4 ? Be32(data + at) : data[at];
    at += static_cast<size_t>(associationBytes);
    const uint32_t length = Be32(data + at);
    at += 4;
    // Only an immediate generic region may leave its length unknown; it
    // runs to the end of the data, as the decoder takes it.
    const bool unknown = length == kJbig2UnknownLength && type == kJbig2ImmediateGeneric;
    if (!unknown && size - at < length) return walk.cut = true, walk;
    const size_t held = unknown ? size - at : length;

    if (type == kJbig2PageInformation) {
      if (havePage) return walk;  // another page begins: this one has what it will have
      havePage = true;
      page = association;
      if (held >= 8) {
        walk.pageWidth = Be32(data + at);
        walk.pageHeight = Be32(data + at + 4);
      }
    } else if (type == kJbig2EndOfPage && havePage && association == page) {
      walk.ended = true;
      return walk;
    } else if (type == kJbig2EndOfFile) {
      return walk;
    } else if (Jbig2ComposesOnPage(type) && havePage && association == page) {
      if (held < kJbig2RegionInfo) return walk.damaged = true, walk;
      const uint8_t* info = data + at;
      const uint64_t width = Be32(info), x = Be32(info + 8), y = Be32(info + 12);
      // An unknown length may leave the height unknown too (given at the
      // data's end): the region reaches the page's foot.
      const uint64_t height = unknown && Be32(info + 4) == kJbig2UnknownLength
                                  ? std::numeric_limits<uint32_t>::max()
                                  : Be32(info + 4);
      walk.regions.push_back(Jbig2Rect{x, y, x + width, y + height});
    }
    if (unknown) return walk;
    at += held;
  }
  return walk;
}

// Whether the rectangles together cover [0, width) x [0, height): the area
// of their union, swept along y with a tree of covered lengths over the
// rectangles' x edges, so that a stream of many regions costs n log n.
bool Jbig2Covers(std::vector<Jbig2Rect> rects, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return true;
  std::vector<uint64_t> xs{0, width};
  struct Edge {
    uint64_t y;
    int delta;
    uint64_t x0, x1;
  };
  std::vector<Edge> edges;
  for (Jbig2Rect& r : rects) {
    r.x1 = std::min<uint64_t>(r.x1, width);
    r.y1 = std::min<uint64_t>(r.y1, height);
    if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;
    xs.push_back(r.x0);
    xs.push_back(r.x1);
    edges.push_back(Edge{r.y0, 1, r.x0, r.x1});
    edges.push_back(Edge{r.y1, -1, r.x0, r.x1});
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y < b.y; });
  const size_t cells = xs.size() - 1;
  std::vector<int> count(4 * cells);
  std::vector<uint64_t> covered(4 * cells);
  // Adds delta over the x cells [from, to) below node, which spans [lo, hi).
  const auto add = [&](auto&& self, size_t node, size_t lo, size_t hi, size_t from, size_t to,
                       int delta) -> void {
    if (to <= lo || hi <= from) return;
    if (from <= lo && hi <= to) {
      count[node] += delta;
    } else {
      const size_t mid = (lo + hi) / 2;
      self(self, 2 * node, lo, mid, from, to, delta);
      self(self, 2 * node + 1, mid, hi, from, to, delta);
    }
    covered[node] = count[node] > 0 ? xs[hi] - xs[lo]
                    : hi - lo == 1  ? 0
                                    : covered[2 * node] + covered[2 * node + 1];
  };
  const auto cell = [&](uint64_t x) {
    return static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
  };
  uint64_t area = 0, lastY = 0;
  for (const Edge& e : edges) {
    area += covered[1] * (e.y - lastY);
    lastY = e.y;
    add(add, 1, 0, cells, cell(e.x0), cell(e.x1), e.delta);
  }
  return area == uint64_t{width} * height;
}

// A JBIG2 image's segments may declare a page or a region far beyond the
// image they are the data of (sixteen million rows under an image of 21):
// the renderer decodes what they declare, row by row, minutes for a page of
// a few hundred bytes. Why the image's data cannot be rendered, or empty.
std::string OversizedJbig2(QPDFObjectHandle image) {
  QPDFObjectHandle dict = image.getDict();
  QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
  std::vector<QPDFObjectHandle> filters, parms;
  FiltersOf(dict, filters, parms);
  if (!w.isInteger() || !h.isInteger() || filters.empty() || !filters.back().isName() ||
      LongName(filters.back().getName()) != "/JBIG2Decode") {
    return {};
  }
  const long long width = w.getIntValue(), height = h.getIntValue();
  filters.pop_back();  // the data through the filters before it
  parms.pop_back();
  const std::shared_ptr<Buffer> data = DataThrough(image, filters, parms);
  const Jbig2Walk walk = WalkJbig2(data->getBuffer(), data->getSize());
  auto beyond = [&](uint64_t across, uint64_t down) {
    return across > static_cast<uint64_t>(width) ||
           (down != kJbig2UnknownLength && down > static_cast<uint64_t>(height));
  };
  auto size = [](uint64_t across, uint64_t down) {
    return std::to_string(across) + " x " +
           (down == kJbig2UnknownLength ? std::string("?") : std::to_string(down));
  };
  const std::string within = " in an image of " + size(width, height) + " pixels";
  if (beyond(walk.pageWidth, walk.pageHeight)) {
    return "a JBIG2 page of " + size(walk.pageWidth, walk.pageHeight) + within;
  }
  for (const Jbig2Rect& r : walk.regions) {
    if (beyond(r.x1 - r.x0, r.y1 - r.y0)) {
      return "a JBIG2 region of " + size(r.x1 - r.x0, r.y1 - r.y0) + within;
    }
  }
  return {};
}

// Why a page that is rendered cannot be, or empty.
std::string RenderingRefusal(QPDFPageObjectHelper& page) {
  try {
    if (const std::string filter = ImageFilteredContent(page); !filter.empty()) {
      return "has page content sent through an image filter (" + filter +
             "), which cannot be rendered";
    }
    std::string oversized;
    page.forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, const std::string&) {
      if (oversized.empty()) oversized = OversizedJbig2(image);
    });
    if (!oversized.empty()) return "declares " + oversized + ", which cannot be rendered";
  } catch (const std::exception&) {
    // What qpdf cannot read here the renderer reads as it can.
  }
  return {};
}

// What becomes of the page at the scan: its content, and for a page to be
// rendered, whether it may be.
PageAnalysis Analyze(QPDFPageObjectHelper page) {
  PageAnalysis analysis = AnalyzeContent(page);
  if (!analysis.scanned) analysis.refusal = RenderingRefusal(page);
  return analysis;
}

void KeepJbig2Error(void* data, const char* message, Jbig2Severity severity, uint32_t) {
  auto* error = static_cast<std::string*>(data);
  if (severity == JBIG2_SEVERITY_FATAL && error->empty()) *error = message;
}

// The decoder allocates what the segments declare: a symbol dictionary of a
// few bytes may ask for gigabytes. Its allocations are counted against what
// the image needs (its page and a few times that for symbols and regions),
// and one beyond that fails the decoding instead of the process.
class Jbig2Budget {
 public:
  explicit Jbig2Budget(uint64_t imageBytes) : left_(kRoom + 4 * imageBytes) {
    counted_.base = Jbig2Allocator{Alloc, Free, Realloc};
    counted_.budget = this;
  }
  Jbig2Budget(const Jbig2Budget&) = delete;
  Jbig2Budget& operator=(const Jbig2Budget&) = delete;
  Jbig2Allocator* allocator() { return &counted_.base; }

 private:
  static constexpr uint64_t kRoom = 64u << 20;
  static constexpr size_t kHeader = alignof(std::max_align_t);  // holds the block's size

  struct Counted {
    Jbig2Allocator base;  // first: the decoder hands back a pointer to it
    Jbig2Budget* budget;
  };
  static Jbig2Budget& Of(Jbig2Allocator* a) { return *reinterpret_cast<Counted*>(a)->budget; }
  static size_t SizeOf(void* p) {
    size_t size;
    std::memcpy(&size, static_cast<char*>(p) - kHeader, sizeof size);
    return size;
  }
  static void* Alloc(Jbig2Allocator* a, size_t size) {
    Jbig2Budget& budget = Of(a);
    if (size > budget.left_ || size > SIZE_MAX - kHeader) return nullptr;
    auto* block = static_cast<char*>(std::malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    budget.left_ -= size;
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
  }
  static void Free(Jbig2Allocator* a, void* p) {
    if (p == nullptr) return;
    Of(a).left_ += SizeOf(p);
    std::free(static_cast<char*>(p) - kHeader);
  }
  static void* Realloc(Jbig2Allocator* a, void* p, size_t size) {
    if (p == nullptr) return Alloc(a, size);
    Jbig2Budget& budget = Of(a);
    const size_t old = SizeOf(p);
    if (size > SIZE_MAX - kHeader || (size > old && size - old > budget.left_)) return nullptr;
    auto* block = static_cast<char*>(std::realloc(static_cast<char*>(p) - kHeader, size + kHeader));
    if (block == nullptr) return nullptr;
    budget.left_ = budget.left_ + old - size;
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
  }

  uint64_t left_;
  Counted counted_;
};

bool DecodeJbig2(const ImagePlan& plan, const Buffer& data, std::vector<uint8_t>& out,
                 std::string& error) {
  std::string why;
  Jbig2Budget budget((uint64_t{plan.width} + 7) / 8 * plan.height);
  Jbig2GlobalCtx* globals = nullptr;
  QPDFObjectHandle globalStream =
      plan.parms.isDictionary() ? plan.parms.getKey("/JBIG2Globals") : QPDFObjectHandle::newNull();
  if (globalStream.isStream()) {
    std::shared_ptr<Buffer> g = globalStream.getStreamData(qpdf_dl_all);
    Jbig2Ctx* gctx =
        jbig2_ctx_new(budget.allocator(), JBIG2_OPTIONS_EMBEDDED, nullptr, KeepJbig2Error, &why);
    if (gctx == nullptr) {
      error = "cannot decode JBIG2 data";
      return false;
    }
    if (jbig2_data_in(gctx, g->getBuffer(), g->getSize()) < 0) {
      jbig2_ctx_free(gctx);
      error = "has bad JBIG2 globals: " + why;
      return false;
    }
    globals = jbig2_make_global_ctx(gctx);
  }
  Jbig2Ctx* ctx =
      jbig2_ctx_new(budget.allocator(), JBIG2_OPTIONS_EMBEDDED, globals, KeepJbig2Error, &why);
  bool ok = false, whole = true;
  if (ctx != nullptr && jbig2_data_in(ctx, data.getBuffer(), data.getSize()) >= 0) {
    const Jbig2Walk walk = WalkJbig2(data.getBuffer(), data.getSize());
    if (walk.damaged) {
      why = "a segment's header is damaged";
    } else {
      whole = !walk.cut && (walk.ended || Jbig2Covers(walk.regions, plan.width, plan.height));
    }
    Jbig2Image* page = nullptr;
    if (whole && !walk.damaged) {
      jbig2_complete_page(ctx);
      page = jbig2_page_out(ctx);
    }
    if (page != nullptr) {
      if (page->width >= plan.width && page->height >= plan.height) {
        // JBIG2 sets black bits; the filter's samples have black as 0.
        const size_t bytes = (plan.width + 7) / 8;
        out.resize(bytes * plan.height);
        for (uint32_t y = 0; y < plan.height; ++y) {
          const uint8_t* from = page->data + static_cast<size_t>(y) * page->stride;
          for (size_t i = 0; i < bytes; ++i) out[y * bytes + i] = static_cast<uint8_t>(~from[i]);
        }
        ok = true;
      } else {
        why = "its page is " + std::to_string(page->width) + " x " + std::to_string(page->height) +
              " pixels";
      }
      jbig2_release_page(ctx, page);
    }
  }
  if (ctx != nullptr) jbig2_ctx_free(ctx);
  if (globals != nullptr) jbig2_global_ctx_free(globals);
  if (!whole) {
    error = kJbig2Cut;
  } else if (!ok) {
    error = "has JBIG2 data that cannot be decoded" + (why.empty() ? "" : ": " + why);
  }
  return ok;
}

// ---- JPX through openjpeg, to luminance at once.

struct JpxInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

OPJ_SIZE_T JpxRead(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* in = static_cast<JpxInput*>(user);
  if (in->at >= in->size) return static_cast<OPJ_SIZE_T>(-1);
  const size_t n = std::min<size_t>(bytes, in->size - in->at);
  std::memcpy(buffer, in->data + in->at, n);
  in->at += n;
  return n;
}
OPJ_OFF_T JpxSkip(OPJ_OFF_T bytes, void* user) {
  auto* in = static_cast<JpxInput*>(user);
  const auto to = static_cast<OPJ_OFF_T>(in->at) + bytes;
  if (to < 0 || static_cast<size_t>(to) > in->size) return -1;
  in->at = static_cast<size_t>(to);
  return bytes;
}
OPJ_BOOL JpxSeek(OPJ_OFF_T to, void* user) {
  auto* in = static_cast<JpxInput*>(user);
  if (to < 0 || static_cast<size_t>(to) > in->size) return OPJ_FALSE;
  in->at = static_cast<size_t>(to);
  return OPJ_TRUE;
}
void KeepJpxError(const char* message, void* user) {
  auto* error = static_cast<std::string*>(user);
  if (error->empty()) {
    *error = message;
    while (!error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
  }
}
void DropJpxMessage(const char*, void*) {}

// How the components of a decoded image hold its colours. Y, Cb, Cr
// (sYCC, or e-sYCC, which differs only in reaching beyond sRGB's gamut)
// comes with its chroma at half resolution or less; three components of no
// declared space with subsampled chroma are taken as YCC too, since no
// writer subsamples red, green and blue.
enum class JpxColours { kGray, kRgb, kCmyk, kYcc, kNone };

JpxColours JpxColoursOf(const opj_image_t& image) {
  switch (image.numcomps) {
    case 1:
      return JpxColours::kGray;
    case 3: {
      if (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC) {
        return JpxColours::kYcc;
      }
      const bool subsampled = image.comps[1].dx > 1 || image.comps[1].dy > 1 ||
                              image.comps[2].dx > 1 || image.comps[2].dy > 1;
      const bool declared =
          image.color_space != OPJ_CLRSPC_UNKNOWN && image.color_space != OPJ_CLRSPC_UNSPECIFIED;
      return subsampled && !declared ? JpxColours::kYcc : JpxColours::kRgb;
    }
    case 4:
      return JpxColours::kCmyk;
    default:
      return JpxColours::kNone;
  }
}

// The luminance of each of the image's width x height pixels into out; a
// subsampled component's sample stands for each pixel it covers. False
// with why set when the components cannot be read so.
bool JpxLuminance(const opj_image_t& image, uint32_t width, uint32_t height,
                  std::vector<uint8_t>& out, std::string& why) {
  const JpxColours colours = JpxColoursOf(image);
  const uint32_t n = image.numcomps;
  bool readable = colours != JpxColours::kNone && image.comps[0].dx == 1 && image.comps[0].dy == 1;
  for (uint32_t c = 0; readable && c < n; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    readable = comp.dx >= 1 && comp.dy >= 1 && comp.w >= 1 && comp.h >= 1 &&
               uint64_t{comp.w} * comp.dx >= width && uint64_t{comp.h} * comp.dy >= height &&
               comp.prec >= 1 && comp.prec <= 16 && comp.data != nullptr;
  }
  if (!readable) {
    why = "its components are not " + std::to_string(width) + " x " + std::to_string(height) +
          " gray, RGB, YCC or CMYK samples";
    return false;
  }
  // Where each component's sample for the image's column x and row y
  // lies, found once for every column and row.
  std::vector<std::vector<size_t>> columns(n), rows(n);
  for (uint32_t c = 0; c < n; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    const auto place = [](uint64_t at, uint32_t step, uint32_t first, uint32_t count) {
      const uint64_t index = (at / step >= first ? at / step - first : 0);
      return static_cast<size_t>(std::min<uint64_t>(index, count - 1));
    };
    for (uint32_t x = 0; x < width; ++x) {
      columns[c].push_back(place(uint64_t{image.x0} + x, comp.dx, comp.x0, comp.w));
    }
    for (uint32_t y = 0; y < height; ++y) {
      rows[c].push_back(place(uint64_t{image.y0} + y, comp.dy, comp.y0, comp.h) * comp.w);
    }
  }
  // A sample as an unsigned value, 0 to its component's top.
  const auto sample = [&](uint32_t c, uint32_t x, uint32_t y) {
    const opj_image_comp_t& comp = image.comps[c];
    int64_t v = comp.data[rows[c][y] + columns[c][x]];
    if (comp.sgnd) v += int64_t{1} << (comp.prec - 1);
    return std::clamp<int64_t>(v, 0, (int64_t{1} << comp.prec) - 1);
  };
  const auto top = [&](uint32_t c) { return (int64_t{1} << image.comps[c].prec) - 1; };
  const auto eight = [&](uint32_t c, int64_t v) {
    return static_cast<uint8_t>((v * 255 + top(c) / 2) / top(c));
  };
  out.resize(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t c[4] = {0, 0, 0, 0};
      Space space = Space::kRgb;
      if (colours == JpxColours::kYcc) {
        // sYCC's full-range Y, Cb, Cr to R, G, B: chroma centred on half
        // its range.
        const double luma = static_cast<double>(sample(0, x, y)) / top(0);
        const double cb = (sample(1, x, y) - (top(1) + 1) / 2) / static_cast<double>(top(1));
        const double cr = (sample(2, x, y) - (top(2) + 1) / 2) / static_cast<double>(top(2));
        c[0] = Unit(luma + 1.402 * cr);
        c[1] = Unit(luma - 0.344136 * cb - 0.714136 * cr);
        c[2] = Unit(luma + 1.772 * cb);
      } else {
        space = colours == JpxColours::kGray  ? Space::kGray
                : colours == JpxColours::kRgb ? Space::kRgb
                                              : Space::kCmyk;
        for (uint32_t i = 0; i < n; ++i) c[i] = eight(i, sample(i, x, y));
      }
      out[static_cast<size_t>(y) * width + x] = LuminanceOf(space, c);
    }
  }
  return true;
}

bool DecodeJpx(const ImagePlan& plan, const Buffer& data, std::vector<uint8_t>& out,
               std::string& error) {
  static const uint8_t kJp2Box[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
  const bool box = data.getSize() >= sizeof kJp2Box &&
                   std::memcmp(data.getBuffer(), kJp2Box, sizeof kJp2Box) == 0;
  opj_codec_t* codec = opj_create_decompress(box ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  std::string why;
  opj_set_error_handler(codec, KeepJpxError, &why);
  opj_set_warning_handler(codec, DropJpxMessage, nullptr);
  opj_set_info_handler(codec, DropJpxMessage, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  JpxInput input{data.getBuffer(), data.getSize()};
  opj_stream_t* stream = opj_stream_create(64 * 1024, OPJ_TRUE);
  opj_stream_set_user_data(stream, &input, nullptr);
  opj_stream_set_user_data_length(stream, data.getSize());
  opj_stream_set_read_function(stream, JpxRead);
  opj_stream_set_skip_function(stream, JpxSkip);
  opj_stream_set_seek_function(stream, JpxSeek);
  opj_image_t* image = nullptr;
  bool ok = opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image) &&
            opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
  ok = ok && JpxLuminance(*image, plan.width, plan.height, out, why);
  if (image != nullptr) opj_image_destroy(image);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  if (!ok) error = "has JPEG 2000 data that cannot be decoded" + (why.empty() ? "" : ": " + why);
  return ok;
}

// ---- CMYK JPEG: Adobe's writers store the inks inverted (255 no ink) and
// mark the file with their APP14 marker. A PDF writer that knows says so
// with /Decode [1 0 1 0 1 0 1 0]; without a /Decode the marker is taken at
// its word, as the raster route takes it, so that the same JPEG gives the
// same luminance either way. A /Decode given stands as given.

struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void OnJpegError(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void DropJpegMessage(j_common_ptr) {}

// Whether the JPEG's header holds CMYK (or YCCK) under Adobe's marker.
bool AdobeInverted(const Buffer& jpegData) {
  jpeg_decompress_struct jpeg = {};  // zeroed: destroying it is safe at any jump
  JpegErrors errors;
  jpeg.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  errors.manager.output_message = DropJpegMessage;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&jpeg);
    return false;  // qpdf's decoding gives the reason, if it has one
  }
  jpeg_create_decompress(&jpeg);
  jpeg_mem_src(&jpeg, jpegData.getBuffer(), static_cast<unsigned long>(jpegData.getSize()));
  jpeg_read_header(&jpeg, TRUE);
  const bool inverted = jpeg.saw_Adobe_marker &&
                        (jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK);
  jpeg_destroy_decompress(&jpeg);
  return inverted;
}

std::unique_ptr<PageRows> OpenImage(ImagePlan plan, std::string& error) {
  const uint64_t rowBytes = RowBytes(plan);
  if (rowBytes * plan.height > kLargestImage) {
    error = "holds an image too large to decode";
    return nullptr;
  }
  std::shared_ptr<Buffer> data;
  try {
    if (plan.dct && plan.space == Space::kCmyk && !plan.decodeGiven &&
        AdobeInverted(*DataBefore(plan))) {
      plan.decode = {1, 0, 1, 0, 1, 0, 1, 0};
    }
    data = QpdfData(plan);
  } catch (const std::exception& e) {
    error = std::string("has image data that cannot be decoded: ") + e.what();
    return nullptr;
  }
  if (plan.codec == Codec::kCcitt) {
    auto rows = std::make_unique<CcittRows>(std::move(plan));
    if (!rows->Start(data->getBuffer(), data->getSize(), error)) return nullptr;
    return rows;
  }
  std::vector<uint8_t> samples;
  size_t stride = static_cast<size_t>(rowBytes);
  if (plan.codec == Codec::kJbig2) {
    if (!DecodeJbig2(plan, *data, samples, error)) return nullptr;
  } else if (plan.codec == Codec::kJpx) {
    if (!DecodeJpx(plan, *data, samples, error)) return nullptr;
    stride = plan.width;
  } else {
    return std::make_unique<BufferRows>(std::move(plan), std::vector<uint8_t>(), std::move(data),
                                        stride);
  }
  data.reset();
  return std::make_unique<BufferRows>(std::move(plan), std::move(samples), nullptr, stride);
}

// ------------------------------------------------------------ rendering

void DropPopplerMessage(const std::string&, void*) {}

class RenderedRows : public PageRows {
 public:
  RenderedRows(std::unique_ptr<poppler::document> doc, std::unique_ptr<poppler::page> page,
               uint32_t dpi, uint32_t width, uint32_t length)
      : doc_(std::move(doc)), page_(std::move(page)), dpi_(dpi), width_(width), length_(length) {
    renderer_.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer_.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer_.set_render_hint(poppler::page_renderer::text_hinting, false);
    renderer_.set_image_format(poppler::image::format_gray8);
    band_ = static_cast<uint32_t>(std::clamp<size_t>(kBandBytes / width_, 16, length_));
  }
  bool Bits() const override { return false; }
  bool Next(uint8_t* row, std::string& error) override {
    if (y_ >= length_) {
      error = "has no more rows";
      return false;
    }
    if (y_ >= bandTop_ + bandRows_) {
      bandTop_ = y_;
      bandRows_ = std::min(band_, length_ - y_);
      image_ = renderer_.render_page(page_.get(), dpi_, dpi_, 0, static_cast<int>(bandTop_),
                                     static_cast<int>(width_), static_cast<int>(bandRows_));
      if (!image_.is_valid() || image_.width() != static_cast<int>(width_) ||
          image_.height() != static_cast<int>(bandRows_)) {
        error = "cannot be rendered";
        return false;
      }
    }
    std::memcpy(row,
                image_.const_data() + static_cast<size_t>(y_ - bandTop_) * image_.bytes_per_row(),
                width_);
    ++y_;
    return true;
  }

 private:
  std::unique_ptr<poppler::document> doc_;
  std::unique_ptr<poppler::page> page_;
  poppler::page_renderer renderer_;
  poppler::image image_;
  uint32_t dpi_, width_, length_, band_ = 0;
  uint32_t y_ = 0, bandTop_ = 0, bandRows_ = 0;
};

// A damaged file is mended by each reader in its own way: the renderer may
// find another page than the scan did (content the scan never saw, read
// from another object of the same number). So a file qpdf had to mend is
// rendered from qpdf's rewrite of it, streams as stored, and the page
// rendered is the page analysed.
std::unique_ptr<poppler::document> LoadForRendering(const std::string& path, const Opened& opened) {
  if (!opened.mended) return std::unique_ptr<poppler::document>(poppler::document::load_from_file(path));
  QPDFWriter writer(*opened.pdf);
  writer.setOutputMemory();
  writer.setDecodeLevel(qpdf_dl_none);
  writer.write();
  std::shared_ptr<Buffer> written = writer.getBufferSharedPointer();
  poppler::byte_array data(written->getBuffer(), written->getBuffer() + written->getSize());
  written.reset();
  return std::unique_ptr<poppler::document>(poppler::document::load_from_data(&data));
}

std::unique_ptr<PageRows> OpenRendered(const std::string& path, const Opened& opened,
                                       const PageInfo& page, const SourceOptions& options,
                                       std::string& error) {
  poppler::set_debug_error_function(DropPopplerMessage, nullptr);
  std::unique_ptr<poppler::document> doc = LoadForRendering(path, opened);
  if (doc == nullptr || doc->is_locked()) {
    error = doc == nullptr ? "cannot be rendered" : kEncrypted;
    return nullptr;
  }
  if (page.locator >= static_cast<uint64_t>(doc->pages())) {
    error = "cannot be rendered: the renderer finds " + std::to_string(doc->pages()) + " pages";
    return nullptr;
  }
  std::unique_ptr<poppler::page> p(doc->create_page(static_cast<int>(page.locator)));
  if (p == nullptr) {
    error = "cannot be rendered";
    return nullptr;
  }
  return std::make_unique<RenderedRows>(std::move(doc), std::move(p), options.dpi, page.width,
                                        page.length);
}

}  // namespace

FileScan ScanPdf(const std::string& path, const SourceOptions& options) {
  FileScan scan;
  Opened opened = OpenPdf(path);
  if (!opened.error.empty()) {
    scan.error = opened.error;
    return scan;
  }
  try {
    for (size_t i = 0; i < opened.pages.size(); ++i) {
      scan.pages.push_back(Describe(Analyze(opened.pages[i]), i, options));
    }
  } catch (const std::exception& e) {
    scan.pages.clear();
    scan.error = e.what();
  }
  return scan;
}

std::unique_ptr<PageRows> OpenPdfPage(const std::string& path, const PageInfo& page,
                                      const SourceOptions& options, PageTexts& texts,
                                      std::string& error) {
  if (!page.refusal.empty() || page.width == 0 || page.length == 0) {
    error = page.refusal.empty() ? "has no pixels" : page.refusal;
    return nullptr;
  }
  Opened opened = OpenPdf(path);
  if (!opened.error.empty()) {
    error = opened.error;
    return nullptr;
  }
  if (page.locator >= opened.pages.size()) {
    error = "has no page " + std::to_string(page.locator + 1);
    return nullptr;
  }
  try {
    texts = PageTexts{};
    texts.description = Title(*opened.pdf);
    // The refusals were the scan's to make; the page's content is read again.
    const PageAnalysis analysis = AnalyzeContent(opened.pages[page.locator]);
    // The batch named the picture and planned its size from the scan; a
    // page that now reads otherwise (the file changed since) must not
    // convert at another size or as another kind of page.
    const PageInfo now = Describe(analysis, page.locator, options);
    if (now.width != page.width || now.length != page.length || now.bilevel != page.bilevel ||
        now.kind != page.kind) {
      error = "is no longer the page the scan found: " + std::to_string(now.width) + " x " +
              std::to_string(now.length) + " pixels (" + now.kind + "), not " +
              std::to_string(page.width) + " x " + std::to_string(page.length) + " (" + page.kind +
              ")";
      return nullptr;
    }
    if (!analysis.scanned) {
      texts.width = page.width;
      texts.length = page.length;
      return OpenRendered(path, opened, page, options, error);
    }
    texts.orientation = OrientationOf(analysis.ctm, analysis.rotate);
    const bool across = texts.orientation >= 5;
    texts.width = across ? analysis.plan.height : analysis.plan.width;
    texts.length = across ? analysis.plan.width : analysis.plan.height;
    return OpenImage(analysis.plan, error);
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

}  // namespace vorconvert::pdf
