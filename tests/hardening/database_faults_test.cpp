// Every file operation of a database's life made to fail in turn: creation
// from a schema file, two sessions of updates with their write-backs, and a
// copy. For each kind of failure and each N up to the number of operations of
// that kind, the Nth fails once; the run must end either in success with
// exactly the bytes of the fault-free run in both files, or in a stop with
// exit code 1, and SWAPFILE must be gone afterwards. A full disk, where
// every write from the Nth on comes up short, is swept the same way.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "database/DatabaseInternal.h"
#include "tests/hardening/DatabaseWorkload.h"
#include "tests/hardening/HardeningTestKit.h"

namespace {

using hardening_kit::Bytes;
using platform::faults::Kind;
namespace fs = hardening_kit::fs;

class DatabaseFaults : public testing::Test {
 protected:
  void SetUp() override { hardening_kit::WriteFile(work_ / workload::kSchema, workload::SchemaFile()); }

  hardening_kit::RunResult Live() {
    std::error_code ec;
    fs::remove(work_ / workload::kDatabase, ec);
    fs::remove(work_ / workload::kCopy, ec);
    return hardening_kit::RunInProcess(work_.path(), work_.path(), {"workload"}, workload::Run);
  }

  hardening_kit::TempDir work_;
};

TEST_F(DatabaseFaults, CreateUpdateCopyAndWriteBack) {
  const hardening_kit::RunResult clean = Live();
  ASSERT_EQ(clean.code, 0) << clean.out;
  const Bytes database = hardening_kit::ReadFile(work_ / workload::kDatabase);
  const Bytes copy = hardening_kit::ReadFile(work_ / workload::kCopy);
  ASSERT_GT(database.size(), 24000u);
  ASSERT_FALSE(copy.empty());

  for (const hardening_kit::FaultPlan& plan : hardening_kit::kFaultPlans) {
    const Kind kind = plan.kind;
    const uint32_t operations = hardening_kit::CountOperations(kind, [&] { Live(); });
    EXPECT_GT(operations, 0u) << hardening_kit::KindName(kind);
    uint32_t stops = 0;
    uint32_t unharmed = 0;
    for (uint32_t n = 1; n <= operations + 1; ++n) {
      SCOPED_TRACE(hardening_kit::PlanName(plan) + " at operation " + std::to_string(n));
      platform::faults::Arm(kind, n, plan.sticky);
      const hardening_kit::RunResult r = Live();
      const bool fired = platform::faults::Fired();
      platform::faults::Disarm();

      EXPECT_EQ(fired, n <= operations);
      EXPECT_FALSE(fs::exists(work_ / "SWAPFILE")) << "SWAPFILE left behind";
      EXPECT_EQ(Database::OpenDescriptorCount(), 0) << "a stopped run kept a database open";
      if (r.code == 0) {
        ++unharmed;
        EXPECT_TRUE(hardening_kit::ReadFile(work_ / workload::kDatabase) == database)
            << "a run that succeeded left another database";
        EXPECT_TRUE(hardening_kit::ReadFile(work_ / workload::kCopy) == copy)
            << "a run that succeeded left another copy";
      } else {
        ++stops;
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_LE(n, operations) << "the fault-free run stopped";
      }
      if (HasFailure()) return;
    }
    std::cout << "[ sweep    ] database life: " << operations << " operations, "
              << hardening_kit::PlanName(plan) << ": " << stops << " stopped, " << unharmed
              << " succeeded with the same bytes\n";
  }
}

}  // namespace
