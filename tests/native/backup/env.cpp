#include "backup_env.h"

namespace {
// One data folder (and so one Trash) for the whole test process.
auto* const process_data = ::testing::AddGlobalTestEnvironment(new q::test::ProcessData);
}  // namespace
