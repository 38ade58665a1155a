#include "models/register_records.hpp"

#include <gtest/gtest.h>

using namespace pellorin;

namespace {

// The one parser of register type names that reads, monitoring, scans and
// data logging all go through: exact names only.
TEST(RegisterKind, NamedExactly) {
    struct Row {
        const char* name;
        std::optional<RegisterKind> kind;
    };
    const Row rows[] = {
        {"coils", RegisterKind::Coils},
        {"discrete_inputs", RegisterKind::DiscreteInputs},
        {"holding_registers", RegisterKind::HoldingRegisters},
        {"input_registers", RegisterKind::InputRegisters},
        {"Holding_Registers", std::nullopt},
        {"holding_registers ", std::nullopt},
        {"holding", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(register_kind_named(row.name), row.kind) << '"' << row.name << '"';
}

}  // namespace
