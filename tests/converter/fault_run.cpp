// converter_fault_run COUNTFILE N ARGS...: runs the converter on ARGS with
// the Nth open or create of the run failing (N = 0: none), then writes into
// COUNTFILE how many opens and creates the run made. Exit code: the run's.

#include <cstdlib>
#include <fstream>
#include <vector>

#include "converter/TIFF2Vorlan.h"
#include "platform/Platform.h"
#include "system/System.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const unsigned long n = std::strtoul(argv[2], nullptr, 10);
  platform::faults::Arm(platform::faults::Kind::kFailedOpen,
                        n == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(n));
  std::vector<const char*> args{argv[0]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  const int code = System::Run(static_cast<int>(args.size()), args.data(), TIFF2Vorlan::Main);
  std::ofstream(argv[1]) << platform::faults::OperationCount() << "\n";
  return code;
}
