#include "discovery/scan_export.hpp"

#include <gtest/gtest.h>

using namespace pellorin;
using namespace pellorin::discovery;

TEST(ScanExport, CsvWritesFieldsUnquoted) {
    CompleteScanResults scan;
    EXPECT_EQ(export_scan_results(scan, "csv"), "Target,Success,Response Time (ms),Error,Data\n");

    scan.results = {
        {3, true, 12, std::nullopt, std::nullopt, 3},
        {4, true, 1, std::nullopt, std::vector<std::uint16_t>{1, 0, 65535}, 3},
        {5, true, 1, std::nullopt, std::vector<std::uint16_t>{}, 3},
        {6, false, 0, "I/O error: a, b", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(export_scan_results(scan, "csv"),
              "Target,Success,Response Time (ms),Error,Data\n"
              "3,true,12,,\n"
              "4,true,1,,[1, 0, 65535]\n"
              "5,true,1,,[]\n"
              "6,false,0,I/O error: a, b,\n");
}

TEST(ScanExport, FormatNamesAreExact) {
    const CompleteScanResults scan;
    EXPECT_EQ(export_scan_results(scan, "json"), json::dump_pretty(json::write(scan)));
    for (const char* format : {"JSON", "Csv", " csv", "xml"}) {
        try {
            export_scan_results(scan, format);
            ADD_FAILURE() << format;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Unsupported export format");
        }
    }
}
