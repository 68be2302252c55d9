/*
 * Turns an open database into JSON text in two separate steps: Document gathers the values into an
 * ordered document, and Write lays that out as text. Document takes the header and the numbered
 * tables first, then leaves the tree of lists to Dumper, whose Lists and Elements call each other,
 * one level deeper each time. Both work through the database's single cursor and a set of ids
 * already met, so the cursor has to be put back after each descent. Strings are held as UTF-8 in
 * the document and become escapes only in Layout. Damage met on the walk leaves as a Damaged
 * exception.
 */
#include "tools/vorsetup/SetupDump.h"

#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace SetupDump {

namespace {

// A stored text as JSON text: each byte is the character of that code.
Json Latin1(const char* bytes, size_t size) {
  std::string text;
  // Stops at the first NUL or at size, so a fixed field filled to its last byte, with no NUL, is
  // read whole and not past its end.
  for (size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}
Json Latin1(const std::string& s) { return Latin1(s.c_str(), s.size()); }

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The entries made for the numbers 1 to count, in order.
template <typename Entry>
Json Table(uint16_t count, Entry entry) {
  Json table = Json::array();
  // The counter is wider than count: with 65535 entries a 16-bit one would wrap to 0 and the loop
  // would not end.
  for (uint32_t n = 1; n <= count; ++n) table.push_back(entry(static_cast<uint16_t>(n)));
  return table;
}

// Writes a dump in its layout: the top object, and the arrays of areas,
// record types, fields, lists and elements, one entry to a line, indented
// by nesting; everything else on one line, items apart by ", ". Characters
// outside printable ASCII are written as \u escapes.
class Layout {
 public:
  static std::string Write(const Json& document) {
    std::string out = "{\n";
    size_t i = 0;
    for (const auto& [key, value] : document.items()) {
      out += "  " + Quoted(key) + ": ";
      Value(out, value, IsBroken(key), 2, true);
      out += ++i < document.size() ? ",\n" : "\n";
    }
    return out + "}\n";
  }

 private:
  static bool IsBroken(const std::string& key) {
    // The key alone decides, at whatever depth it stands; an array under another key, such as
    // freeSpace, stays on one line.
    return key == "areas" || key == "recordTypes" || key == "fields" || key == "lists" ||
           key == "elements";
  }

  static std::string Quoted(const std::string& utf8) {
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      // Decodes one UTF-8 character: the lead byte gives its length and top bits, each following
      // byte six more.
      uint32_t code = c;
      size_t n = 1;
      if (c >= 0xF0) {
        code = c & 0x07u;
        n = 4;
      } else if (c >= 0xE0) {
        code = c & 0x0Fu;
        n = 3;
      } else if (c >= 0xC0) {
        code = c & 0x1Fu;
        n = 2;
      }
      for (size_t k = 1; k < n && i + k < utf8.size(); ++k) {
        code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
      }
      i += n;
      char esc[16];
      if (code == '"' || code == '\\') {
        out += '\\';
        out += static_cast<char>(code);
      } else if (code >= 0x20 && code < 0x7F) {
        out += static_cast<char>(code);
      } else if (code < 0x10000) {
        std::snprintf(esc, sizeof esc, "\\u%04x", code);
        out += esc;
      } else {
        code -= 0x10000;
        std::snprintf(esc, sizeof esc, "\\u%04x\\u%04x", 0xD800 + (code >> 10),
                      0xDC00 + (code & 0x3FF));
        out += esc;
      }
    }
    return out + "\"";
  }

  // line: the indent of the line on which the value starts; a broken array
  // puts its entries two further in and closes on a line of its own, which
  // at the top level it does even when empty.
  static void Value(std::string& out, const Json& v, bool broken, size_t line, bool top) {
    if (v.is_string()) {
      out += Quoted(v.get<std::string>());
    } else if (v.is_object()) {
      out += '{';
      size_t i = 0;
      for (const auto& [key, value] : v.items()) {
        if (i++ != 0) out += ", ";
        out += Quoted(key) + ": ";
        Value(out, value, IsBroken(key), line, false);
      }
      out += '}';
    } else if (v.is_array() && broken) {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        // Under root, lists starts on a line indented by 2, so its entries stand at 4 and those of
        // their elements at 6.
        out.append(line + 2, ' ');
        Value(out, v[i], false, line + 2, false);
      }
      if (!v.empty() || top) {
        out += '\n';
        out.append(line, ' ');
      }
      out += ']';
    } else if (v.is_array()) {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        if (i != 0) out += ", ";
        Value(out, v[i], false, line, false);
      }
      out += ']';
    } else {
      out += v.dump();
    }
  }
};

// The tree of lists, walked through the engine's read-only view.
class Dumper {
 public:
  static constexpr int kMaxDepth = 100;  // levels of nesting

  explicit Dumper(Database::DatabaseDescriptor& d) : d_(d) {}

  // The lists in the slots of record owner.
  Json Lists(Database::RecordId owner, int depth) {
    // The root's lists are level 1, so level 101 throws; this also bounds the recursion. The
    // message spells out the number and must change with kMaxDepth.
    if (depth > kMaxDepth) throw Damaged("nests lists more than 100 levels deep");
    Json lists = Json::array();
    const uint16_t count = Database::CountLists(d_, owner);
    for (uint16_t n = 1; n <= count; ++n) {
      const Database::ListSlot list = Database::GetList(d_, owner, n);
      Json elements = Json::array();
      if (list.head != 0 || list.end != 0) elements = Elements(owner, list.field, depth);
      lists.push_back({{"slot", list.slot},
                       {"field", list.field},
                       {"head", list.head},
                       {"end", list.end},
                       {"elements", std::move(elements)}});
    }
    return lists;
  }

 private:
  Json Elements(Database::RecordId owner, uint16_t field, int depth) {
    Json elements = Json::array();
    Database::SelectRecord(d_, owner);
    Database::SelectField(d_, field);
    while (Database::NextRecord(d_) == Database::Status::Done) {
      Database::RecordId id = 0;
      Database::CurrentRecordId(d_, id);
      // The set covers the whole walk, not just the current branch, so an id met a second time
      // stops the dump; otherwise a list that loops back would be followed without end.
      if (!seen_.insert(id).second) throw Damaged("is damaged: its lists go round in a cycle");
      std::vector<uint8_t> data(Database::GetDataLength(d_), 0);
      // An element without data is not read and shows as an empty string. The buffer is sized
      // first because ReadCurrent is given a pointer and no size.
      if (!data.empty() && Database::ReadCurrent(d_, data.data()) != Database::Status::Done) {
        throw Damaged("is damaged: element " + std::to_string(id) + " cannot be read");
      }
      Json element = {{"id", id},
                      {"position", Database::RecordPosition(d_, id)},
                      {"length", data.size()},
                      {"data", Hex(data.data(), data.size())}};
      element["lists"] = Lists(id, depth + 1);
      elements.push_back(std::move(element));
      // Dumping the element's own lists may have moved the shared cursor; back on this element,
      // NextRecord goes on with the next one of this list.
      Database::SelectRecord(d_, id);
    }
    return elements;
  }

  Database::DatabaseDescriptor& d_;
  std::set<Database::RecordId> seen_;
};

}  // namespace

std::string Date(uint16_t packed) {
  char text[16];
  // A packed 22639 splits into 44, 3 and 15, so 2024-03-15; a stored 0 comes out as 1980-00-00.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (packed >> 9), (packed >> 5) & 15u,
                packed & 31u);
  return text;
}

Json Document(Database::DatabaseDescriptor& d, const std::string& path,
              const Database::FileHeader& header) {
  Json document;
  document["file"] = Latin1(path);
  document["header"] = {{"magic", Latin1(header.magic, sizeof header.magic)},
                        {"version", Latin1(header.version, sizeof header.version)},
                        {"created", Date(header.created)},
                        {"written", Date(header.written)},
                        {"lastId", header.lastId},
                        {"appendPosition", header.appendPosition}};
  // One name for each area number, looked up by a - 1, so it must have kAreaCount entries.
  static const char* const kAreaNames[] = {"schema id", "record types", "fields",
                                           "records",   "map",          "free space"};
  document["areas"] = Table(Database::kAreaCount, [&](uint16_t a) -> Json {
    const Database::Area& area = header.areas[a - 1];
    return {{"area", a},
            {"content", kAreaNames[a - 1]},
            {"position", area.position},
            {"length", area.length},
            {"count", area.count}};
  });
  char name[Database::kTextFieldSize];
  char version[Database::kTextFieldSize];
  // Null first, so that the key keeps its place in the order and stays null when the id cannot be
  // read.
  document["schemaId"] = nullptr;
  if (Database::GetLoadedSchemaId(d, name, version)) {
    document["schemaId"] = {{"name", Latin1(name, sizeof name)},
                            {"version", Latin1(version, sizeof version)}};
  }
  document["recordTypes"] = Table(Database::RecordTypeCount(d), [&](uint16_t t) -> Json {
    const Database::RecordTypeInfo e = Database::GetRecordType(d, t);
    return {{"type", t},
            {"label", Latin1(e.label, sizeof e.label)},
            {"dataSize", e.dataSize},
            {"firstField", e.firstField},
            {"fieldCount", e.fieldCount}};
  });
  document["fields"] = Table(Database::FieldCount(d), [&](uint16_t f) -> Json {
    const Database::FieldInfo e = Database::GetField(d, f);
    return {{"field", f},
            {"label", Latin1(e.label, sizeof e.label)},
            {"kind", e.kind},
            {"listType", e.listType},
            {"position", e.position}};
  });
  document["freeSpace"] = Table(Database::FreeRangeCount(d), [&](uint16_t i) -> Json {
    const Database::FreeRange e = Database::GetFreeRange(d, i);
    return {{"size", e.size}, {"position", e.position}};
  });
  Dumper dumper(d);
  document["root"] = {{"id", 1}, {"lists", dumper.Lists(1, 1)}};
  return document;
}

std::string Write(const Json& document) { return Layout::Write(document); }

}  // namespace SetupDump
