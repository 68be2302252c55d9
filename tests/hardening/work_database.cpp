// hardening_work_database DIR [BLOBS]: lives the database life of the fault
// sweep in DIR (WORK.DB and COPY.DB), with BLOBS blobs (default 8). Used to
// make seed databases for the database fuzz target.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "system/System.h"
#include "tests/hardening/DatabaseWorkload.h"

namespace {
uint16_t blobs = 8;
void Body() { workload::RunWith(blobs); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2) blobs = static_cast<uint16_t>(std::atoi(argv[2]));
  std::filesystem::current_path(argv[1]);
  const std::vector<uint8_t> schema = workload::SchemaFile();
  std::ofstream(workload::kSchema, std::ios::binary)
      .write(reinterpret_cast<const char*>(schema.data()),
             static_cast<std::streamsize>(schema.size()));
  const char* args[] = {"hardening_work_database"};
  return System::Run(1, args, Body);
}
