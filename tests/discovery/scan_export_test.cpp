/*
 * Checks export_scan_results in its two formats and its refusal of any other name. CSV gives a
 * fixed header, then one row per result with fields written as they are, unquoted. JSON gives the
 * whole scan record pretty-printed. The helper builds one address scan with fixed values and
 * timestamps: a result with data, a failure with null data, and a success with empty data and no
 * function code. With fixed input the JSON can be compared byte for byte with text written by
 * hand.
 */
#include "discovery/scan_export.hpp"

#include <gtest/gtest.h>

using namespace pellorin;
using namespace pellorin::discovery;

namespace {

// An address scan of 40..42 in which 41 failed; one success in three makes a
// 32-bit rate with a long shortest form.
CompleteScanResults address_scan() {
    CompleteScanResults scan;
    scan.scan_id = "scan-7";
    scan.scan_type = ScanType::Addresses;
    // The settings hold the address-scan variant, so the JSON config gains a "type" tag, written
    // before connection "plc", slave 3, function 4, range 40..42 and timeout 250.
    scan.config.settings = AddressScanConfig{"plc", 3, 4, 40, 42, 250};
    // The three results give the three shapes of data in the JSON: a list of values, null for a
    // failure, and an empty list beside a null function code.
    scan.results = {
        {40, true, 12, std::nullopt, std::vector<std::uint16_t>{7, 65535}, 4},
        {41, false, 0, "Modbus exception: illegal data address", std::nullopt, 4},
        {42, true, 5, std::nullopt, std::vector<std::uint16_t>{}, std::nullopt},
    };
    // Fields in order: total 3, successes 1, failures 2, rate, average 8.5 ms, duration 190 ms;
    // 100.0f / 3 is a float, and the expected text writes it as 33.333332.
    scan.summary = {3, 1, 2, 100.0f / 3, 8.5, 190};
    // The extra 250 µs must appear as nanos_since_epoch 250000, so the sub-second part is checked
    // in nanoseconds.
    scan.start_time = json::SystemTime(std::chrono::seconds(1700000000) + std::chrono::microseconds(250));
    scan.end_time = json::SystemTime(std::chrono::seconds(1700000001));
    return scan;
}

}  // namespace

TEST(ScanExport, CsvWritesFieldsUnquoted) {
    CompleteScanResults scan;
    // A scan with no results still yields the header line and its line end.
    EXPECT_EQ(export_scan_results(scan, "csv"), "Target,Success,Response Time (ms),Error,Data\n");

    // The last error holds a comma; it is written into its field as is.
    scan.results = {
        {3, true, 12, std::nullopt, std::nullopt, 3},
        {4, true, 1, std::nullopt, std::vector<std::uint16_t>{1, 0, 65535}, 3},
        {5, true, 1, std::nullopt, std::vector<std::uint16_t>{}, 3},
        {6, false, 0, "I/O error: a, b", std::nullopt, std::nullopt},
    };
    // Missing error and data leave empty fields; data is written as a bracketed list with ", "
    // between values, and "[]" when empty.
    EXPECT_EQ(export_scan_results(scan, "csv"),
              "Target,Success,Response Time (ms),Error,Data\n"
              "3,true,12,,\n"
              "4,true,1,,[1, 0, 65535]\n"
              "5,true,1,,[]\n"
              "6,false,0,I/O error: a, b,\n");
}

// The whole document written out by hand: keys in record order, the tag
// first in the settings, nulls kept, two-space indent, no final line end.
TEST(ScanExport, JsonIsTheWholeRecordPrettyPrinted) {
    EXPECT_EQ(export_scan_results(address_scan(), "json"), R"({
  "scan_id": "scan-7",
  "scan_type": "Addresses",
  "config": {
    "type": "Addresses",
    "connection_id": "plc",
    "slave_id": 3,
    "function_code": 4,
    "start_address": 40,
    "end_address": 42,
    "timeout_ms": 250
  },
  "results": [
    {
      "target": 40,
      "success": true,
      "response_time_ms": 12,
      "error": null,
      "data": [
        7,
        65535
      ],
      "function_code": 4
    },
    {
      "target": 41,
      "success": false,
      "response_time_ms": 0,
      "error": "Modbus exception: illegal data address",
      "data": null,
      "function_code": 4
    },
    {
      "target": 42,
      "success": true,
      "response_time_ms": 5,
      "error": null,
      "data": [],
      "function_code": null
    }
  ],
  "summary": {
    "total_scanned": 3,
    "successful_responses": 1,
    "failed_responses": 2,
    "success_rate": 33.333332,
    "average_response_time_ms": 8.5,
    "total_duration_ms": 190
  },
  "start_time": {
    "secs_since_epoch": 1700000000,
    "nanos_since_epoch": 250000
  },
  "end_time": {
    "secs_since_epoch": 1700000001,
    "nanos_since_epoch": 0
  }
})");
}

TEST(ScanExport, FormatNamesAreExact) {
    const CompleteScanResults scan;
    // Names differing only in case or by a leading space are refused like an unknown format.
    for (const char* format : {"JSON", "Csv", " csv", "xml"}) {
        try {
            export_scan_results(scan, format);
            // Reached only when the call returns instead of throwing.
            ADD_FAILURE() << format;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Unsupported export format");
        }
    }
}
