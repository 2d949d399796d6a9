// SPDX-License-Identifier: MIT
// The whole chain for one test: the exchange simulator on loopback (or a pseudo-terminal), the
// reference host running the real driver, and readers for what they leave behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "tools_temp_dir.h"

namespace pbxtoolstest {

// One line of the simulator's JSON log, flattened: top-level strings and numbers by key, and
// the message's data fields.
struct LogLine {
    std::map<std::string, std::string> values;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string Get(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? "" : it->second;
    }
    std::string Field(const std::string& name) const {
        for (const auto& [n, v] : fields)
            if (n == name) return v;
        return "";
    }
};
LogLine ParseLogLine(const std::string& json);

// A number from the simulator's summary line, by key.
int SummaryCount(const std::string& summary, const std::string& key);

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulator with --control and a log; returns the TCP port or the pty device.
    std::string StartExchange(const std::vector<std::string>& extra = {});
    // Sends one control command and returns its "ok ..." or "error ..." line.
    std::string Control(const std::string& command, std::chrono::seconds timeout = std::chrono::seconds(40));
    // The "ok VERB ..." or "error ..." line of a command written before (exchange->Write).
    std::string Reply(const std::string& verb, std::chrono::seconds timeout = std::chrono::seconds(40));
    // The simulator's summary as it stands.
    std::string Summary();

    void StartHost(const std::string& line, const std::vector<std::string>& extra = {});
    // SIGTERM (or another signal) to the host; its exit status.
    int StopHost(int signal = 15);
    Finished Cli(const std::vector<std::string>& args);

    std::vector<std::string> EventTexts();  // UTF-8, in order
    std::vector<int> AlarmHistory();
    std::vector<LogLine> ExchangeLog();
    std::vector<LogLine> Received(const std::string& command);  // the driver's messages
    std::string TraceText();                                    // all trace files of the run
    bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(30));
    bool WaitForEvent(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(30));
    // The host commits a pass's events as the pass ends, after the request or charge it reports on:
    // waits until `expected` stand in the event log in this order, and says what was there if not.
    ::testing::AssertionResult EventsInOrder(const std::vector<std::string>& expected,
                                             std::chrono::seconds timeout = std::chrono::seconds(10));

    std::string Database() const { return database.empty() ? dir.File("pbxlink.db") : database; }

    TempDir dir;
    std::string database;  // empty: pbxlink.db in dir
    std::string hostExe;
    ChildEnvironment hostEnvironment;  // what StartHost's run gets besides this process's environment
    std::unique_ptr<Process> exchange;
    std::unique_ptr<Process> host;
    std::string lastSummary;
};

// Checks that `expected` appear in `actual` in this order (others may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& actual, const std::vector<std::string>& expected);

}  // namespace pbxtoolstest
