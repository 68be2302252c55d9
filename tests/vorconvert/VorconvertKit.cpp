/*
 * Runs the converter programs and makes TIFF inputs and reference pictures for tests. Run waits
 * for a program and returns its outputs, while Start forks and returns at once, leaving the caller
 * to collect the end through Finish. Both ways report a signal as 128 plus its number. Reference
 * chains a tiffcp command line and a Run of Tiff2Vor, and gives empty bytes when either fails.
 */
#include "tests/vorconvert/VorconvertKit.h"

#include "tests/common/Programs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace vckit {

namespace {

// In a child: cwd, ZV, outputs to files, then exec.
[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& args,
                       const fs::path& cwd, const std::string& zv, const fs::path& out,
                       const fs::path& err) {
  // The folder changes first, so relative output paths are resolved from cwd. Every failure before
  // exec ends with 127, the code a shell gives for a command it cannot find.
  if (chdir(cwd.c_str()) != 0) _exit(127);
  if (zv.empty()) {
    unsetenv("ZV");
  } else {
    setenv("ZV", zv.c_str(), 1);
  }
  const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (o < 0 || e < 0) _exit(127);
  dup2(o, STDOUT_FILENO);
  dup2(e, STDERR_FILENO);
  // execv wants argv[0] to be the program and a null pointer at the end. The pointers borrow from
  // program and args, which stay alive until the exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from the
  // parent, which would otherwise run or be written twice.
  _exit(127);
}

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const fs::path& cwd, const std::string& zv) {
  testfiles::RunOptions options;
  options.cwd = cwd;
  if (zv.empty()) {
    options.unsetEnv = {"ZV"};
  } else {
    options.setEnv = {"ZV=" + zv};
  }
  const testfiles::Outcome o = testfiles::RunProgram(program, args, options);
  return RunResult{o.signal != 0 ? 128 + o.signal : o.code, o.out, o.err};
}

pid_t Start(const std::vector<std::string>& args, const fs::path& cwd, const std::string& zv,
            const fs::path& errFile) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Child and parent both set the group, as either may run first after the fork. Once Start
    // returns, a signal sent to -pid reaches the whole group.
    setpgid(0, 0);
    Exec(Vorconvert(), args, cwd, zv, "/dev/null", errFile);
  }
  setpgid(pid, pid);
  return pid;
}

int Finish(pid_t pid) {
  int status = 0;
  // Without WUNTRACED, waitpid returns only for a child that has ended, so what is not an exit is
  // a signal: SIGKILL (9) gives 137.
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Inside single quotes the shell treats nothing as special but the closing quote. Each quote
// therefore closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

bool Shell(const std::string& command, const fs::path& cwd) {
  const std::string line = "cd " + Quote(cwd.string()) + " && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

Product::Product() {
  zv_ = dir_.path().string();
  ok_ = testfiles::MakeProductDir(dir_.path());
}

const Product& SharedProduct() {
  // Made on the first call and never deleted, so the reference stays good until the process ends.
  static const Product* product = new Product;
  return *product;
}

bool WriteTiff(const fs::path& path, const std::vector<PageSpec>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  bool ok = true;
  for (const PageSpec& p : pages) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, p.subfileType);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    if (!p.description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
    if (!p.colormap.empty()) {
      // The three maps lie one after another, each a third of the vector. libtiff reads 2^bits
      // entries from each pointer, so 8 bits need 3 x 256 = 768 values, and BitsPerSample must be
      // set before.
      const size_t n = p.colormap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n,
                   p.colormap.data() + 2 * n);
    }
    // Rounded up to whole bytes: 37 bilevel pixels give (37 + 7) / 8 = 5.
    const size_t rowBytes = (static_cast<size_t>(p.width) * p.samples * p.bits + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    uint32_t state = p.seed;
    for (uint32_t y = 0; y < p.length && ok; ++y) {
      for (size_t i = 0; i < rowBytes; ++i) {
        if (!p.data.empty()) {
          row[i] = p.data[y * rowBytes + i];
        } else {
          // Unsigned arithmetic wraps at 2^32, so a seed gives the same rows on every run. The top
          // byte is taken because the low bits of such a generator repeat quickly; seed 1 starts
          // with 1015568748 >> 24 = 60.
          state = state * 1664525u + 1013904223u;
          row[i] = static_cast<uint8_t>(state >> 24);
        }
      }
      ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return ok;
}

bool SamplePage(const fs::path& out, uint32_t width, uint32_t length, uint32_t seed,
                bool minIsBlack) {
  std::string command = Quote(SAMPLEPAGE_EXE) + " " + Quote(out.string()) + " --width " +
                        std::to_string(width) + " --length " + std::to_string(length) + " --seed " +
                        std::to_string(seed);
  if (minIsBlack) command += " --min-is-black";
  return Shell(command, out.parent_path());
}

Bytes Reference(const Product& product, const fs::path& in, int dir, const fs::path& scratch) {
  const fs::path flat = scratch / "reference.tif";
  const fs::path picture = scratch / "reference.pic";
  // Leftovers of an earlier call go first, so that an old picture cannot pass for the new one.
  fs::remove(flat);
  fs::remove(picture);
  const std::string copy = "tiffcp -c none -L -s -r 1 -f msb2lsb " +
                           Quote(in.string() + "," + std::to_string(dir)) + " " +
                           Quote(flat.string());
  if (!Shell(copy, scratch)) return {};
  const RunResult r = Run(Tiff2Vor(), {flat.string(), picture.string()}, scratch, product.zv());
  if (r.code != 0) return {};
  return ReadFile(picture);
}

std::string Vorconvert() { return VORCONVERT_EXE; }
std::string Tiff2Vor() { return TIFF2VOR_EXE; }

std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the walk and keeps the names found so far; a folder that does not exist gives an
  // empty list. Subfolders are listed too.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vckit
