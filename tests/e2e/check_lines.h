// The harness programs print "CHECK <name> ok …" or "CHECK <name> FAIL …" for each check they
// make inside the real view; the tests read those lines back here.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::testing {

inline std::vector<std::string> check_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("CHECK ")) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Each named check printed "ok".
inline void expect_checks_ok(const std::string& output, const std::vector<std::string>& names) {
    const auto lines = check_lines(output);
    for (const auto& name : names) {
        EXPECT_TRUE(std::ranges::any_of(
            lines,
            [&](const std::string& line) { return line.starts_with("CHECK " + name + " ok"); }))
            << name << "\n"
            << output;
    }
}

inline void expect_no_failed_check(const std::string& output) {
    for (const auto& line : check_lines(output)) {
        EXPECT_EQ(line.find(" FAIL "), std::string::npos) << line;
    }
}

} // namespace orvane::testing
