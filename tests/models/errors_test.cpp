/*
 * Checks DrellisError's what() text for every kind of error it can be built from. Each row builds
 * one kind struct and the exact message it must give. A trailing optional field adds a
 * parenthesised suffix only when set. Function and exception bytes print as two-digit uppercase
 * hex, so 171 becomes 0xAB.
 */
#include "models/errors.hpp"

#include <gtest/gtest.h>

using pellorin::DrellisError;

TEST(DrellisErrorText, EveryKindWithAndWithoutItsSuffix) {
    using E = DrellisError;
    // Kind takes each kind struct directly, so the table holds a mix of kinds in one array.
    struct Row { E::Kind kind; const char* text; };
    const Row rows[] = {
        {E::Connection{"dev-1", "Connection not found", {}}, "Connection error for device 'dev-1': Connection not found"},
        {E::Connection{"dev-1", "Connection not found", 7}, "Connection error for device 'dev-1': Connection not found (Error code: 7)"},
        {E::Protocol{0, 255, "m", {}}, "Modbus protocol error - Function 0x00, Exception 0xFF: m"},
        {E::Protocol{3, 10, "m", "d"}, "Modbus protocol error - Function 0x03, Exception 0x0A: m (Device: d)"},
        {E::Protocol{171, 2, "m", {}}, "Modbus protocol error - Function 0xAB, Exception 0x02: m"},
        {E::Configuration{"raw_data", "No data provided for Hex formatting", {}},
         "Configuration error in field 'raw_data': No data provided for Hex formatting"},
        {E::Configuration{"f", "m", ""}, "Configuration error in field 'f': m (Provided: '')"},
        {E::System{"", "m", {}}, "System error in : m"},
        {E::System{"DataProcessor", "Failed to acquire write lock on register configs", "RwLock poisoned"},
         "System error in DataProcessor: Failed to acquire write lock on register configs (Source: RwLock poisoned)"},
        {E::Data{"read", "m", {}}, "Data error during read: m"},
        {E::Data{"read", "m", 65535}, "Data error during read: m (Register: 65535)"},
        {E::Polling{"j", "m", 0}, "Polling error for job 'j': m (Retries: 0)"},
        {E::Workspace{"w", "save", "m"}, "Workspace error in 'w' during save: m"},
        {E::Timeout{"read", 1500, {}}, "Timeout during read after 1500ms"},
        {E::Timeout{"read", 0, "d"}, "Timeout during read after 0ms (d)"},
        {E::Scan{"scan", "m", {}}, "Scan error during scan: m"},
        {E::Scan{"scan", "m", std::pair<std::uint8_t, std::uint8_t>{1, 247}}, "Scan error during scan: m (Range: 1-247)"},
        {E::Chart{"c", "draw", "m"}, "Chart error in 'c' during draw: m"},
    };
    // Compares the full text, so any change in wording, spacing or suffix format fails here. An
    // empty but present Configuration value still prints "(Provided: '')", and zero retries or a
    // zero timeout still print.
    for (const auto& row : rows) {
        EXPECT_EQ(DrellisError(row.kind).what(), std::string(row.text));
    }
}
