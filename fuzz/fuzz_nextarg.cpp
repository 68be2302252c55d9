// NextArg on an arbitrary command tail.
//
// Each input is used twice:
//   1. as the command tail itself (up to its first NUL, then the carriage
//      return DOS puts there). NextArg is called into buffers of several
//      sizes and each result is compared with a plain reading of the tail
//      by the rules of the command line: blank-separated, a leading double
//      or single quote encloses up to its partner or the line's end, what
//      does not fit the buffer is dropped. Once the tail is used up every
//      call gives the empty string.
//   2. split at its NUL bytes into arguments, turned into a tail as the
//      program entry does for a real command line, and read back: NextArg
//      must give exactly those arguments. An argument holding a carriage
//      return, or one that must be enclosed and holds both kinds of quote,
//      has no spelling in a command tail; such inputs skip this part.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Platform.h"
#include "system/DOS.h"
#include "system/Startup.h"

namespace {

constexpr char kCr = '\r';

// The arguments of a tail by the command-line rules, whole.
std::vector<std::string> ReadTail(const std::string& tail) {
  std::vector<std::string> args;
  size_t i = 0;
  auto atEnd = [&](size_t k) { return k >= tail.size() || tail[k] == kCr; };
  for (;;) {
    while (!atEnd(i) && tail[i] == ' ') ++i;
    if (atEnd(i)) return args;
    std::string arg;
    if (tail[i] == '"' || tail[i] == '\'') {
      const char close = tail[i++];
      while (!atEnd(i) && tail[i] != close) arg += tail[i++];
      if (!atEnd(i)) ++i;  // past the closing quote
    } else {
      while (!atEnd(i) && tail[i] != ' ') arg += tail[i++];
    }
    args.push_back(arg);
  }
}

// What the buffer shows after one call: the text up to its NUL, which must
// lie inside the buffer.
std::string Taken(std::span<const char> buffer) {
  const auto nul = std::find(buffer.begin(), buffer.end(), '\0');
  if (nul == buffer.end()) fuzz::Fail("NextArg left its buffer without a NUL");
  return std::string(buffer.begin(), nul);
}

constexpr size_t kSizes[] = {128, 1, 2, 7, 256, 40};

void CheckRawTail(const uint8_t* data, size_t size) {
  std::string tail(reinterpret_cast<const char*>(data), size);
  tail = tail.substr(0, tail.find('\0'));
  tail += kCr;
  platform::SetRawCommandTail(tail.c_str());
  Startup::RunStartup();  // places the cursor on the tail's first character

  const std::vector<std::string> expected = ReadTail(tail);
  std::vector<char> buffer(1024);
  for (size_t call = 0; call < expected.size() + 3; ++call) {
    const size_t capacity = kSizes[call % std::size(kSizes)];
    // A canary beyond the buffer shows a write outside it.
    std::fill(buffer.begin(), buffer.end(), '\x5A');
    DOS::NextArg(std::span<char>(buffer.data(), capacity));
    for (size_t k = capacity; k < buffer.size(); ++k) {
      if (buffer[k] != '\x5A') fuzz::Fail("NextArg wrote past its buffer");
    }
    const std::string want =
        call < expected.size() ? expected[call].substr(0, capacity - 1) : std::string();
    const std::string got = Taken(std::span<const char>(buffer.data(), capacity));
    if (got != want) {
      fuzz::Fail("argument " + std::to_string(call) + ": got [" + got + "] expected [" + want +
                 "]");
    }
  }
}

// True when the program entry's spelling of arg reads back as arg.
bool Spellable(const std::string& arg) {
  if (arg.find(kCr) != std::string::npos) return false;
  const bool enclosed =
      arg.empty() || arg.find(' ') != std::string::npos || arg[0] == '"' || arg[0] == '\'';
  const bool bothQuotes = arg.find('"') != std::string::npos && arg.find('\'') != std::string::npos;
  return !(enclosed && bothQuotes);
}

void CheckRoundTrip(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size && args.size() < 24; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (args.size() < 24) args.push_back(current);
  for (const std::string& a : args) {
    if (!Spellable(a)) return;
  }

  std::vector<const char*> argv{"TIFF2Vor"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  platform::SetCommandLine(static_cast<int>(argv.size()), argv.data());
  Startup::RunStartup();

  std::vector<char> buffer(size + 2);
  for (size_t k = 0; k < args.size() + 2; ++k) {
    DOS::NextArg(buffer);
    const std::string got = Taken(buffer);
    const std::string want = k < args.size() ? args[k] : std::string();
    if (got != want) {
      fuzz::Fail("round trip of argument " + std::to_string(k) + ": got [" + got + "] expected [" +
                 want + "]");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckRawTail(data, size);
  CheckRoundTrip(data, size);
  return 0;
}
